#pragma once
// A folder of the fuzz target's own for the files an input becomes, so that
// what the lookups open is never another file of the machine's.
#include <string>

// Makes /tmp/NAME-XXXXXX, removed with all it holds when the target exits.
std::string scratchFolder(const char* name);
