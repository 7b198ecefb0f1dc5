#pragma once
// The tools' optional bundle argument: told apart from a track number, and
// searched for when not named.
#include <string>
#include <vector>

// The tools' bundle argument is optional and comes before the tracks: when
// it names nothing and reads as a track number, it was the first of the
// tracks and is moved there, leaving bundle empty.
void takeTrackFromBundle(std::string& bundle, std::vector<std::string>& tracks);
// When bundle is empty, searches for it. The choice, and every candidate
// when there are several, is told on standard error, and the first is used.
// False, with a message on standard error, when none is found.
bool locateBundle(const char* program, std::string& bundle);
