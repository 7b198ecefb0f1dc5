#include "platform/console_keys.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "platform/raw_terminal.h"
#include "platform/signals.h"

namespace {

enum class KeyboardState { Unknown, NotTerminal, Terminal, Ended };
KeyboardState State = KeyboardState::Unknown;

// The terminal as it was before key mode was last taken. Changed only with
// the console's signals held or inside their handlers, so no handler ever
// reads it half written.
RawTerminal Terminal{};
// Key mode is to be taken whenever the process is in the foreground.
volatile std::sig_atomic_t KeysWanted = 0;
volatile std::sig_atomic_t InterruptPending = 0;
volatile std::sig_atomic_t InterruptSeen = 0;
// Written by the handlers of Ctrl-C and of a return to the foreground, so
// that a wait in poll() wakes for them; both ends non-blocking.
int WakePipe[2] = {-1, -1};

// Handlers do their work on this thread only: the main thread holds the
// console's signals while it changes the terminal itself, so a handler
// can never cut into such a change.
pthread_t MainThread{};

constexpr int ConsoleSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGCONT};

sigset_t consoleSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : ConsoleSignals) {
        sigaddset(&set, signalNumber);
    }
    return set;
}

// Everything below down to the handlers is async-signal-safe.

void wakeKeyWait() {
    if (WakePipe[1] >= 0) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = write(WakePipe[1], &wake, 1);
    }
}

// Key mode waits until the process is in the foreground; a read waits for
// its key once poll has said one is there.
void takeKeyMode() {
    if (KeysWanted != 0) {
        takeRawTerminal(Terminal, true);
    }
}

void restoreTerminal() {
    giveBackTerminal(Terminal);
}

// False after passing the signal on to the main thread, when it arrived on
// another one (the audio device's).
bool onMainThread(int signalNumber) {
    if (pthread_equal(pthread_self(), MainThread) != 0) {
        return true;
    }
    pthread_kill(MainThread, signalNumber);
    return false;
}

void endBySignal(int signalNumber) {
    restoreTerminal();
    takeUsualAction(signalNumber, nullptr);
}

// The first Ctrl-C is a key; a second one, when the first has not stopped
// the program, ends it the usual way.
void interrupt(int signalNumber) {
    if (InterruptSeen != 0) {
        endBySignal(signalNumber);
        return;
    }
    InterruptSeen = 1;
    InterruptPending = 1;
    wakeKeyWait();
}

// Ctrl-Z: the shell gets its terminal back as it was, the process stops,
// and when it goes on the handler is put back.
void stop(int signalNumber) {
    restoreTerminal();
    struct sigaction ours {};
    takeUsualAction(signalNumber, &ours);
    sigaction(signalNumber, &ours, nullptr);
    // A process that did not stop (an orphaned process group) goes on at
    // once; otherwise this waits for the foreground, as SIGCONT does.
    takeKeyMode();
    wakeKeyWait();
}

// Every handler does its work on the main thread, and leaves errno as the
// code it interrupted had it.
void onConsoleSignal(int signalNumber) {
    const int savedErrno = errno;
    if (onMainThread(signalNumber)) {
        switch (signalNumber) {
        case SIGINT:
            interrupt(signalNumber);
            break;
        case SIGTSTP:
            stop(signalNumber);
            break;
        case SIGCONT: // continued, in the foreground (fg) or not (bg)
            takeKeyMode();
            wakeKeyWait();
            break;
        default:
            endBySignal(signalNumber);
            break;
        }
    }
    errno = savedErrno;
}

// Runs a change of the terminal on the main thread with the console's
// signals held, so that their handlers see it done or not begun.
void withSignalsHeld(void (*change)()) {
    const sigset_t hold = consoleSignalSet();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &hold, &previous);
    change();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void restoreAtExit() {
    withSignalsHeld([] {
        KeysWanted = 0;
        restoreTerminal();
    });
}

void setUpKeys() {
    termios current{};
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &current) != 0) {
        State = KeyboardState::NotTerminal;
        return;
    }
    State = KeyboardState::Terminal;
    MainThread = pthread_self();
    if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        WakePipe[0] = WakePipe[1] = -1;
    }
    KeysWanted = 1;
    std::atexit(restoreAtExit);
    // SIGTERM, SIGHUP, SIGQUIT and SIGPIPE end the program after the
    // terminal is restored.
    // No console handler cuts into another one.
    for (const int signalNumber : ConsoleSignals) {
        catchSignal(signalNumber, onConsoleSignal, consoleSignalSet(), SA_RESTART);
    }
}

} // namespace

void holdConsoleSignals() {
    const sigset_t hold = consoleSignalSet();
    pthread_sigmask(SIG_BLOCK, &hold, nullptr);
}

void releaseConsoleSignals() {
    const sigset_t hold = consoleSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &hold, nullptr);
}

bool keyWaiting() {
    if (State == KeyboardState::Unknown) {
        setUpKeys();
    }
    if (InterruptPending != 0) {
        return true;
    }
    // A background job has no keys, and reading them would stop it; brought
    // to the foreground (fg), it takes key mode here if SIGCONT has not.
    if (State != KeyboardState::Terminal || !terminalInForeground()) {
        return false;
    }
    if (Terminal.changed == 0) {
        withSignalsHeld(takeKeyMode);
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0 && (input.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool keysAttached() {
    return State == KeyboardState::Terminal;
}

int readKey() {
    if (InterruptPending != 0) {
        InterruptPending = 0;
        return CtrlCKey;
    }
    if (State != KeyboardState::Terminal) {
        return -1;
    }
    unsigned char key = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, &key, 1);
        if (got == 1) {
            return key;
        }
        if (got < 0 && errno == EINTR) {
            if (InterruptPending != 0) {
                InterruptPending = 0;
                return CtrlCKey;
            }
            continue;
        }
        // The terminal has gone: from now on no key is waiting, so a loop
        // that reads while keys are waiting cannot spin on it.
        State = KeyboardState::Ended;
        KeysWanted = 0;
        return -1;
    }
}

int keyWaitDescriptors(int* descriptors) {
    if (State != KeyboardState::Terminal) {
        return 0;
    }
    int count = 0;
    if (WakePipe[0] >= 0) {
        char drained[16];
        while (read(WakePipe[0], drained, sizeof drained) > 0) {
        }
        descriptors[count++] = WakePipe[0];
    }
    // A background job's input is the foreground's: it would wake the wait
    // for keys that are not ours.
    if (terminalInForeground()) {
        descriptors[count++] = STDIN_FILENO;
    }
    return count;
}
