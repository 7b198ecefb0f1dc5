#pragma once
// zelvor-play's terminal: the keys it takes, read one at a time without
// echo, the terminal's own settings given back on every way out, the status
// line and the messages printed beside it.
#include <string>

enum class Key {
    None,
    PlayPause,
    Back10,
    Forward10,
    Back60,
    Forward60,
    Next,
    Previous,
    Quit,
};

// Takes keys from standard input when it is the terminal of a foreground
// process: no echo, no line editing (signals stay on, so Ctrl-C and Ctrl-Z
// work). False when standard input is no terminal or this is a background job.
bool enterKeyMode();
// Gives the terminal the settings it had; safe to call at any time, twice.
void leaveKeyMode();
bool inKeyMode();

// Reads what standard input holds and appends the keys it completes to keys
// (codes for keyOf). An Escape waits for the rest of an arrow's sequence
// until the input has been quiet for escapeDelayMilliseconds(); false when
// the terminal has gone (key mode is then left).
bool readKeys(std::string& keys);
// Milliseconds until the bytes held count as they stand (a lone Escape as
// Quit); -1 when none are held.
int heldKeysWait();
// Called when heldKeysWait has run out.
void heldKeysTimedOut(std::string& keys);
// How long the terminal's input must be quiet after an Escape for it to
// stand alone: ESCDELAY in milliseconds, as curses programs take it, or half
// a second; a slow link may part an arrow's bytes by more than a moment.
int escapeDelayMilliseconds();

// The status line: shown when standard output is a terminal and not quiet,
// redrawn in place, cut to the terminal's width so that it never wraps.
void statusOpen(bool quiet);
bool statusShown();
void showStatus(const std::string& text);
// The terminal's width changed: read it again and draw the line again.
void statusResized();
// Takes the line away (before other output); endStatus leaves it shown and
// ends it with a newline.
void clearStatus();
void endStatus();
// A line on standard error, "zelvor-play: " first, the status line out of
// its way.
void printMessage(const std::string& text);
// Cuts text to at most columns characters (UTF-8 sequences kept whole).
std::string cutToColumns(const std::string& text, int columns);

// The keys in bytes read from the terminal. An Escape that may begin an
// arrow's sequence is kept in pending until the rest arrives or
// escapeTimedOut says it stands alone.
void parseKeys(std::string& pending, const std::string& bytes, std::string& keys);
// The pending bytes, when nothing followed them: an Escape is Quit.
void escapeTimedOut(std::string& pending, std::string& keys);
Key keyOf(char code);
