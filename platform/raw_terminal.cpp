/*
 * Puts the terminal at standard input into key mode and back; the changed mark ties the two, so
 * settings are saved once and restored only while marked.
 */
#include "platform/raw_terminal.h"

#include <pthread.h>
#include <unistd.h>

bool terminalInForeground() {
    const pid_t group = tcgetpgrp(STDIN_FILENO);
    // A negative result means tcgetpgrp failed; that counts as the foreground too.
    return group == getpgrp() || group < 0;
}

bool takeRawTerminal(RawTerminal& terminal, bool readsWait) {
    // Already on: saved is left alone so it keeps the settings from before the first change.
    if (terminal.changed != 0) {
        return true;
    }
    if (isatty(STDIN_FILENO) == 0 || !terminalInForeground() ||
        tcgetattr(STDIN_FILENO, &terminal.saved) != 0) {
        return false;
    }
    termios keys = terminal.saved;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = readsWait ? 1 : 0;
    keys.c_cc[VTIME] = 0;
    // Marked first, so that a signal arriving during the change gives the
    // settings back too.
    terminal.changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) {
        terminal.changed = 0;
        return false;
    }
    return true;
}

void giveBackTerminal(RawTerminal& terminal) {
    if (terminal.changed == 0) {
        return;
    }
    sigset_t hold;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTTOU);
    sigset_t previous;
    // With SIGTTOU held, tcsetattr from a background process goes through instead of stopping it.
    pthread_sigmask(SIG_BLOCK, &hold, &previous);
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    terminal.changed = 0;
}
