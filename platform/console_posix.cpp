#include "platform/console.h"

// A terminal always belongs to the shell or program that opened it.
bool consoleOwnedAlone() {
    return false;
}
