// Events whose waits run on the virtual clock; linked in place of the
// platform's events for the ring's tests.
#include <algorithm>
#include <array>
#include <mutex>

#include "platform/key_wait.h"
#include "tests/audio/scripted_wave_out.h"
#include "tests/audio/virtual_clock.h"

// Shared virtual time for the ring's tests: every wait and sleep below advances nowMicroseconds
// and appends what it did to waits or sleeps.
VirtualClock Clock{};

namespace {

struct EventObject {
    bool inUse;
    bool manualReset;
    bool signalled;
};

// A handle is the address of a pool slot, so CreateEventA returns nullptr once all
// MAXIMUM_WAIT_OBJECTS slots are in use.
std::array<EventObject, MAXIMUM_WAIT_OBJECTS> EventPool{};
std::mutex EventLock;

// Only a handle pointing at an in-use slot resolves; a closed or foreign handle gives nullptr,
// which callers turn into FALSE or WAIT_FAILED.
EventObject* eventOf(HANDLE handle) {
    for (EventObject& event : EventPool) {
        if (&event == handle && event.inUse) {
            return &event;
        }
    }
    return nullptr;
}

// Kept apart from every WAIT_* result so the wait loop can tell "nothing yet" from an answer.
constexpr DWORD StillWaiting = 0xFFFFFFFE;

// With waitAll false the first signalled handle wins: for [a, b] with only b signalled the result
// is WAIT_OBJECT_0 + 1. With waitAll true it is WAIT_OBJECT_0 only once every handle is signalled.
DWORD checkEvents(DWORD count, const HANDLE* handles, BOOL waitAll) {
    const std::lock_guard lock(EventLock);
    bool all = true;
    for (DWORD i = 0; i < count; ++i) {
        EventObject* event = eventOf(handles[i]);
        if (event == nullptr) {
            return WAIT_FAILED;
        }
        if (event->signalled && !waitAll) {
            return WAIT_OBJECT_0 + i;
        }
        all = all && event->signalled;
    }
    return waitAll && all ? WAIT_OBJECT_0 : StillWaiting;
}

} // namespace

// Tests call this between cases; the pool's slots become free again, so handles from earlier cases
// no longer resolve.
void resetVirtualClock() {
    Clock = VirtualClock{};
    const std::lock_guard lock(EventLock);
    EventPool = {};
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
    const std::lock_guard lock(EventLock);
    for (EventObject& event : EventPool) {
        if (!event.inUse) {
            event = EventObject{true, manualReset != FALSE, initialState != FALSE};
            return &event;
        }
    }
    return nullptr;
}

BOOL SetEvent(HANDLE handle) {
    const std::lock_guard lock(EventLock);
    EventObject* event = eventOf(handle);
    if (event == nullptr) {
        return FALSE;
    }
    event->signalled = true;
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    const std::lock_guard lock(EventLock);
    EventObject* event = eventOf(handle);
    if (event == nullptr) {
        return FALSE;
    }
    event->signalled = false;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    const std::lock_guard lock(EventLock);
    EventObject* event = eventOf(handle);
    if (event == nullptr) {
        return FALSE;
    }
    *event = EventObject{};
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    // The record starts as WAIT_FAILED, so an unusable wait is both logged and returned as a
    // failure; failNextWait forces exactly one such failure.
    WaitRecord record{count, waitAll != FALSE, milliseconds, WAIT_FAILED, Clock.nowMicroseconds, 0};
    // The ring never waits for ever; a test that makes it do so fails here.
    const bool usable = !Clock.failNextWait && milliseconds != INFINITE && count > 0 &&
                        count <= MAXIMUM_WAIT_OBJECTS;
    Clock.failNextWait = false;
    // For example, at 5000 µs a 20 ms wait has its deadline at 25000 µs.
    const std::uint64_t deadline =
        Clock.nowMicroseconds + static_cast<std::uint64_t>(milliseconds) * 1000;
    while (usable) {
        record.result = checkEvents(count, handles, waitAll);
        if (record.result != StillWaiting) {
            break;
        }
        std::uint64_t finish = 0;
        // Time jumps to the next scripted finish within the deadline, lets finishDue act on it,
        // then checks the events again; std::max keeps the clock from running backwards.
        if (nextFinish(finish) && finish <= deadline) {
            Clock.nowMicroseconds = std::max(Clock.nowMicroseconds, finish);
            finishDue(Clock.nowMicroseconds);
            continue;
        }
        // No finish comes before the deadline, so the whole wait elapses.
        Clock.nowMicroseconds = deadline;
        record.result = WAIT_TIMEOUT;
        break;
    }
    record.endMicroseconds = Clock.nowMicroseconds;
    Clock.waits.push_back(record);
    return record.result;
}

// The ring's tests run without a terminal, so the console never stirs: the
// wait is one for the events alone.
DWORD waitForEventsOrKey(DWORD count, const HANDLE* events, DWORD milliseconds) {
    return WaitForMultipleObjects(count, events, FALSE, milliseconds);
}

// Every finish due within the sleep runs in time order, then the clock lands exactly at the
// sleep's end.
void Sleep(DWORD milliseconds) {
    Clock.sleeps.push_back(milliseconds);
    const std::uint64_t end =
        Clock.nowMicroseconds + static_cast<std::uint64_t>(milliseconds) * 1000;
    std::uint64_t finish = 0;
    while (nextFinish(finish) && finish <= end) {
        Clock.nowMicroseconds = std::max(Clock.nowMicroseconds, finish);
        finishDue(Clock.nowMicroseconds);
    }
    Clock.nowMicroseconds = end;
}
