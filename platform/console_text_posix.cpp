#include "platform/console_text.h"

// A terminal takes UTF-8 as it is.
void writeText(std::FILE* stream, const char* text, std::size_t size) {
    std::fwrite(text, 1, size, stream);
}
