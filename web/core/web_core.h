#pragma once
// What the page's core keeps between the worker's calls: one bundle open at
// a time, the reader streaming it and the loudness measured so far. The
// worker is the only thread that calls in.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/stream_reader.h"
#include "tools/common/loudness.h"
#include "tools/common/track_survey.h"

struct WebCore {
    OpenBundle bundle;
    std::unique_ptr<StreamReader> reader = std::make_unique<StreamReader>();
    std::string text;       // what the last call returning text returned
    std::int64_t length{0}; // frames of the track last opened
    // Loudness, measured track by track through a reader of its own while
    // the other streams: each track's meter (kept for the album's
    // loudness, gated over all of them) and what it measured.
    std::unique_ptr<StreamReader> measuring = std::make_unique<StreamReader>();
    std::vector<LoudnessMeter> meters;
    std::vector<Loudness> loudness;
    std::vector<bool> measured;
};

WebCore& webCore();

// The loudness of track number, or of the album (number -1, into album)
// once every track has been measured; nullptr while it is not known.
const Loudness* knownLoudness(WebCore& web, int number, Loudness& album);
