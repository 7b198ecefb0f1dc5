/*
 * Turns a track's stereo frames into its stored form. Each frame's two 12-bit values are packed
 * into three bytes and placed after a lead-in, our header and a "DATA" tag, then padded with
 * silence to whole blocks. Each block is then compressed with a codec picked by where the grid of
 * triples falls in it. encodeTrack checks the lead-in and the block count, buildStream lays out
 * the raw stream, and encodeStream writes the "COMP" header, one table entry per block and the
 * stored blocks after the table. blocksForFrames and streamDataStart give the sizes buildStream
 * produces, so a track can be sized before it is built.
 */
#include "tools/encoder/track_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/encoder/block_encode.h"

namespace {

constexpr std::int32_t HeaderBytes = 16;
constexpr std::int32_t EntryBytes = 16;

// Writes value as four big-endian bytes at to[at] to to[at + 3]; the caller keeps at + 4 within
// Size.
template <std::size_t Size>
void putBigEndian(std::array<std::uint8_t, Size>& to, std::size_t at, std::uint32_t value) {
    to[at] = static_cast<std::uint8_t>(value >> 24);
    to[at + 1] = static_cast<std::uint8_t>(value >> 16);
    to[at + 2] = static_cast<std::uint8_t>(value >> 8);
    to[at + 3] = static_cast<std::uint8_t>(value);
}

// Packs two 12-bit values into three bytes: the low byte of left, then the high nibble of right
// above the high nibble of left, then the low byte of right. Left 0x123 and right 0xABC give 0x23,
// 0xA1, 0xBC.
void appendTriple(std::vector<std::uint8_t>& out, StereoValue v) {
    out.push_back(static_cast<std::uint8_t>(v.left & 0xFF));
    out.push_back(static_cast<std::uint8_t>(((v.right >> 4) & 0xF0) | ((v.left >> 8) & 0x0F)));
    out.push_back(static_cast<std::uint8_t>(v.right & 0xFF));
}

} // namespace

// Maps -1 to 1 onto 0 to 4095 with 2048 as zero: 0.5 gives 1024 + 2048 = 3072, and 1.0 gives 4096,
// clamped to 4095.
std::uint16_t quantiseSample(float sample) {
    const long v = std::lround(static_cast<double>(sample) * 2048.0) + 2048;
    return static_cast<std::uint16_t>(std::clamp(v, 0L, 4095L));
}

// The first triple lies after the lead-in and the 8-byte tag, but never past the first block.
std::int32_t streamDataStart(std::int32_t leadIn) {
    return std::min(leadIn + 8, BlockBytes);
}

// Unless the track ends at its last sample, frames are rounded up to a multiple of FramesPerBatch,
// and the extra frames are filled with silence.
std::int64_t paddedFrames(std::int64_t frames, TrackEnd end) {
    if (end == TrackEnd::LastSample) {
        return frames;
    }
    return (frames + FramesPerBatch - 1) / FramesPerBatch * FramesPerBatch;
}

// The data start plus three bytes per padded frame, rounded up to whole blocks; an empty track
// still takes one block.
std::int64_t blocksForFrames(std::int64_t frames, std::int32_t leadIn, TrackEnd end) {
    const std::int64_t last = streamDataStart(leadIn) + 3 * paddedFrames(frames, end);
    return std::max<std::int64_t>(1, (last + BlockBytes - 1) / BlockBytes);
}

// This is the lead-in that makes the data end exactly on a block boundary. With B standing for
// BlockBytes and 3 * frames + 8 <= B, one block is used and the lead-in is B - 3 * frames - 8. The
// start is capped at B, so the data never begins past the first block.
std::int32_t exactLeadIn(std::int64_t frames) {
    // The tag and its byte count take 8 bytes of the first block at least.
    const std::int64_t bytes = 3 * frames;
    const std::int64_t blocks = (bytes + 8 + BlockBytes - 1) / BlockBytes;
    const std::int64_t start = blocks * BlockBytes - bytes;
    return static_cast<std::int32_t>(std::min<std::int64_t>(start, BlockBytes) - 8);
}

