#pragma once
// Paths and texts are UTF-8 everywhere in the programs; Windows' own calls
// take UTF-16. Every conversion between the two goes through here, under one
// rule: text that is not valid UTF-8 (or UTF-16) converts to nothing, never
// to some other name.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// A UTF-8 path for the standard library's filesystem calls, and back. A path
// made from a plain char string would be read in the system's ANSI code page
// on Windows: every path goes through pathOf.
std::filesystem::path pathOf(const char* utf8);
std::filesystem::path pathOf(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& path);

#ifdef _WIN32
// Writes text as UTF-16 into out with its final zero and returns the units
// written, the zero included; 0 when text is not valid UTF-8 or does not fit.
// Allocates nothing.
int wideFromUtf8(const char* text, std::span<wchar_t> out);
// Writes the size bytes of text as UTF-16 into out, without a final zero, and
// returns the units written; 0 when text is not valid UTF-8 or does not fit.
int wideFromUtf8(std::string_view text, std::span<wchar_t> out);
// The same the other way: bytes written into out, the final zero included.
int utf8FromWide(const wchar_t* text, std::span<char> out);
// Both as strings, for callers that may allocate: empty for invalid text.
std::wstring wideOf(const std::string& text);
std::string utf8OfWide(const wchar_t* text);
#endif
