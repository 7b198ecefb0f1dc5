#include "platform/console.h"

#include <cstdarg>

#include "platform/files.h"

namespace {

bool OutputIsConsole = false;
// Large enough for a screen of messages in one write.
char ConsoleBuffer[1 << 16];
// Every message of the player fits; a longer text is printed as it is.
char MessageText[1024];

} // namespace

void bufferConsoleOutput() {
    OutputIsConsole = outputIsConsole();
    if (OutputIsConsole) {
        std::setvbuf(stdout, ConsoleBuffer, _IOFBF, sizeof(ConsoleBuffer));
    }
}

void showConsoleOutput() {
    if (OutputIsConsole) {
        std::fflush(stdout);
    }
}

void printMessage(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(MessageText, sizeof(MessageText), format, arguments);
    va_end(arguments);
    if (length < 0) {
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof(MessageText)) {
        std::fwrite(MessageText, 1, static_cast<std::size_t>(length), stdout);
        return;
    }
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}
