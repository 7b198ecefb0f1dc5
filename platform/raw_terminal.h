#pragma once
// Keys one at a time, without echo or line editing, from the terminal at
// standard input, and the terminal's own settings back on every way out.
// One rule for every program that takes keys:
// - only a process in the terminal's foreground changes it: a background
//   one would be stopped by SIGTTOU (a terminal that is not the process's
//   controlling one has no job control, and counts as the foreground);
// - signals stay on, so that Ctrl-C and Ctrl-Z reach the program;
// - the settings go back with SIGTTOU held, so that it works on the way out
//   from the background too; giving them back is async-signal-safe.
// Not on Windows, whose console has keys of its own.
#include <csignal>
#include <termios.h>

struct RawTerminal {
    // The settings before the change; written only while changed is 0.
    termios saved;
    volatile std::sig_atomic_t changed;
};

// True when this process may change the terminal at standard input.
bool terminalInForeground();
// Takes key mode on the terminal at standard input: with readsWait a read
// waits for a key, otherwise it returns at once with what is there. False
// (nothing changed) when standard input is no terminal, this is a background
// job, or the terminal refuses; true when key mode is on, also when it
// already was.
bool takeRawTerminal(RawTerminal& terminal, bool readsWait);
// Gives the terminal the settings it had; safe at any time, twice, and in a
// signal handler.
void giveBackTerminal(RawTerminal& terminal);
