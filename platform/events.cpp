#include "platform/events.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

struct EventObject {
    bool inUse;
    bool manualReset;
    bool signalled;
};

// Every event lives in this fixed pool; a handle is the address of its entry.
constexpr std::size_t EventPoolSize = 64;
std::array<EventObject, EventPoolSize> EventPool{};

// One lock and one condition for all events keeps a wait on several events
// simple: any change wakes every waiter, which then looks at its own events.
std::mutex EventLock;
std::condition_variable EventChanged;

EventObject* eventOf(HANDLE handle) {
    const auto address = reinterpret_cast<std::uintptr_t>(handle);
    const auto first = reinterpret_cast<std::uintptr_t>(EventPool.data());
    if (address < first) {
        return nullptr;
    }
    const std::uintptr_t offset = address - first;
    if (offset % sizeof(EventObject) != 0 || offset / sizeof(EventObject) >= EventPoolSize) {
        return nullptr;
    }
    EventObject& event = EventPool[offset / sizeof(EventObject)];
    return event.inUse ? &event : nullptr;
}

// A wait that also watches descriptors sleeps in poll() rather than on the
// condition: it counts itself here, under the lock, and every change to an
// event while it is counted wakes it through WakeDescriptor (an eventfd,
// made on first use).
int PollWaiters = 0;
int WakeDescriptor = -1;

// After a change made under the lock: wakes the waiters in poll().
void wakePollWaiters(bool wanted) {
    if (wanted) {
        const std::uint64_t one = 1;
        // The counter cannot overflow in practice; a failed write leaves the
        // descriptor readable anyway.
        [[maybe_unused]] const ssize_t written = write(WakeDescriptor, &one, sizeof one);
    }
}

// The outcome of looking at the events once, under the lock.
constexpr DWORD StillWaiting = 0xFFFFFFFE;

DWORD checkEvents(DWORD count, const HANDLE* handles, BOOL waitAll) {
    std::array<EventObject*, MAXIMUM_WAIT_OBJECTS> events{};
    for (DWORD i = 0; i < count; ++i) {
        events[i] = eventOf(handles[i]);
        if (events[i] == nullptr) {
            return WAIT_FAILED;
        }
    }
    if (!waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            if (events[i]->signalled) {
                if (!events[i]->manualReset) {
                    events[i]->signalled = false;
                }
                return WAIT_OBJECT_0 + i;
            }
        }
        return StillWaiting;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (!events[i]->signalled) {
            return StillWaiting;
        }
    }
    for (DWORD i = 0; i < count; ++i) {
        if (!events[i]->manualReset) {
            events[i]->signalled = false;
        }
    }
    return WAIT_OBJECT_0;
}

} // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCSTR name) {
    if (security != nullptr || name != nullptr) {
        return nullptr;
    }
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
    bool wakePoll = false;
    {
        const std::lock_guard lock(EventLock);
        EventObject* event = eventOf(handle);
        if (event == nullptr) {
            return FALSE;
        }
        event->signalled = true;
        wakePoll = PollWaiters > 0;
    }
    EventChanged.notify_all();
    wakePollWaiters(wakePoll);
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
    bool wakePoll = false;
    {
        const std::lock_guard lock(EventLock);
        EventObject* event = eventOf(handle);
        if (event == nullptr) {
            return FALSE;
        }
        *event = EventObject{};
        wakePoll = PollWaiters > 0;
    }
    // A thread still waiting on it finds it gone and fails its wait.
    EventChanged.notify_all();
    wakePollWaiters(wakePoll);
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        return WAIT_FAILED;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(EventLock);
    for (;;) {
        const DWORD result = checkEvents(count, handles, waitAll);
        if (result != StillWaiting) {
            return result;
        }
        if (milliseconds == INFINITE) {
            EventChanged.wait(lock);
        } else if (EventChanged.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: an event signalled right at the deadline still counts.
            const DWORD last = checkEvents(count, handles, waitAll);
            return last == StillWaiting ? WAIT_TIMEOUT : last;
        }
    }
}

DWORD waitForEventsOrInput(DWORD count, const HANDLE* handles, const int* descriptors,
                           int descriptorCount, DWORD milliseconds) {
    constexpr int MostDescriptors = 4;
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || descriptorCount < 0 ||
        descriptorCount > MostDescriptors || (descriptorCount > 0 && descriptors == nullptr)) {
        return WAIT_FAILED;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::array<pollfd, 1 + MostDescriptors> watched{};
    for (int i = 0; i < descriptorCount; ++i) {
        watched[static_cast<std::size_t>(i) + 1] = pollfd{descriptors[i], POLLIN, 0};
    }
    for (;;) {
        {
            const std::lock_guard lock(EventLock);
            const DWORD result = checkEvents(count, handles, FALSE);
            if (result != StillWaiting) {
                return result;
            }
            if (WakeDescriptor < 0) {
                WakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                if (WakeDescriptor < 0) {
                    return WAIT_FAILED;
                }
            }
            // Counted before the lock is let go: a change after the look
            // above writes the wake-up, and poll() sees it.
            ++PollWaiters;
        }
        watched[0] = pollfd{WakeDescriptor, POLLIN, 0};
        int timeout = -1;
        if (milliseconds != INFINITE) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        const int ready = poll(watched.data(), static_cast<nfds_t>(1 + descriptorCount), timeout);
        const int pollError = errno;
        {
            const std::lock_guard lock(EventLock);
            --PollWaiters;
        }
        if (ready < 0 && pollError != EINTR) {
            return WAIT_FAILED;
        }
        if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
            std::uint64_t wakeUps = 0;
            [[maybe_unused]] const ssize_t drained = read(WakeDescriptor, &wakeUps, sizeof wakeUps);
        }
        bool input = false;
        for (int i = 1; ready > 0 && i <= descriptorCount; ++i) {
            input = input || (watched[static_cast<std::size_t>(i)].revents &
                              (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        }
        if (input || (ready == 0 && timeout >= 0)) {
            // The events first: one signalled by now is the result.
            const std::lock_guard lock(EventLock);
            const DWORD result = checkEvents(count, handles, FALSE);
            if (result != StillWaiting) {
                return result;
            }
            return input ? WAIT_OBJECT_0 + count : WAIT_TIMEOUT;
        }
        // A wake-up (an event changed, perhaps not one of ours) or a signal:
        // look again.
    }
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
