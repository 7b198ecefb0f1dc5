#pragma once
// The few file calls that each system spells its own way.
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Paths are UTF-8 on every system. Windows opens them through its UTF-16
// calls, so that names outside the system's ANSI code page open too.

// The longest path Windows takes, in UTF-16 units with the final zero.
inline constexpr int MaxPathUnits = 32768;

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

#ifdef _WIN32
// The program's arguments as UTF-8, from the UTF-16 ones that Windows hands
// to wmain: argv[0] .. argv[argc - 1], then nullptr. Only the first three
// are converted (the player reads no more); the rest are empty.
char** utf8Arguments(int argc, wchar_t** argv);
#endif
