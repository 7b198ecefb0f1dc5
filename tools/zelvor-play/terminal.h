#pragma once
// The keys zelvor-play takes from its terminal, read one at a time without
// echo, and the terminal's own settings given back on every way out.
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

// The keys in bytes read from the terminal. An Escape that may begin an
// arrow's sequence is kept in pending until the rest arrives or
// escapeTimedOut says it stands alone.
void parseKeys(std::string& pending, const std::string& bytes, std::string& keys);
// The pending bytes, when nothing followed them: an Escape is Quit.
void escapeTimedOut(std::string& pending, std::string& keys);
Key keyOf(char code);
