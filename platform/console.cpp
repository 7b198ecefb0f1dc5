#include "platform/console.h"

#include <cstdarg>
#include <cstring>

#include "platform/console_text.h"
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
        writeText(stdout, MessageText, static_cast<std::size_t>(length));
        return;
    }
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

void printPath(const char* path) {
    writeText(stdout, path, std::strlen(path));
}
