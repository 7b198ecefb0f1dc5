// A Windows program for the tests, built with the MinGW compiler: it looks
// into the console window of another program, as a user in front of it
// would.
//   console_screen NAME         prints the text of the console window of the
//                               running program NAME (UTF-8, one line per
//                               row, trailing spaces cut)
//   console_screen NAME KEYS    types KEYS into that console ("\r" is Enter)
// It attaches to the console only for the moment it looks or types, and
// says nothing else; status 1 when NAME runs in no console it can reach.
//   console_screen --run TEXT COMMAND...
//                               runs COMMAND in a console of its own and
//                               prints what the console shows once it
//                               ended, then "code page BEFORE AFTER" (the
//                               console's output code page before and after
//                               COMMAND); unless TEXT is empty, Ctrl-C is
//                               pressed once the console shows TEXT. The
//                               status is COMMAND's.
//   console_screen --close TEXT COMMAND...
//                               the same, but the console's window is
//                               closed (as its close button does) instead
//                               of Ctrl-C.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <tlhelp32.h>
#include <vector>

namespace {

DWORD processNamed(const wchar_t* name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more != 0 && found == 0;
         more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name) == 0) {
            found = entry.th32ProcessID;
        }
    }
    CloseHandle(snapshot);
    return found;
}

std::string utf8(const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes,
                        nullptr, nullptr);
    return out;
}

std::string screenText() {
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (screen == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(screen, &info) == 0) {
        return {};
    }
    std::string text;
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), {0, y},
                                    &read);
        std::wstring line(row.data(), read);
        line.erase(line.find_last_not_of(L' ') + 1);
        text += utf8(line) + "\n";
    }
    CloseHandle(screen);
    return text;
}

bool typeKeys(const std::wstring& keys) {
    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::vector<INPUT_RECORD> records;
    for (const wchar_t key : keys) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.uChar.UnicodeChar = key;
        record.Event.KeyEvent.wVirtualKeyCode =
            key == L'\r' ? VK_RETURN : static_cast<WORD>(VkKeyScanW(key) & 0xFF);
        record.Event.KeyEvent.bKeyDown = TRUE;
        records.push_back(record);
        record.Event.KeyEvent.bKeyDown = FALSE;
        records.push_back(record);
    }
    DWORD written = 0;
    const BOOL done =
        WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written);
    CloseHandle(input);
    return done != 0 && written == records.size();
}

// Quotes an argument for CommandLineToArgvW's rules.
std::wstring quoted(const std::wstring& argument) {
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

BOOL WINAPI keepRunning(DWORD) {
    return TRUE;
}

int runInOwnConsole(HANDLE output, int argc, wchar_t** argv) {
    const std::string interruptAt = utf8(argv[2]);
    FreeConsole();
    if (AllocConsole() == 0) {
        return 125;
    }
    // Ctrl-C is for the command alone.
    SetConsoleCtrlHandler(keepRunning, TRUE);
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    HANDLE keyboard =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    const UINT before = GetConsoleOutputCP();
    std::wstring command;
    for (int i = 3; i < argc; ++i) {
        command += (i > 3 ? L" " : L"") + quoted(argv[i]);
    }
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = keyboard;
    start.hStdOutput = screen;
    start.hStdError = screen;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                       &process) == 0) {
        return 126;
    }
    while (!interruptAt.empty() && WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT) {
        if (screenText().find(interruptAt) != std::string::npos) {
            if (std::wcscmp(argv[1], L"--close") == 0) {
                PostMessageW(GetConsoleWindow(), WM_CLOSE, 0, 0);
            } else {
                GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            }
            break;
        }
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    const std::string text = screenText() + "code page " + std::to_string(before) + " " +
                             std::to_string(GetConsoleOutputCP()) + "\n";
    DWORD written = 0;
    WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return static_cast<int>(status);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 4 &&
        (std::wcscmp(argv[1], L"--run") == 0 || std::wcscmp(argv[1], L"--close") == 0)) {
        return runInOwnConsole(GetStdHandle(STD_OUTPUT_HANDLE), argc, argv);
    }
    if (argc != 2 && argc != 3) {
        std::fputs("usage: console_screen NAME [KEYS]\n", stderr);
        return 2;
    }
    // Kept before attaching: the console would take the place of a pipe.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const DWORD process = processNamed(argv[1]);
    FreeConsole();
    if (process == 0 || AttachConsole(process) == 0) {
        return 1;
    }
    std::wstring keys;
    if (argc == 3) {
        for (const wchar_t* key = argv[2]; *key != L'\0'; ++key) {
            if (key[0] == L'\\' && key[1] == L'r') {
                keys += L'\r';
                ++key;
            } else {
                keys += *key;
            }
        }
    }
    const bool ok = argc == 3 ? typeKeys(keys) : true;
    const std::string text = argc == 3 ? std::string() : screenText();
    FreeConsole();
    DWORD written = 0;
    WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return ok ? 0 : 1;
}
