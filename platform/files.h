#pragma once
// The few file calls that each system spells its own way.
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The file opened for reading in binary, or nullptr when it cannot be opened
// or is no regular file (a FIFO, a device, a folder).
std::FILE* openRegularFile(const char* path);
// Moves to position, which may lie beyond 4 GiB; false when the system refuses.
bool seekFile(std::FILE* file, std::int64_t position);
// Reads up to size bytes at position into buffer without going through the
// stream's own buffer (one system call where the system allows); returns the
// bytes read, fewer only at the end of the file or on a failure. Where the
// stream stands afterwards is unspecified: readers seek before they read.
std::size_t readFileAt(std::FILE* file, std::int64_t position, void* buffer, std::size_t size);
// True when standard output is a console (a terminal), not a file or pipe.
bool outputIsConsole();
