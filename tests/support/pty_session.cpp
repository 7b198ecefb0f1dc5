/*
 * Drives a program on a pseudo-terminal. Output read from the master side accumulates in screen,
 * which waitForScreen searches. The held slave side lets tests read the echo and line-editing
 * flags and count the unread input queue.
 */
#include "tests/support/pty_session.h"

#include <chrono>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

void readScreen(PtySession& session, int waitMs) {
    pollfd ready{session.master, POLLIN, 0};
    while (poll(&ready, 1, waitMs) > 0) {
        char bytes[4096];
        const ssize_t got = read(session.master, bytes, sizeof bytes);
        if (got <= 0) {
            return;
        }
        session.screen.append(bytes, static_cast<std::size_t>(got));
        // After the first chunk, only output that is already waiting is read, so the call returns
        // once the output pauses.
        waitMs = 0;
    }
}

bool waitForScreen(PtySession& session, const std::string& text, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (session.screen.find(text) == std::string::npos && Clock::now() < until) {
        // Waits in 20 ms slices so that the deadline is checked between them.
        readScreen(session, 20);
    }
    return session.screen.find(text) != std::string::npos;
}

std::string terminalSettingsLeftOff(const PtySession& session) {
    termios settings{};
    if (tcgetattr(session.slave, &settings) != 0) {
        return "the terminal's settings cannot be read";
    }
    std::string off;
    if ((settings.c_lflag & ECHO) == 0) {
        off += "echo left off";
    }
    if ((settings.c_lflag & ICANON) == 0) {
        off += off.empty() ? "line editing left off" : ", line editing left off";
    }
    return off;
}

int unreadKeys(const PtySession& session) {
    int waiting = -1;
    // FIONREAD on the slave gives the number of bytes waiting in its input queue.
    return ioctl(session.slave, FIONREAD, &waiting) == 0 ? waiting : -1;
}

void closeTerminal(PtySession& session) {
    close(session.slave);
    close(session.master);
    session.slave = -1;
    session.master = -1;
}
