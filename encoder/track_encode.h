#pragma once
// From 12-bit stereo values to a track: the packed stream with its own small
// header and the "DATA" tag, split into blocks, each block encoded with the
// codec that matches where the triples fall in it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bundle/bundle_format.h"

// One frame as the stream carries it: two 12-bit values, 2048 is silence.
struct StereoValue {
    std::uint16_t left;
    std::uint16_t right;
};

// The player hands the device 4096 frames at a time and drops a final
// partial batch, so the music is padded with silence to whole batches.
inline constexpr std::int32_t FramesPerBatch = 4096;

// How a track's stream ends. The stream always fills whole blocks, and the
// player plays whole batches only, leaving out a final partial one; readers
// that play everything (zelvor-play, zelvor-export) play that part too.
enum class TrackEnd : std::uint8_t {
    // Padded with silence to whole batches, so that the player plays all of
    // the music; the silent rest of the last block follows it.
    WholeBatches,
    // The lead-in is chosen so that the stream ends on the last frame (see
    // exactLeadIn); the player leaves out the final partial batch.
    LastSample,
};

// The bytes before the tag: the stream header "ZELVORPK", the frame count
// (big-endian), rate and format. 16 bytes put the first triple at byte 24,
// so block 0 is a codec 10 block.
inline constexpr std::int32_t HeaderLeadIn = 16;
// The tag must lie wholly in the first block.
inline constexpr std::int32_t MaxLeadIn = 8188;

// Nearest 12-bit value for a sample in [-1, 1) (full scale 32768), clamped.
std::uint16_t quantiseSample(float sample);

// Where the triples begin: 8 bytes after the tag, or at the start of the
// second block when that lies past the first (the player does not skip the
// overshoot).
std::int32_t streamDataStart(std::int32_t leadIn);
// Number of frames the stream carries: the input padded to whole batches,
// or the input alone for TrackEnd::LastSample.
std::int64_t paddedFrames(std::int64_t frames, TrackEnd end = TrackEnd::WholeBatches);
std::int64_t blocksForFrames(std::int64_t frames, std::int32_t leadIn,
                             TrackEnd end = TrackEnd::WholeBatches);
// The lead-in after which the triples of frames end exactly at the end of a
// block, so that the stream holds those frames and nothing after them. When
// the remainder would need the tag to start past byte 8184 the triples begin
// at the second block instead, and one or two silent frames end the stream.
std::int32_t exactLeadIn(std::int64_t frames);

// The packed stream, a whole number of 8192-byte blocks: lead-in, "DATA", the
// byte count of the triples (big-endian), the triples of the padded frames,
// then silent triples to the end of the last block (fewer than one batch, so
// the player stops at the end of the music).
std::vector<std::uint8_t> buildStream(std::span<const StereoValue> frames, std::int32_t leadIn,
                                      TrackEnd end = TrackEnd::WholeBatches);

struct EncodedTrack {
    std::vector<std::uint8_t> bytes; // header, block table, stored blocks
    std::int64_t rawStreamBytes;     // 8192 per block
    std::int32_t blockCount;
};

// Encodes a whole track. Fails (false, with a message) when the frames need
// more than 4096 blocks or leadIn is out of range.
bool encodeTrack(std::span<const StereoValue> frames, std::int32_t leadIn, EncodedTrack& track,
                 std::string& error, TrackEnd end = TrackEnd::WholeBatches);
// The same from a ready stream of whole blocks whose triples begin at byte
// dataStart (which sets the grid, and so the codec, of every block).
EncodedTrack encodeStream(std::span<const std::uint8_t> stream, std::int32_t dataStart);