std::vector<std::uint8_t> buildStream(std::span<const StereoValue> frames, std::int32_t leadIn,
                                      TrackEnd end) {
    const std::int64_t padded = paddedFrames(static_cast<std::int64_t>(frames.size()), end);
    const std::int32_t start = streamDataStart(leadIn);
    // Sized for the lead-in and the tag. It is resized to start below, which cuts it to one block
    // when leadIn + 8 passes BlockBytes.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(leadIn) + 8, 0);

    // Our own header, cut short when the lead-in is shorter; the rest of the
    // lead-in stays zero, so "DATA" first appears where we put it.
    std::array<std::uint8_t, HeaderBytes> header{'Z', 'E', 'L', 'V', 'O', 'R', 'P', 'K'};
    putBigEndian(header, 8, static_cast<std::uint32_t>(frames.size()));
    header[12] = static_cast<std::uint8_t>(SampleRate >> 8);
    header[13] = static_cast<std::uint8_t>(SampleRate & 0xFF);
    header[14] = 2;  // channels
    header[15] = 12; // bits per value
    std::memcpy(out.data(), header.data(), static_cast<std::size_t>(std::min(leadIn, HeaderBytes)));
    std::array<std::uint8_t, 8> tag{'D', 'A', 'T', 'A'};
    // The tag counts the bytes of the padded frames, not only of the frames given.
    putBigEndian(tag, 4, static_cast<std::uint32_t>(3 * padded));
    std::copy(tag.begin(), tag.end(), out.begin() + leadIn);
    out.resize(static_cast<std::size_t>(start));

    out.reserve(static_cast<std::size_t>(
        blocksForFrames(static_cast<std::int64_t>(frames.size()), leadIn, end) * BlockBytes));
    for (const StereoValue v : frames) {
        appendTriple(out, v);
    }
    const StereoValue silence{SilenceValue, SilenceValue};
    for (std::int64_t i = static_cast<std::int64_t>(frames.size()); i < padded; ++i) {
        appendTriple(out, silence);
    }
    // Fill the last block with silent triples that continue the grid; the
    // bytes of a triple cut by the block's end are never played.
    const std::size_t blocks = std::max<std::size_t>(1, (out.size() + BlockBytes - 1) / BlockBytes);
    while (out.size() < blocks * BlockBytes) {
        appendTriple(out, silence);
    }
    out.resize(blocks * BlockBytes);
    return out;
}

EncodedTrack encodeStream(std::span<const std::uint8_t> stream, std::int32_t dataStart) {
    // A tail shorter than a block would be left out; buildStream only gives whole blocks.
    const std::int32_t count = static_cast<std::int32_t>(stream.size() / BlockBytes);
    std::array<std::uint8_t, HeaderBytes> header{'C', 'O', 'M', 'P'};
    putBigEndian(header, 4, static_cast<std::uint32_t>(count));
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    // The table is laid down zeroed here and each entry is filled in as its block is stored, so
    // the stored blocks follow the table in block order.
    bytes.resize(static_cast<std::size_t>(HeaderBytes + EntryBytes * count), 0);

    StreamBlock block{};
    for (std::int32_t k = 0; k < count; ++k) {
        std::memcpy(block.data(), &stream[static_cast<std::size_t>(k) * BlockBytes], BlockBytes);
        // Block k starts at byte 8192k = 2k (mod 3) of the stream, so the
        // grid of triples meets it one byte later than the block before.
        std::int32_t codec = codecForPhase((dataStart + k) % 3);
        std::vector<std::uint8_t> stored = encodeBlock(codec, block);
        if (stored.size() >= block.size()) {
            // Noise-like audio: store the block as it is.
            codec = 0;
            stored.assign(block.begin(), block.end());
        }
        std::array<std::uint8_t, EntryBytes> entry{};
        // Each entry holds the offset of the stored block from the track's first byte, its stored
        // size and its codec; its last four bytes stay zero.
        putBigEndian(entry, 0, static_cast<std::uint32_t>(bytes.size()));
        putBigEndian(entry, 4, static_cast<std::uint32_t>(stored.size()));
        putBigEndian(entry, 8, static_cast<std::uint32_t>(codec));
        std::copy(entry.begin(), entry.end(), bytes.begin() + HeaderBytes + EntryBytes * k);
        bytes.insert(bytes.end(), stored.begin(), stored.end());
    }
    return EncodedTrack{std::move(bytes), static_cast<std::int64_t>(count) * BlockBytes, count};
}

bool encodeTrack(std::span<const StereoValue> frames, std::int32_t leadIn, EncodedTrack& track,
                 std::string& error, TrackEnd end) {
    // Both checks come before any building, so track is left untouched when false is returned.
    if (leadIn < 0 || leadIn > MaxLeadIn) {
        error = "the lead-in must be 0 to " + std::to_string(MaxLeadIn) + " bytes";
        return false;
    }
    const std::int64_t blocks =
        blocksForFrames(static_cast<std::int64_t>(frames.size()), leadIn, end);
    if (blocks > MaxTrackBlocks) {
        // Whole seconds, truncated, for the message only.
        const double seconds = static_cast<double>(frames.size()) / SampleRate;
        error = "the audio lasts " + std::to_string(static_cast<long>(seconds)) + " s and needs " +
                std::to_string(blocks) + " blocks; a track holds at most " +
                std::to_string(MaxTrackBlocks) + " blocks (about 8 min 27 s)";
        return false;
    }
    const std::vector<std::uint8_t> stream = buildStream(frames, leadIn, end);
    track = encodeStream(stream, streamDataStart(leadIn));
    return true;
}
