#include "tools/zelvor-play/terminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/raw_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes that may begin an arrow's sequence, and when the last came.
std::string HeldBytes;
Clock::time_point HeldSince{};

bool StatusLine = false;
bool StatusShown = false;
int Columns = 0; // 0: not known, nothing cut
std::string LastStatus;
std::string WantedStatus;

void readColumns() {
    winsize size{};
    Columns = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

RawTerminal Terminal{};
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
    // Reads return at once: the loop drains what poll says is there.
    if (!takeRawTerminal(Terminal, false)) {
        return false;
    }
    if (!ExitHookSet) {
        ExitHookSet = true;
        std::atexit(leaveKeyMode);
    }
    return true;
}

void leaveKeyMode() {
    giveBackTerminal(Terminal);
}

bool inKeyMode() {
    return Terminal.changed != 0;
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

bool readKeys(std::string& keys) {
    char bytes[64];
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    if (got <= 0) {
        // The terminal has gone (hung up): no more keys to wait for.
        leaveKeyMode();
        HeldBytes.clear();
        return false;
    }
    parseKeys(HeldBytes, std::string(bytes, static_cast<std::size_t>(got)), keys);
    HeldSince = Clock::now();
    return true;
}

int heldKeysWait() {
    if (HeldBytes.empty()) {
        return -1;
    }
    const auto quiet =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - HeldSince);
    const auto left = escapeDelayMilliseconds() - quiet.count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void heldKeysTimedOut(std::string& keys) {
    escapeTimedOut(HeldBytes, keys);
}

int escapeDelayMilliseconds() {
    static const int Delay = [] {
        const char* const text = std::getenv("ESCDELAY");
        if (text != nullptr) {
            char* end = nullptr;
            const long value = std::strtol(text, &end, 10);
            if (end != text && *end == '\0' && value >= 0 && value <= 10000) {
                return static_cast<int>(value);
            }
        }
        return 500;
    }();
    return Delay;
}

void statusOpen(bool quiet) {
    StatusLine = !quiet && isatty(STDOUT_FILENO) != 0;
    if (StatusLine) {
        readColumns();
    }
}

bool statusShown() {
    return StatusLine;
}

std::string cutToColumns(const std::string& text, int columns) {
    std::size_t at = 0;
    for (int column = 0; at < text.size() && column < columns; ++column) {
        // One character: a lead byte and the continuation bytes after it.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) {
            ++at;
        }
    }
    return text.substr(0, at);
}

void showStatus(const std::string& text) {
    if (!StatusLine) {
        return;
    }
    WantedStatus = text;
    // The last column is left free: a terminal that wraps there would
    // begin a new line for every redraw.
    const std::string line = Columns > 1 ? cutToColumns(text, Columns - 1) : text;
    if (line != LastStatus || !StatusShown) {
        std::printf("\r%s\033[K", line.c_str());
        std::fflush(stdout);
        LastStatus = line;
        StatusShown = true;
    }
}

void statusResized() {
    if (!StatusLine) {
        return;
    }
    readColumns();
    if (StatusShown) {
        // A terminal that reflows its lines (VTE, Konsole, kitty, tmux ...)
        // has wrapped a line now wider than it onto the rows below, the
        // cursor on the last: the rows above it are cleared too, or the
        // start of the old line stays. (One that cuts lines instead, as
        // xterm does, loses as many rows above the status line.)
        const int drawn =
            static_cast<int>(std::count_if(LastStatus.begin(), LastStatus.end(), [](char byte) {
                return (static_cast<unsigned char>(byte) & 0xc0) != 0x80;
            }));
        const int rowsAbove = Columns > 0 && drawn > Columns ? (drawn - 1) / Columns : 0;
        if (rowsAbove > 0) {
            std::printf("\r\033[%dA\033[J", rowsAbove);
        } else {
            std::fputs("\r\033[K", stdout);
        }
        LastStatus.clear();
        showStatus(WantedStatus);
    }
}

void clearStatus() {
    if (StatusShown) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        StatusShown = false;
        LastStatus.clear();
    }
}

void endStatus() {
    if (StatusShown) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        StatusShown = false;
        LastStatus.clear();
    }
}

void printMessage(const std::string& text) {
    clearStatus();
    std::fprintf(stderr, "zelvor-play: %s\n", text.c_str());
}
