#include "encoder/track_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/block_encode.h"

namespace {

// Our own stream header before the tag: "ZELVORPK", the frame count, rate,
// channels and bits per value.
constexpr std::int32_t StreamHeaderBytes = 16;

void appendTriple(std::vector<std::uint8_t>& out, StereoValue v) {
    const auto triple = packTriple(v.left, v.right);
    out.insert(out.end(), triple.begin(), triple.end());
}

} // namespace

std::uint16_t quantiseSample(float sample) {
    const long v = std::lround(static_cast<double>(sample) * 2048.0) + 2048;
    return static_cast<std::uint16_t>(std::clamp(v, 0L, 4095L));
}

std::int32_t streamDataStart(std::int32_t leadIn) {
    return std::min(leadIn + 8, StreamBlockSize);
}

std::int64_t paddedFrames(std::int64_t frames, TrackEnd end) {
    if (end == TrackEnd::LastSample) {
        return frames;
    }
    return (frames + FramesPerBatch - 1) / FramesPerBatch * FramesPerBatch;
}

std::int64_t blocksForFrames(std::int64_t frames, std::int32_t leadIn, TrackEnd end) {
    const std::int64_t last = streamDataStart(leadIn) + 3 * paddedFrames(frames, end);
    return std::max<std::int64_t>(1, (last + StreamBlockSize - 1) / StreamBlockSize);
}

std::int32_t exactLeadIn(std::int64_t frames) {
    // The tag and its byte count take 8 bytes of the first block at least.
    const std::int64_t bytes = 3 * frames;
    const std::int64_t blocks = (bytes + 8 + StreamBlockSize - 1) / StreamBlockSize;
    const std::int64_t start = blocks * StreamBlockSize - bytes;
    return static_cast<std::int32_t>(std::min<std::int64_t>(start, StreamBlockSize) - 8);
}

std::vector<std::uint8_t> buildStream(std::span<const StereoValue> frames, std::int32_t leadIn,
                                      TrackEnd end) {
    const std::int64_t padded = paddedFrames(static_cast<std::int64_t>(frames.size()), end);
    const std::int32_t start = streamDataStart(leadIn);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(leadIn) + 8, 0);

    // Our own header, cut short when the lead-in is shorter; the rest of the
    // lead-in stays zero, so "DATA" first appears where we put it.
    std::array<std::uint8_t, StreamHeaderBytes> header{'Z', 'E', 'L', 'V', 'O', 'R', 'P', 'K'};
    writeBigEndian32(std::span(header).subspan<8, 4>(), static_cast<std::uint32_t>(frames.size()));
    header[12] = static_cast<std::uint8_t>(SampleRate >> 8);
    header[13] = static_cast<std::uint8_t>(SampleRate & 0xFF);
    header[14] = ChannelCount;
    header[15] = 12; // bits per value
    std::memcpy(out.data(), header.data(),
                static_cast<std::size_t>(std::min(leadIn, StreamHeaderBytes)));
    // The tag, then the byte count of the triples, which the player skips.
    std::array<std::uint8_t, DataTagSkip> tag{};
    std::copy(DataTag.begin(), DataTag.end(), tag.begin());
    writeBigEndian32(std::span(tag).subspan<4, 4>(), static_cast<std::uint32_t>(3 * padded));
    std::copy(tag.begin(), tag.end(), out.begin() + leadIn);
    out.resize(static_cast<std::size_t>(start));

    out.reserve(static_cast<std::size_t>(
        blocksForFrames(static_cast<std::int64_t>(frames.size()), leadIn, end) * StreamBlockSize));
    for (const StereoValue v : frames) {
        appendTriple(out, v);
    }
    const StereoValue silence{SilenceValue, SilenceValue};
    for (std::int64_t i = static_cast<std::int64_t>(frames.size()); i < padded; ++i) {
        appendTriple(out, silence);
    }
    // Fill the last block with silent triples that continue the grid; the
    // bytes of a triple cut by the block's end are never played.
    const std::size_t blocks =
        std::max<std::size_t>(1, (out.size() + StreamBlockSize - 1) / StreamBlockSize);
    while (out.size() < blocks * StreamBlockSize) {
        appendTriple(out, silence);
    }
    out.resize(blocks * StreamBlockSize);
    return out;
}

EncodedTrack encodeStream(std::span<const std::uint8_t> stream, std::int32_t dataStart) {
    const std::int32_t count = static_cast<std::int32_t>(stream.size() / StreamBlockSize);
    const auto header = trackHeaderBytes(static_cast<std::uint32_t>(count));
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.resize(TrackHeaderSize + BlockEntrySize * static_cast<std::size_t>(count), 0);

    StreamBlock block{};
    for (std::int32_t k = 0; k < count; ++k) {
        std::memcpy(block.data(), &stream[static_cast<std::size_t>(k) * StreamBlockSize],
                    StreamBlockSize);
        // Block k starts at byte 8192k = 2k (mod 3) of the stream, so the
        // grid of triples meets it one byte later than the block before.
        std::int32_t codec = codecForPhase((dataStart + k) % 3);
        std::vector<std::uint8_t> stored = encodeBlock(codec, block);
        if (stored.size() >= block.size()) {
            // Noise-like audio: store the block as it is.
            codec = CodecRaw;
            stored.assign(block.begin(), block.end());
        }
        const auto entry = blockEntryBytes({.offset = static_cast<std::uint32_t>(bytes.size()),
                                            .storedSize = static_cast<std::uint32_t>(stored.size()),
                                            .codec = static_cast<std::uint32_t>(codec)});
        std::copy(entry.begin(), entry.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(TrackHeaderSize +
                                                              BlockEntrySize * std::size_t(k)));
        bytes.insert(bytes.end(), stored.begin(), stored.end());
    }
    return EncodedTrack{std::move(bytes), static_cast<std::int64_t>(count) * StreamBlockSize,
                        count};
}

bool encodeTrack(std::span<const StereoValue> frames, std::int32_t leadIn, EncodedTrack& track,
                 std::string& error, TrackEnd end) {
    if (leadIn < 0 || leadIn > MaxLeadIn) {
        error = "the lead-in must be 0 to " + std::to_string(MaxLeadIn) + " bytes";
        return false;
    }
    const std::int64_t blocks =
        blocksForFrames(static_cast<std::int64_t>(frames.size()), leadIn, end);
    if (blocks > MaxBlocks) {
        const double seconds = static_cast<double>(frames.size()) / SampleRate;
        error = "the audio lasts " + std::to_string(static_cast<long>(seconds)) + " s and needs " +
                std::to_string(blocks) + " blocks; a track holds at most " +
                std::to_string(MaxBlocks) + " blocks (about 8 min 27 s)";
        return false;
    }
    const std::vector<std::uint8_t> stream = buildStream(frames, leadIn, end);
    track = encodeStream(stream, streamDataStart(leadIn));
    return true;
}
