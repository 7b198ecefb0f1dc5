#include "platform/console_text.h"

#include <algorithm>
#include <io.h>
#include <string_view>
#include <windows.h>

#include "platform/utf8.h"

namespace {

bool plainAscii(const char* text, std::size_t size) {
    return std::all_of(text, text + size,
                       [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

// The console behind stream, or nullptr for a file, a pipe or nothing.
HANDLE consoleOf(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0) {
        return nullptr;
    }
    HANDLE const handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
        return nullptr;
    }
    return handle;
}

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

void writeText(std::FILE* stream, const char* text, std::size_t size) {
    // ASCII is the same in every code page.
    HANDLE const console = plainAscii(text, size) ? nullptr : consoleOf(stream);
    if (console == nullptr) {
        std::fwrite(text, 1, size, stream);
        return;
    }
    // What the stream holds comes first.
    std::fflush(stream);
    // In pieces that fit a buffer on the stack (threads may print at once),
    // each cut between two characters.
    constexpr std::size_t Piece = 1024;
    wchar_t wide[Piece];
    std::size_t done = 0;
    while (done < size) {
        std::size_t take = std::min(Piece, size - done);
        if (done + take < size) {
            std::size_t cut = take;
            while (cut > 0 && continuationByte(text[done + cut])) {
                --cut;
            }
            take = cut > 0 ? cut : take;
        }
        const int units = wideFromUtf8(std::string_view(text + done, take), wide);
        if (units > 0) {
            DWORD written = 0;
            WriteConsoleW(console, wide, static_cast<DWORD>(units), &written, nullptr);
        } else {
            // Not UTF-8: the bytes as they are, as a file would get them.
            std::fwrite(text + done, 1, take, stream);
            std::fflush(stream);
        }
        done += take;
    }
}
