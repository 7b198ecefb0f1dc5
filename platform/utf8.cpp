/*
 * Converts between UTF-8 strings and filesystem paths, and on Windows between UTF-8 and UTF-16
 * with conversions that fail on invalid input instead of substituting characters. The
 * string-returning forms first ask for the length, then convert into a string of that size.
 */
#include "platform/utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

std::filesystem::path pathOf(const char* utf8) {
    // Going through char8_t makes the path constructor read the bytes as UTF-8, not in the native
    // narrow encoding.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8)));
}

std::filesystem::path pathOf(const std::string& utf8) {
    return pathOf(utf8.c_str());
}

std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

#ifdef _WIN32

int wideFromUtf8(const char* text, std::span<wchar_t> out) {
    if (out.empty()) {
        return 0;
    }
    // A length of -1 converts through the final zero and counts it; an out that is too small gives
    // 0.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(),
                               static_cast<int>(out.size()));
}

int wideFromUtf8(std::string_view text, std::span<wchar_t> out) {
    if (out.empty() || text.empty()) {
        return 0;
    }
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), out.data(),
                               static_cast<int>(out.size()));
}

int utf8FromWide(const wchar_t* text, std::span<char> out) {
    if (out.empty()) {
        return 0;
    }
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(),
                               static_cast<int>(out.size()), nullptr, nullptr);
}

std::wstring wideOf(const std::string& text) {
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    // A result of 1 is only the final zero, an empty text; 0 means invalid input.
    if (units <= 1) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    wideFromUtf8(text.c_str(), wide);
    wide.pop_back(); // the final zero
    return wide;
}

std::string utf8OfWide(const wchar_t* text) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    utf8FromWide(text, narrow);
    narrow.pop_back(); // the final zero
    return narrow;
}

#endif
