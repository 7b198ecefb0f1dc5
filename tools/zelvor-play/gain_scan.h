#pragma once
// The loudness of a whole bundle, measured on a thread of the player's own
// while it plays. The thread opens the bundle and decodes through a reader
// of its own, and runs at nice 19, so that it takes little more than the
// time the player and everything else leave over.
//
// It hands each figure over as it is known, through a queue and a
// descriptor the player's loop waits on. The player never waits on the
// thread while playing: taking the figures gives up at once when the thread
// holds the queue (it wakes the descriptor again when it lets go), and only
// stopping, when playing is over, waits for the thread to end.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/loudness.h"

// The thread's name.
inline constexpr const char* GainScanThreadName = "gain scan";

// A track's loudness, by its visible number, or the whole bundle's (album).
struct GainFigure {
    bool album = false;
    std::int32_t number = 0;
    Loudness loudness;
};

struct GainScan {
    std::thread thread;
    // Set to end the thread; it looks between batches of samples.
    std::atomic<bool> stop{false};
    // An eventfd, readable when figures have arrived; -1 without a thread.
    int wake = -1;
    std::mutex lock;
    // Under lock: figures not yet taken, and whether the thread has handed
    // all it will (every figure, or none when the bundle did not open).
    std::vector<GainFigure> figures;
    bool finished = false;
    // The thread's, by visible number, while it runs. Those of a scan that
    // was stopped are freed by stopGainScan once the thread has ended, so
    // that the thread, which may wait long for a busy core, has as little
    // left to do as can be.
    std::vector<LoudnessMeter> meters;
};

// Begins measuring in scan (which has no thread): the tracks numbered in
// first, in that order, then the rest of the bundle's by number, each once,
// then the album. False when no thread could be begun.
bool startGainScan(GainScan& scan, const std::string& bundle,
                   const std::vector<std::int32_t>& first);
// Adds the figures that arrived to figures, in the order they were
// measured. True once the last the thread will hand has been taken.
bool takeGainFigures(GainScan& scan, std::vector<GainFigure>& figures);
// Ends the thread after the batch it is measuring and waits for it (nothing
// when there is none); the figures not yet taken are dropped. The scan can
// be begun again.
void stopGainScan(GainScan& scan);
