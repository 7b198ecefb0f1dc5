#pragma once
// How the programs take signals, one policy for the classic player and the
// tools: a signal the program was started with ignored (nohup, a background
// job of a shell without job control) stays ignored; a handler that ends the
// program tidies up and then lets the signal take its usual action, so that
// the parent sees the program ended by it. Not on Windows.
#include <csignal>

// Catches signalNumber with handler, the signals in mask held while it
// runs; false, with nothing changed, when the signal is ignored.
bool catchSignal(int signalNumber, void (*handler)(int), const sigset_t& mask, int flags);

// From a handler: the signal's usual action now (the process ends, or stops
// until SIGCONT). The handler in place is kept in ours, when given, for a
// caller that goes on after a stop and puts it back.
void takeUsualAction(int signalNumber, struct sigaction* ours);
