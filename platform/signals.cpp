/*
 * Installs handlers only for signals not ignored at start, and lets a handler end with the
 * signal's default action.
 */
#include "platform/signals.h"

#include <pthread.h>

bool catchSignal(int signalNumber, void (*handler)(int), const sigset_t& mask, int flags) {
    struct sigaction previous {};
    // Reading the current action first leaves an inherited SIG_IGN in place.
    sigaction(signalNumber, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    action.sa_flags = flags;
    sigaction(signalNumber, &action, nullptr);
    return true;
}

void takeUsualAction(int signalNumber, struct sigaction* ours) {
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    sigaction(signalNumber, &usual, ours);
    // Held while its handler runs: let through at once.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Unblocked and raised, the signal meets SIG_DFL at once.
    raise(signalNumber);
}
