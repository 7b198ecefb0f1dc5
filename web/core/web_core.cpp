// The decoder as the page's worker calls it. The worker mounts the files the
// user picked (a bundle, a CD image, a cue sheet with its data files, a
// folder) in the module's file system, read in place in slices through
// File.slice, and the bundle is opened there as the native programs open
// it: the same lookup in folders, images and cue sheets, the same track
// survey and stream reader.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "web/core/web_core.h"

#include "audio/audio_format.h"
#include "bundle/catalogue.h"
#include "media/bundle_source.h"
#include "stream/stream_reader.h"
#include "tools/common/bundle_identity.h"
#include "tools/common/loudness.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-export/gain_text.h"

namespace {

void forgetLoudness(WebCore& web) {
    for (LoudnessMeter& meter : web.meters) {
        stopMeter(meter);
    }
    web.meters.assign(static_cast<std::size_t>(visibleCount()), {});
    web.loudness.assign(web.meters.size(), {});
    web.measured.assign(web.meters.size(), false);
}

} // namespace

const Loudness* knownLoudness(WebCore& web, int number, Loudness& album) {
    if (number >= 0) {
        const auto at = static_cast<std::size_t>(number);
        return at < web.measured.size() && web.measured[at] ? &web.loudness[at] : nullptr;
    }
    if (web.measured.empty() ||
        !std::all_of(web.measured.begin(), web.measured.end(), [](bool done) { return done; })) {
        return nullptr;
    }
    album = albumLoudness(web.meters);
    return &album;
}

WebCore& webCore() {
    static WebCore instance;
    return instance;
}

extern "C" {

// Opens the bundle that path names (a bundle file, a folder holding it, a CD
// image or a cue sheet) as the native programs do, closing the one before.
// Returns the number of tracks the catalogue lists, or -1 when no bundle
// can be opened there (webProblem tells why).
EMSCRIPTEN_KEEPALIVE int webOpen(const char* path) {
    WebCore& web = webCore();
    closeBundle(web.bundle);
    web.bundle = {};
    forgetLoudness(web);
    const BundleSource source = openBundleSource(path);
    if (source.file == nullptr) {
        web.text = bundleSourceMessage(source);
        return -1;
    }
    web.bundle.file = source.file;
    web.bundle.size = source.size;
    web.bundle.bytes = bundleBytes(source);
    web.text = "";
    return visibleCount();
}

// Closes the bundle, so that the files it was read from may go.
EMSCRIPTEN_KEEPALIVE void webClose() {
    closeBundle(webCore().bundle);
}

// The bundle's identity, as zelvor-play keeps its saved position under.
EMSCRIPTEN_KEEPALIVE const char* webIdentity() {
    WebCore& web = webCore();
    web.text = bundleIdentityOf(web.bundle.bytes);
    return web.text.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* webTitle(int number) {
    return rowForNumber(number).title;
}

// Opens track number and begins its stream at frame; returns its RowState
// (0: ready to stream).
EMSCRIPTEN_KEEPALIVE int webStart(int number, double frame) {
    WebCore& web = webCore();
    const RowOpening opening = openRow(*web.reader, web.bundle, rowOfNumber(number));
    web.text = opening.state == RowState::Ready ? "" : openingProblem(opening);
    web.length = opening.samples / 2;
    if (opening.state == RowState::Ready && frame > 0) {
        seekStream(*web.reader, static_cast<std::int64_t>(frame));
    }
    return static_cast<int>(opening.state);
}

// The length in frames of the track last opened, counted by webStart from
// the track's start whatever frame it began at; 0 when it cannot be
// streamed.
EMSCRIPTEN_KEEPALIVE double webLength() {
    return static_cast<double>(webCore().length);
}

// Why the last bundle or track opened cannot be read ("" when it can).
EMSCRIPTEN_KEEPALIVE const char* webProblem() {
    return webCore().text.c_str();
}

// The next batch of the stream: returns its sample count (left and right
// interleaved at webSamples()), fewer than a full batch at the track's end.
EMSCRIPTEN_KEEPALIVE int webFill() {
    return fillBatch(*webCore().reader);
}

EMSCRIPTEN_KEEPALIVE const std::int16_t* webSamples() {
    return webCore().reader->SampleBuffer.data();
}

// Measures track number's loudness as zelvor-export does (its samples, the
// final partial batch included); a track that cannot be opened counts as
// measured, with nothing to measure, as zelvor-export leaves it out of the
// album.
EMSCRIPTEN_KEEPALIVE void webMeasure(int number) {
    WebCore& web = webCore();
    const auto at = static_cast<std::size_t>(number);
    if (at >= web.measured.size()) {
        return;
    }
    web.loudness[at] =
        measureRow(*web.measuring, web.bundle, rowOfNumber(number), SampleRate, web.meters[at]);
    web.measured[at] = true;
}

// The ReplayGain 2.0 gain of track number or of the album (-1), as
// zelvor-export writes it in its tags ("-3.21 dB"); "" while not measured
// (or silent).
EMSCRIPTEN_KEEPALIVE const char* webGainText(int number) {
    WebCore& web = webCore();
    Loudness album;
    const Loudness* const loudness = knownLoudness(web, number, album);
    web.text = loudness != nullptr && loudness->measured
                   ? gainText(gainTo(ReplayGainReference, *loudness))
                   : "";
    return web.text.c_str();
}

// The gain in dB that playing applies to track number or to the album (-1),
// as zelvor-play does: the ReplayGain gain, never louder than full scale
// allows at the peak; 0 for silence; NaN while not measured.
EMSCRIPTEN_KEEPALIVE double webPlayGain(int number) {
    WebCore& web = webCore();
    Loudness album;
    const Loudness* const loudness = knownLoudness(web, number, album);
    if (loudness == nullptr) {
        return std::nan("");
    }
    double decibels = loudness->measured ? gainTo(ReplayGainReference, *loudness) : 0.0;
    if (loudness->peak > 0) {
        decibels = std::min(decibels, -20.0 * std::log10(loudness->peak));
    }
    return decibels;
}

// Blocks of the stream so far that came out damaged or cut short.
EMSCRIPTEN_KEEPALIVE int webNotedBlocks() {
    return webCore().reader->notedBlocks;
}
}
