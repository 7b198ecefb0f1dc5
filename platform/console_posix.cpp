#include "platform/console.h"

void printPath(const char* path) {
    std::fputs(path, stdout);
}

// A terminal always belongs to the shell or program that opened it.
bool consoleOwnedAlone() {
    return false;
}
