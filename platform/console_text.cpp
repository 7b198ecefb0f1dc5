/*
 * Writes UTF-8 text to a stream through writeText. A printf-style text is formatted into a stack
 * buffer, and into a heap string only when it does not fit.
 */
#include "platform/console_text.h"

#include <cstdarg>
#include <cstring>
#include <string>

void putText(std::FILE* stream, const char* text) {
    writeText(stream, text, std::strlen(text));
}

void printText(std::FILE* stream, const char* format, ...) {
    char text[1024];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (length < 0) {
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof(text)) {
        writeText(stream, text, static_cast<std::size_t>(length));
        return;
    }
    // vsnprintf returned the full length without its zero, so a 1500-character text gets 1501
    // bytes here. The arguments are restarted with va_start because the first pass used them up.
    std::string longer(static_cast<std::size_t>(length) + 1, '\0');
    va_start(arguments, format);
    std::vsnprintf(longer.data(), longer.size(), format, arguments);
    va_end(arguments);
    writeText(stream, longer.data(), static_cast<std::size_t>(length));
}
