#include "tools/zelvor-play/terminal.h"

#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace {

termios SavedSettings{};
bool KeyModeOn = false;
bool ExitHookSet = false;

// Codes for the parsed keys, kept in a string in the order they came.
constexpr char CodePlayPause = 'p';
constexpr char CodeBack10 = 'L';
constexpr char CodeForward10 = 'R';
constexpr char CodeBack60 = 'D';
constexpr char CodeForward60 = 'U';
constexpr char CodeNext = 'n';
constexpr char CodePrevious = 'b';
constexpr char CodeQuit = 'q';

} // namespace

bool enterKeyMode() {
    if (KeyModeOn) {
        return true;
    }
    if (isatty(STDIN_FILENO) == 0 || tcgetpgrp(STDIN_FILENO) != getpgrp()) {
        return false;
    }
    if (tcgetattr(STDIN_FILENO, &SavedSettings) != 0) {
        return false;
    }
    termios keys = SavedSettings;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) {
        return false;
    }
    KeyModeOn = true;
    if (!ExitHookSet) {
        ExitHookSet = true;
        std::atexit(leaveKeyMode);
    }
    return true;
}

void leaveKeyMode() {
    if (KeyModeOn) {
        tcsetattr(STDIN_FILENO, TCSANOW, &SavedSettings);
        KeyModeOn = false;
    }
}

bool inKeyMode() {
    return KeyModeOn;
}

void parseKeys(std::string& pending, const std::string& bytes, std::string& keys) {
    pending += bytes;
    std::size_t at = 0;
    while (at < pending.size()) {
        const char c = pending[at];
        if (c != '\x1b') {
            switch (c) {
            case ' ':
            case 'p':
            case 'P':
                keys += CodePlayPause;
                break;
            case 'n':
            case 'N':
            case '>':
                keys += CodeNext;
                break;
            case 'b':
            case 'B':
            case '<':
                keys += CodePrevious;
                break;
            case 'q':
            case 'Q':
                keys += CodeQuit;
                break;
            default:
                break;
            }
            ++at;
            continue;
        }
        // Escape: alone, or the start of "ESC [ X" / "ESC O X".
        if (at + 1 >= pending.size()) {
            break; // wait for more
        }
        const char second = pending[at + 1];
        if (second != '[' && second != 'O') {
            keys += CodeQuit;
            ++at;
            continue;
        }
        if (at + 2 >= pending.size()) {
            break;
        }
        // Skip any parameters ("ESC [ 1 ; 5 C") to the final letter.
        std::size_t end = at + 2;
        while (end < pending.size() &&
               (pending[end] == ';' || (pending[end] >= '0' && pending[end] <= '9'))) {
            ++end;
        }
        if (end >= pending.size()) {
            break;
        }
        switch (pending[end]) {
        case 'A':
            keys += CodeForward60;
            break;
        case 'B':
            keys += CodeBack60;
            break;
        case 'C':
            keys += CodeForward10;
            break;
        case 'D':
            keys += CodeBack10;
            break;
        default:
            break;
        }
        at = end + 1;
    }
    pending.erase(0, at);
}

void escapeTimedOut(std::string& pending, std::string& keys) {
    if (pending == "\x1b") {
        keys += CodeQuit;
    }
    pending.clear();
}

Key keyOf(char code) {
    switch (code) {
    case CodePlayPause:
        return Key::PlayPause;
    case CodeBack10:
        return Key::Back10;
    case CodeForward10:
        return Key::Forward10;
    case CodeBack60:
        return Key::Back60;
    case CodeForward60:
        return Key::Forward60;
    case CodeNext:
        return Key::Next;
    case CodePrevious:
        return Key::Previous;
    case CodeQuit:
        return Key::Quit;
    default:
        return Key::None;
    }
}
