#pragma once
// Text for the user, on standard output or standard error, from every
// program. Texts are UTF-8 everywhere; a Windows console is given them in
// UTF-16 (WriteConsoleW), so that they show as they are whatever the
// console's code page, while a file or a pipe receives the UTF-8 bytes.
// ASCII text stays in the stream's buffer on every system, so that a long
// run of short lines costs one console write rather than one each.
#include <cstddef>
#include <cstdio>

// Writes size bytes of text to stream (stdout or stderr), after what the
// stream holds already.
void writeText(std::FILE* stream, const char* text, std::size_t size);
// The same for a text that ends with a zero.
void putText(std::FILE* stream, const char* text);
// printf into stream, the result written by writeText. MinGW formats as
// C99 does (%zu and the like), not as Microsoft's runtime.
#ifdef _WIN32
[[gnu::format(gnu_printf, 2, 3)]]
#else
[[gnu::format(printf, 2, 3)]]
#endif
void printText(std::FILE* stream, const char* format, ...);
