// Fuzzes one block decoder (FUZZ_CODEC: 10, 11 or 12) over arbitrary stored
// bytes and stored sizes.
//
// Input: one mode byte, four bytes of a little-endian size, then the stored
// bytes. The mode byte's low two bits pick the stored size the decoder is
// given:
//   0, 1: the number of stored bytes, the rest of the input buffer zero (what
//         the block fetch passes);
//   2:    fewer than the stored bytes, so bytes past the stored size are not
//         zero;
//   3:    the size field as it is (negative, past the buffer, anything), with
//         the stored bytes repeated through the whole input buffer.
// Its bits 2 to 6, k, pick how much of both work buffers holds junk when the
// decode starts, as a previous block would leave it: the block's length plus
// 64 k bytes, or both buffers whole for k = 31. Its top bit picks the vector
// code (on a processor that has it) for the instrumented decode; the plain
// build decodes with the other choice, so that every input compares the
// vector code with the plain loops.
//
// Every check costs in proportion to what the decode writes: the pages of
// the buffers it may not write are read-only while it runs (fuzz/write_guard.h),
// so only the bytes near the block's end are compared by hand; and the same
// decode from clean buffers, to compare with, runs in a build of the same
// code without sanitizers or coverage (fuzz/plain_codec.h).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/decoders.h"
#include "codec/lz_expand.h"
#include "codec/vector_code.h"
#include "fuzz/bundle_walk.h"
#include "fuzz/plain_codec.h"
#include "fuzz/write_guard.h"
#include "tests/support/reference_lz.h"
#include "tests/support/test_reader.h"

#ifndef FUZZ_CODEC
#error "FUZZ_CODEC names the codec to fuzz"
#endif

