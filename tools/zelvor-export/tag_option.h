#pragma once
// The fields a user adds or removes with --tag.
#include <string>

#include "tools/zelvor-export/tags.h"

// "KEY=VALUE" from the command line: the key, in capitals, must be one that
// Vorbis comments can hold (printable ASCII without '='), the value UTF-8.
// False with the reason otherwise.
bool parseTagOption(const std::string& text, TagField& field, std::string& error);
