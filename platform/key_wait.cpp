#include "platform/key_wait.h"

#include "platform/console_keys.h"
#include "platform/events.h"

DWORD waitForEventsOrKey(DWORD count, const HANDLE* events, DWORD milliseconds) {
    int descriptors[MaxKeyWaitDescriptors];
    const int watched = keyWaitDescriptors(descriptors);
    // After the descriptors, whose wake-ups are cleared by now: a Ctrl-C that
    // came before is seen here, one that comes later wakes the wait.
    if (keyWaiting()) {
        return WAIT_OBJECT_0 + count;
    }
    return waitForEventsOrInput(count, events, descriptors, watched, milliseconds);
}