namespace {

constexpr std::size_t HeaderBytes = 5;
constexpr std::int32_t WholeBuffersDirty = 31;
// Bytes past the block's end that are compared rather than guarded.
constexpr std::int32_t EndMargin = 64;

constexpr std::uint8_t ScratchJunk = 0xC3;
constexpr std::uint8_t DecodeJunk = 0x3C;

ReferenceLz Reference;
const PlainCodec Plain = loadPlainCodec(ZELVOR_PLAIN_CODEC);
const bool VectorCodeRuns = processorHasVectorCode();
const bool WideVectorCodeRuns = processorHasWideVectorCode();
// BlockInputBuffer and the plain decoders' copy of it are zero from here on.
std::size_t InputEnd = 0;
std::size_t PlainInputEnd = 0;
// What the input buffer held, where its pages are shared and so not guarded.
std::vector<std::uint8_t> InputHead;
std::vector<std::uint8_t> InputTail;

[[noreturn]] void fail(const std::vector<std::string>& faults) {
    releaseWriteGuards();
    for (const std::string& f : faults) {
        std::fprintf(stderr, "decoder %d: %s\n", FUZZ_CODEC, f.c_str());
    }
    std::abort();
}

// Puts the stored bytes at the start of BlockInputBuffer, zero past them
// (mode 3: repeated through the whole buffer), clearing only what the last
// input left.
void loadInput(const std::uint8_t* stored, std::size_t storedBytes, bool repeat) {
    std::copy_n(stored, storedBytes, TestDecoder.BlockInputBuffer.begin());
    std::size_t end = storedBytes;
    if (repeat && storedBytes > 0) {
        // Doubling copies: each one repeats everything before it.
        while (end < BlockInputSize) {
            const std::size_t n = std::min(end, BlockInputSize - end);
            std::memcpy(TestDecoder.BlockInputBuffer.data() + end,
                        TestDecoder.BlockInputBuffer.data(), n);
            end += n;
        }
    }
    if (InputEnd > end) {
        std::memset(TestDecoder.BlockInputBuffer.data() + end, 0, InputEnd - end);
    }
    InputEnd = end;
}

void keepInputEdges() {
    const UnguardedEdges edges = unguardedEdges(TestDecoder.BlockInputBuffer);
    InputHead.assign(edges.head.begin(), edges.head.end());
    InputTail.assign(edges.tail.begin(), edges.tail.end());
}

bool inputEdgesKept() {
    const UnguardedEdges edges = unguardedEdges(TestDecoder.BlockInputBuffer);
    return std::equal(edges.head.begin(), edges.head.end(), InputHead.begin(), InputHead.end()) &&
           std::equal(edges.tail.begin(), edges.tail.end(), InputTail.begin(), InputTail.end());
}

// Zero checks of the buffers up to where they are guarded: from the block's
// end to `open`, and the edges of the guarded parts.
void checkZeroPastBlock(std::int32_t length, std::int32_t open, std::vector<std::string>& faults) {
    checkDecodeResult(FUZZ_CODEC, length, faults, open, open);
    for (const std::span<std::uint8_t> buffer :
         {scratchBuffer(TestDecoder), decodeBuffer(TestDecoder)}) {
        const UnguardedEdges edges = unguardedEdges(buffer.subspan(static_cast<std::size_t>(open)));
        if (!allZero(edges.head) || !allZero(edges.tail)) {
            faults.push_back("work buffers not zero beside their guarded pages");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HeaderBytes) {
        return -1;
    }
    const std::uint8_t mode = data[0] % 4;
    const std::int32_t dirt = (data[0] >> 2) & WholeBuffersDirty;
    // One side runs the plain loops, the other the vector code: 32 bytes at a
    // time here, 16 in the plain module's copy, where the processor has them.
    const bool vectorCode = VectorCodeRuns && (data[0] & 0x80) != 0;
    TestDecoder.paths.vector = vectorCode;
    TestDecoder.paths.wide = vectorCode && WideVectorCodeRuns;
    *Plain.useVectorCode = VectorCodeRuns && !vectorCode;
    *Plain.useWideVectorCode = false;
    std::uint32_t sizeField = 0;
    std::memcpy(&sizeField, data + 1, sizeof sizeField);
    const std::size_t storedBytes = std::min<std::size_t>(size - HeaderBytes, BlockInputSize);
    loadInput(data + HeaderBytes, storedBytes, mode == 3);
    auto storedSize = static_cast<std::int32_t>(storedBytes);
    if (mode == 2) {
        storedSize = static_cast<std::int32_t>(sizeField % (storedBytes + 1));
    } else if (mode == 3) {
        storedSize = static_cast<std::int32_t>(sizeField);
    }

    // What the LZ stage must make of it, to know beforehand where the decode
    // may write: both buffers up to the block's end.
    referenceLzExpandInto(Reference, TestDecoder.BlockInputBuffer, storedSize, LzOutputLimit);
    const auto expectedLength = static_cast<std::int32_t>(Reference.output.size());
    const std::int32_t junkEnd = dirt == WholeBuffersDirty
                                     ? WorkBufferSize
                                     : std::min(WorkBufferSize, expectedLength + 1 + 64 * dirt);
    const std::int32_t open =
        std::min(WorkBufferSize, std::max(junkEnd, expectedLength + 1 + EndMargin));
    const auto openBytes = static_cast<std::size_t>(open);

    std::vector<std::string> faults;
    // Whatever the buffers held before, every decode starts from zero.
    std::memset(scratchBuffer(TestDecoder).data(), ScratchJunk, static_cast<std::size_t>(junkEnd));
    std::memset(decodeBuffer(TestDecoder).data(), DecodeJunk, static_cast<std::size_t>(junkEnd));
    workRegionZeroFrom(TestDecoder, junkEnd, junkEnd);
    keepInputEdges();
    guardAgainstWrites(TestDecoder.BlockInputBuffer);
    guardAgainstWrites(scratchBuffer(TestDecoder).subspan(openBytes));
    guardAgainstWrites(decodeBuffer(TestDecoder).subspan(openBytes));

    const std::int32_t length = runBlockDecoder(FUZZ_CODEC, storedSize);
    const bool damaged = lastDecodeDamaged(TestDecoder);
    checkZeroPastBlock(length, open, faults);
    if (!inputEdgesKept()) {
        faults.push_back("the decoder changed its input");
    }
    if (length != expectedLength) {
        faults.push_back("decoded length " + std::to_string(length) + " against the reference's " +
                         std::to_string(expectedLength));
    }
    if (!faults.empty()) {
        fail(faults);
    }

    // The same decode step by step from clean buffers, by the plain build
    // of the same code: the LZ stage against the reference, limits
    // included, then the rest must give the result that the decode from
    // dirty buffers gave.
    const std::size_t plainInput = std::max(InputEnd, PlainInputEnd);
    std::memcpy(Plain.blockInput, TestDecoder.BlockInputBuffer.data(), plainInput);
    PlainInputEnd = InputEnd;
    const std::int32_t lzLength = Plain.lzExpand(storedSize);
    if (lzLength != expectedLength ||
        !std::equal(Reference.output.begin(), Reference.output.end(), Plain.decode)) {
        faults.push_back("LZ output differs from the reference: " + std::to_string(lzLength) +
                         " bytes against " + std::to_string(expectedLength));
    }
    if (Plain.lz->damaged != Reference.damaged || damaged != Reference.damaged) {
        faults.push_back("damaged flag differs from the reference");
    }
    Plain.reconstructPrelude(lzLength);
    Plain.pack(FUZZ_CODEC, lzLength);
    if (std::memcmp(Plain.scratch, scratchBuffer(TestDecoder).data(), openBytes) != 0 ||
        std::memcmp(Plain.decode, decodeBuffer(TestDecoder).data(), openBytes) != 0) {
        faults.push_back(std::string("the decode from dirty buffers (vector code ") +
                         (vectorCode ? "on" : "off") +
                         ") differs from the plain build's from clean ones (vector code " +
                         (*Plain.useVectorCode ? "on" : "off") + ")");
    }
    if (!faults.empty()) {
        fail(faults);
    }
    std::memset(Plain.scratch, 0, openBytes);
    std::memset(Plain.decode, 0, openBytes);
    releaseWriteGuards();
    // Leaves the buffers all zero for the next input, as at the start.
    std::memset(scratchBuffer(TestDecoder).data(), 0, openBytes);
    std::memset(decodeBuffer(TestDecoder).data(), 0, openBytes);
    workRegionZeroFrom(TestDecoder, 0, 0);
    return 0;
}
