// Playing the stream: its own file, so that tools which only read batches
// link no audio output.
#include <cstdio>
#include <cstdlib>

#include "audio/wave_ring.h"
#include "platform/console.h"
#include "platform/console_keys.h"
#include "stream/stream_reader.h"

void printBundleEnd(const StreamReader& reader) {
    printMessage("The bundle ends inside block %d of %d...\n", reader.bundleEndBlock,
                 reader.track.blocks.count);
}

namespace {

// The progress text of every block fetched since the table's index stood at
// firstIndex: each fetch shows its index, the one that finds no block left
// shows count/count.
void showProgressSince(const BlockTable& blocks, std::int32_t firstIndex) {
    for (std::int32_t index = firstIndex; index < blocks.nextIndex; ++index) {
        showBlockProgress(index, blocks.count);
    }
    // Before the wait for a free slot, and what the last submission printed.
    showConsoleOutput();
}

} // namespace

void playStream(StreamReader& reader) {
    const BlockTable& blocks = reader.track.blocks;
    std::int32_t shownIndex = blocks.nextIndex;
    const StreamStart start = beginStream(reader);
    showProgressSince(blocks, shownIndex);
    switch (start) {
    case StreamStart::NoBlocks:
        std::exit(1);
    case StreamStart::NoDataTag:
        printMessage("No DATA chunk found.\n");
        std::exit(1);
    case StreamStart::BundleCut:
        printMessage("\n");
        printBundleEnd(reader);
        std::exit(1);
    case StreamStart::Ready:
        break;
    }
    holdConsoleSignals();
    waveRingOpen();
    releaseConsoleSignals();
    // A partial batch at the end of the data is not played.
    for (;;) {
        shownIndex = blocks.nextIndex;
        const bool whole = fillBatch(reader) == SampleBatchSize;
        showProgressSince(blocks, shownIndex);
        if (!whole) {
            break;
        }
        waveRingSubmit(reader.SampleBuffer.data(), SampleBatchBytes);
        reader.SampleCount = 0;
        if (keyWaiting()) {
            while (keyWaiting()) {
                readKey();
            }
            waveRingStop();
            return;
        }
    }
}
