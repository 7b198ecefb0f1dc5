#pragma once
// The picture a user gives with --cover, embedded as the front cover.
#include <string>

#include "tools/zelvor-export/tags.h"

// Reads a JPEG or PNG picture; false with the reason for anything else, a
// file that cannot be read, or one too large for a FLAC picture block.
bool readCover(const std::string& path, Cover& cover, std::string& error);
