#include "platform/console.h"

#include <array>
#include <windows.h>

#include "platform/files.h"
#include "platform/utf8.h"

namespace {

bool plainAscii(const char* text) {
    for (; *text != '\0'; ++text) {
        if ((static_cast<unsigned char>(*text) & 0x80) != 0) {
            return false;
        }
    }
    return true;
}

// Wine shows a program started from a Unix terminal in a console of its
// own, with a window that is never shown; that terminal is the user's shell.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace

void printPath(const char* path) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // ASCII is the same in every code page; a file or pipe takes UTF-8.
    if (plainAscii(path) || GetConsoleMode(output, &mode) == 0) {
        std::fputs(path, stdout);
        return;
    }
    static std::array<wchar_t, MaxPathUnits> Wide;
    const int units = wideFromUtf8(path, Wide);
    if (units <= 1) {
        std::fputs(path, stdout);
        return;
    }
    std::fflush(stdout);
    DWORD written = 0;
    WriteConsoleW(output, Wide.data(), static_cast<DWORD>(units - 1), &written, nullptr);
}

bool consoleOwnedAlone() {
    std::array<DWORD, 2> processes{};
    if (GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) != 1) {
        return false;
    }
    const HWND window = GetConsoleWindow();
    return window != nullptr && (IsWindowVisible(window) != 0 || !underWine());
}
