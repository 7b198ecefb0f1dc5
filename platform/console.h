#pragma once
// The console the player writes to.
//
// Printing goes through the C library's standard output. On a console it is
// buffered, and the player shows what it holds where the user must see it:
// after the progress text, before a wait and before it asks for input. A
// console redrawn at every print takes minutes to show a long run of
// messages (Wine's console does); one buffer's worth at a time takes
// moments, and the texts are the same.
#include <cstdio>

// The player's printf: the text is formatted in memory and written to
// standard output in one piece. (Printed by the C library's printf, a long
// run of short messages took a minute on Wine's console, a third of a
// second written this way.)
[[gnu::format(printf, 1, 2)]] void printMessage(const char* format, ...);

// Called once at start, before anything is printed.
void bufferConsoleOutput();
// Shows what standard output holds when it is a console; a file or pipe
// stays buffered.
void showConsoleOutput();

// Prints a path as "%s" would print it. Paths are UTF-8 on every system; a
// Windows console is given the name in UTF-16 (platform/console_text.h), so
// that it shows as it is whatever the console's code page.
void printPath(const char* path);

// True when the console window was opened for this program alone, as
// Windows does when a program is started from Explorer (a double-click, a
// file dropped on it): the window closes when the program ends. Never true
// for a console shared with a shell, a terminal, a file or a pipe.
bool consoleOwnedAlone();
