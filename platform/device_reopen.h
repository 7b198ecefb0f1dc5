#pragma once
// When a sound device that went away (a sound server that stopped or
// restarted) is looked for again, and when it is given up: every half second,
// for nine seconds. Long enough for a server to restart, short enough that a
// player waiting ten seconds for room sees the device given up rather than
// timing out.
#include <algorithm>
#include <chrono>

using DeviceClock = std::chrono::steady_clock;

inline constexpr auto ReopenEvery = std::chrono::milliseconds(500);
inline constexpr auto ReopenFor = std::chrono::seconds(9);

struct DeviceLoss {
    DeviceClock::time_point lostAt;
    DeviceClock::time_point lastTry; // the loss itself before the first try
};

inline DeviceLoss deviceLost(DeviceClock::time_point now) {
    return {now, now};
}

// Whether the device is to be tried again now.
inline bool reopenDue(const DeviceLoss& loss, DeviceClock::time_point now) {
    return now - loss.lastTry >= ReopenEvery;
}

// A try made at now: the next is due ReopenEvery later.
inline void reopenTried(DeviceLoss& loss, DeviceClock::time_point now) {
    loss.lastTry = now;
}

// Whether a try that failed at now was the last.
inline bool reopenGivenUp(const DeviceLoss& loss, DeviceClock::time_point now) {
    return now - loss.lostAt >= ReopenFor;
}

// How long until the next try is due; zero when it is due already.
inline DeviceClock::duration reopenWait(const DeviceLoss& loss, DeviceClock::time_point now) {
    return std::max(loss.lastTry + ReopenEvery - now, DeviceClock::duration::zero());
}
