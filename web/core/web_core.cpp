// The decoder as the page's worker calls it: the picked file read through a
// ByteSource whose reads the worker answers synchronously from File.slice,
// the catalogue's tracks opened and streamed by the same track survey and
// stream reader the native programs use.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bundle/catalogue.h"
#include "media/bundle_source.h"
#include "stream/stream_reader.h"
#include "tools/common/bundle_identity.h"
#include "tools/common/track_survey.h"

// The worker's readSlice(position, size) gives an ArrayBuffer of the file's
// bytes there (fewer at its end, none on a failure).
EM_JS(int, readFileSlice, (double position, std::uint8_t* buffer, int size), {
    const bytes = Module.readSlice(position, size);
    HEAPU8.set(new Uint8Array(bytes), buffer);
    return bytes.byteLength;
});

namespace {

std::size_t readPickedFile(const ByteSource& /*source*/, std::int64_t position,
                           std::uint8_t* buffer, std::size_t size) {
    const int got = readFileSlice(static_cast<double>(position), buffer, static_cast<int>(size));
    return got < 0 ? 0 : static_cast<std::size_t>(got);
}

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

// Takes the picked file of size bytes as the bundle; returns the number of
// tracks the catalogue lists.
EMSCRIPTEN_KEEPALIVE int webOpen(double size) {
    WebCore& web = core();
    web.bundle.file = nullptr;
    web.bundle.size = static_cast<std::int64_t>(size);
    web.bundle.bytes = {.readAt = readPickedFile, .context = nullptr, .size = web.bundle.size};
    return visibleCount();
}

// The bundle inside a picked folder, which the worker lays out in the
// module's file system as empty files of the same names: found by the same
// rules as the native programs follow; "" when the folder holds none.
EMSCRIPTEN_KEEPALIVE const char* webBundleInFolder(const char* folder) {
    WebCore& web = core();
    web.text = utf8Of(bundleInFolder(pathOf(folder)));
    return web.text.c_str();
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

// Why the last track opened cannot be streamed ("" when it can).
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
