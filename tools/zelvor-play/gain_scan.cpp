#include "tools/zelvor-play/gain_scan.h"

#include <csignal>
#include <exception>
#include <memory>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "stream/stream_reader.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-play/pcm_output.h"

namespace {

// Nice 19, the thread's own on Linux (the player's thread keeps its
// priority). Not SCHED_IDLE, lower still: a thread of that class that a
// busy core has put aside waits up to a second and more for its turn, and
// the player, which waits for the thread when it quits, would wait with it.
void yieldToEverything() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

// A figure (none: the end) into the queue, then the descriptor woken: the
// wake comes after every time the thread holds the lock, which is what lets
// the player give up on a lock it finds held.
void hand(GainScan& scan, const GainFigure* figure) {
    {
        const std::lock_guard<std::mutex> held(scan.lock);
        if (figure != nullptr) {
            // Room was made for every figure at the start: nothing is
            // allocated while the lock is held.
            scan.figures.push_back(*figure);
        } else {
            scan.finished = true;
        }
    }
    const std::uint64_t one = 1;
    // An eventfd refuses a write only when its count nears 2^64.
    const ssize_t written = write(scan.wake, &one, sizeof one);
    static_cast<void>(written);
}

void measureAll(GainScan& scan, const OpenBundle& opened,
                const std::vector<std::int32_t>& numbers) {
    const auto reader = std::make_unique<StreamReader>();
    std::vector<LoudnessMeter>& meters = scan.meters;
    std::vector<bool> done(meters.size(), false);
    for (const std::int32_t number : numbers) {
        const auto at = static_cast<std::size_t>(number);
        if (scan.stop) {
            break;
        }
        if (number < 0 || at >= meters.size() || done[at]) {
            continue;
        }
        done[at] = true;
        const GainFigure figure{false, number,
                                measureRow(*reader, opened, rowOfNumber(number),
                                           static_cast<std::int32_t>(SampleRate), meters[at],
                                           &scan.stop)};
        // A track cut short by the stop is not its figure.
        if (scan.stop) {
            break;
        }
        hand(scan, &figure);
    }
    if (!scan.stop) {
        const GainFigure album{true, 0, albumLoudness(meters)};
        hand(scan, &album);
        for (LoudnessMeter& meter : meters) {
            stopMeter(meter);
        }
    }
}

void scanThread(GainScan& scan, const std::string& bundle,
                const std::vector<std::int32_t>& numbers) {
    // As top -H and /proc show it.
    pthread_setname_np(pthread_self(), GainScanThreadName);
    yieldToEverything();
    std::string error;
    OpenBundle opened;
    if (openBundle(opened, bundle, error)) {
        try {
            measureAll(scan, opened, numbers);
        } catch (const std::exception&) {
            // Out of memory for the reader: the tracks play without gain,
            // as they would with a bundle that does not open.
        }
        closeBundle(opened);
    }
    hand(scan, nullptr);
}

} // namespace

bool startGainScan(GainScan& scan, const std::string& bundle,
                   const std::vector<std::int32_t>& first) {
    if (scan.thread.joinable()) {
        return false;
    }
    scan.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (scan.wake < 0) {
        return false;
    }
    scan.stop = false;
    scan.finished = false;
    scan.figures.clear();
    scan.figures.reserve(static_cast<std::size_t>(visibleCount()) + 1);
    scan.meters.assign(static_cast<std::size_t>(visibleCount()), LoudnessMeter{});
    std::vector<std::int32_t> numbers = first;
    for (std::int32_t number = 0; number < visibleCount(); ++number) {
        numbers.push_back(number);
    }
    // The thread takes no signal: the player's loop hears them through a
    // descriptor, and one that the thread took would end the player without
    // its terminal and its position put right.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        scan.thread = std::thread(scanThread, std::ref(scan), bundle, std::move(numbers));
    } catch (const std::exception&) {
        // No thread: the tracks play without gain.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!scan.thread.joinable()) {
        close(scan.wake);
        scan.wake = -1;
        return false;
    }
    return true;
}

bool takeGainFigures(GainScan& scan, std::vector<GainFigure>& figures) {
    if (scan.wake < 0) {
        return false;
    }
    // Emptied before the queue is looked at: a figure handed from now on
    // wakes the loop again.
    std::uint64_t count = 0;
    const ssize_t got = read(scan.wake, &count, sizeof count);
    static_cast<void>(got);
    const std::unique_lock<std::mutex> held(scan.lock, std::try_to_lock);
    if (!held.owns_lock()) {
        // The thread is handing a figure; its wake follows.
        return false;
    }
    figures.insert(figures.end(), scan.figures.begin(), scan.figures.end());
    scan.figures.clear();
    return scan.finished;
}

void stopGainScan(GainScan& scan) {
    if (scan.thread.joinable()) {
        scan.stop = true;
        scan.thread.join();
    }
    if (scan.wake >= 0) {
        close(scan.wake);
        scan.wake = -1;
    }
    for (LoudnessMeter& meter : scan.meters) {
        stopMeter(meter);
    }
    scan.figures.clear();
    scan.finished = false;
    scan.stop = false;
}
