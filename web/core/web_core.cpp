// The decoder as the page's worker calls it. The worker mounts the files the
// user picked (a bundle, a CD image, a cue sheet with its data files, a
// folder) in the module's file system, read in place in slices through
// File.slice, and the bundle is opened there as the native programs open
// it: the same lookup in folders, images and cue sheets, the same track
// survey and stream reader.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bundle/catalogue.h"
#include "media/bundle_source.h"
#include "stream/stream_reader.h"
#include "tools/common/bundle_identity.h"
#include "tools/common/track_survey.h"

namespace {

// One bundle open at a time, one reader streaming it; the worker is the
// only thread that calls in.
struct WebCore {
    OpenBundle bundle;
    std::unique_ptr<StreamReader> reader = std::make_unique<StreamReader>();
    std::string text;       // what the last call returning text returned
    std::int64_t length{0}; // frames of the track last opened
};

WebCore& core() {
    static WebCore instance;
    return instance;
}

} // namespace

extern "C" {

// Opens the bundle that path names (a bundle file, a folder holding it, a CD
// image or a cue sheet) as the native programs do, closing the one before.
// Returns the number of tracks the catalogue lists, or -1 when no bundle
// can be opened there (webProblem tells why).
EMSCRIPTEN_KEEPALIVE int webOpen(const char* path) {
    WebCore& web = core();
    closeBundle(web.bundle);
    web.bundle = {};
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
    closeBundle(core().bundle);
}

// The bundle's identity, as zelvor-play keeps its saved position under.
EMSCRIPTEN_KEEPALIVE const char* webIdentity() {
    WebCore& web = core();
    web.text = bundleIdentityOf(web.bundle.bytes);
    return web.text.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* webTitle(int number) {
    return rowForNumber(number).title;
}

// Opens track number and begins its stream at frame; returns its RowState
// (0: ready to stream).
EMSCRIPTEN_KEEPALIVE int webStart(int number, double frame) {
    WebCore& web = core();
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
    return static_cast<double>(core().length);
}

// Why the last bundle or track opened cannot be read ("" when it can).
EMSCRIPTEN_KEEPALIVE const char* webProblem() {
    return core().text.c_str();
}

// The next batch of the stream: returns its sample count (left and right
// interleaved at webSamples()), fewer than a full batch at the track's end.
EMSCRIPTEN_KEEPALIVE int webFill() {
    return fillBatch(*core().reader);
}

EMSCRIPTEN_KEEPALIVE const std::int16_t* webSamples() {
    return core().reader->SampleBuffer.data();
}

// Blocks of the stream so far that came out damaged or cut short.
EMSCRIPTEN_KEEPALIVE int webNotedBlocks() {
    return core().reader->notedBlocks;
}
}
