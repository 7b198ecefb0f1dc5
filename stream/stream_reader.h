#pragma once
// Finds the sample data in a track's stream and turns it into 16-bit stereo.
#include <array>
#include <cstdint>

#include "bundle/fetch_block.h"
#include "bundle/track.h"
#include "codec/decoders.h"

// The current block of the packed stream is followed by a tail that stays
// zero.
inline constexpr std::int32_t StreamTailSize = 4;

// One batch: left and right samples interleaved, 4096 frames.
inline constexpr std::int32_t SampleBatchSize = 8192;
inline constexpr std::uint32_t SampleBatchBytes = SampleBatchSize * sizeof(std::int16_t);

enum class StreamStart {
    Ready,     // the stream starts 8 bytes after the "DATA" tag
    NoBlocks,  // the track has no block at all
    NoDataTag, // the first block holds no "DATA" tag
    BundleCut, // the bundle ends inside the first block
};

// Everything one track's stream is decoded with: the track and its block
// table, the block decoder, the current block and the batch of samples. Its
// owner holds it for as long as it streams (the classic player one for its
// run); streams on several threads each have their own. Value-initialised,
// its buffers start zero.
struct StreamReader {
    BundleTrack track;
    BlockDecoder decoder;
    std::array<std::uint8_t, StreamBlockSize + StreamTailSize> StreamBuffer;
    std::array<std::int16_t, SampleBatchSize> SampleBuffer;
    // Samples in SampleBuffer so far, always even.
    std::int32_t SampleCount;
    // The block inside which the bundle ended and with it the stream (its
    // index, as the progress text counts), or -1 while the stream is whole.
    std::int32_t bundleEndBlock;
    // What the stream's fetches found since beginStream: the note of the
    // last block fetched, and how many blocks needed any note.
    BlockFetchNote lastNote;
    std::int32_t notedBlocks;
    // Next byte to take from StreamBuffer; StreamBlockSize or more: block
    // used up.
    std::int32_t position;
    bool ended;
    // Bytes the last fetch delivered to StreamBuffer.
    std::int32_t lastDelivered;
    // Where the samples begin in the first block (8 bytes after the tag).
    std::int32_t startByte;
};

// Fetches the first block and finds where the samples begin. Like fillBatch,
// it prints nothing.
StreamStart beginStream(StreamReader& reader);

// Fills SampleBuffer with the next batch, starting from an empty one, and
// returns SampleCount: SampleBatchSize for a full batch, fewer once the track's
// blocks are exhausted or the bundle ends inside one (those are the data's
// last samples).
std::int32_t fillBatch(StreamReader& reader);

// The samples the rest of the stream holds up to block endBlock (not
// included; track.blocks.count for the whole track), counted from the current
// position without decoding: every block still to come supplies
// StreamBlockSize bytes, and an incomplete last triple yields nothing. Right
// after beginStream it is the whole track, the final partial batch included.
std::int64_t samplesRemaining(const StreamReader& reader, std::int32_t endBlock);

// Moves the begun stream to frame (counted from its first frame), so that
// fillBatch goes on with exactly the samples streaming from the start would
// give there; past the last block the stream has ended.
void seekStream(StreamReader& reader, std::int64_t frame);

// Plays the open track to its end, or until a key is pressed, showing the
// progress text of each block fetched; a track that cannot be played ends the
// program with its message. When the bundle ends
// inside a later block, the blocks before it play and bundleEndBlock tells
// the driver where.
void playStream(StreamReader& reader);
// The line that tells where the bundle ended (bundleEndBlock).
void printBundleEnd(const StreamReader& reader);
