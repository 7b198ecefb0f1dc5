#include "platform/console.h"

#include <array>
#include <windows.h>

namespace {

// Wine shows a program started from a Unix terminal in a console of its
// own, with a window that is never shown; that terminal is the user's shell.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace

bool consoleOwnedAlone() {
    std::array<DWORD, 2> processes{};
    if (GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) != 1) {
        return false;
    }
    const HWND window = GetConsoleWindow();
    return window != nullptr && (IsWindowVisible(window) != 0 || !underWine());
}
