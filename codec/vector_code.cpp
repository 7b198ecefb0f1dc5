/*
 * Implements the byte shuffles that follow the LZ stage: packing pairs and nibble bytes into
 * 3-byte triples, interleaving two halves, widening triples into signed 16-bit samples, and the
 * double running sum. It uses SSSE3 and AVX2 on x86, or the SSSE3 header on WebAssembly. Each
 * 16-byte entry point, when wide is set, first lets a 32-byte helper take whole chunks. It then
 * goes on from the returned index and returns where it stopped, leaving the rest to the caller's
 * plain loop. The 32-byte helpers put two consecutive 16-element groups in the two 128-bit lanes,
 * because most AVX2 shuffles stay inside a lane. Builds without vectors get stubs that do nothing
 * and return their starting index.
 */
#include "codec/vector_code.h"

#if ZELVOR_X86_VECTORS
#include <immintrin.h>
#elif ZELVOR_WASM_VECTORS
#include <tmmintrin.h>
#endif

bool processorHasVectorCode() {
#if ZELVOR_X86_VECTORS
    // A decoder in static storage asks from a static initialiser, which may
    // run before the compiler's own one that reads the processor's features.
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
#elif ZELVOR_WASM_VECTORS
    // A module built with vectors does not load where they are missing.
    return true;
#else
    return false;
#endif
}

bool processorHasWideVectorCode() {
#if ZELVOR_X86_VECTORS
    __builtin_cpu_init();
    // SSSE3 is checked too because the 32-byte code is reached only from the SSSE3 functions,
    // which run their 16-byte loop after it.
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("ssse3") != 0;
#else
    return false;
#endif
}

CodePaths processorCodePaths() {
    const bool vector = processorHasVectorCode();
    // wide is never set without vector, since only the 16-byte functions call the 32-byte helpers.
    return {.vector = vector, .wide = vector && processorHasWideVectorCode()};
}

#if ZELVOR_X86_VECTORS || ZELVOR_WASM_VECTORS

namespace {

#if ZELVOR_X86_VECTORS
// Compiled for SSSE3 on their own; called only when the processor has it.
#define ZELVOR_SSSE3 __attribute__((target("ssse3")))
#else
#define ZELVOR_SSSE3
#endif

// Unaligned load, because the pointers land at any byte offset in their buffers.
ZELVOR_SSSE3 inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The 16-bit shift carries the low byte's high nibble into the high byte, and the 0xF0 mask drops
// it: lane 0xABCD becomes 0xBCD0, masked to 0xB0D0, so 0xCD gives 0xD0 and 0xAB gives 0xB0.
ZELVOR_SSSE3 inline __m128i lowUp(__m128i x) {
    return _mm_and_si128(_mm_slli_epi16(x, 4), _mm_set1_epi8(static_cast<char>(0xF0)));
}

// Lane 0xABCD shifted right is 0x0ABC; the 0x0F mask gives 0x0A0C, so each byte keeps only its own
// high nibble.
ZELVOR_SSSE3 inline __m128i highDown(__m128i x) {
    return _mm_and_si128(_mm_srli_epi16(x, 4), _mm_set1_epi8(0x0F));
}

// The control that puts byte i of one of three vectors at byte 3i + which of
// the 48 bytes they make together, for the 16 of them from 16 part on.
ZELVOR_SSSE3 inline __m128i spread(int which, int part) {
    // For part 0 the order is byte0[0], byte1[0], byte2[0], byte0[1], and so on. Part 1 starts at
    // 16, which is 3·5+1, so it starts with byte1[5]. 0x80 makes the shuffle write zero, so the
    // three shuffled vectors can be ORed together.
    alignas(16) char control[16];
    for (int j = 0; j < 16; ++j) {
        const int at = 16 * part + j;
        control[j] = at % 3 == which ? static_cast<char>(at / 3) : static_cast<char>(0x80);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(control));
}

#if ZELVOR_X86_VECTORS

// The 32-byte code, compiled for AVX2 on its own. Most of its instructions
// work on the two 16-byte halves apart, so each half does what one round of
// the 16-byte code does, on the next 16 bytes.
#define ZELVOR_AVX2 __attribute__((target("avx2")))

// The low pointer fills the lower 128-bit lane; the intrinsic takes the high address first.
ZELVOR_AVX2 inline __m256i loadTwo(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high),
                               reinterpret_cast<const __m128i*>(low));
}

ZELVOR_AVX2 inline void storeTwo(std::uint8_t* low, std::uint8_t* high, __m256i x) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(high), reinterpret_cast<__m128i*>(low), x);
}

ZELVOR_AVX2 inline __m256i lowUpWide(__m256i x) {
    return _mm256_and_si256(_mm256_slli_epi16(x, 4), _mm256_set1_epi8(static_cast<char>(0xF0)));
}

ZELVOR_AVX2 inline __m256i highDownWide(__m256i x) {
    return _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi8(0x0F));
}

// spread(which, part) in both halves.
ZELVOR_AVX2 inline __m256i spreadWide(int which, int part) {
    return _mm256_broadcastsi128_si256(spread(which, part));
}

// The running sum within 32 bytes, modulo 256: within each half, then the
// low half's total added to every byte of the high half.
ZELVOR_AVX2 inline __m256i sumWithinWide(__m256i x) {
    // These byte shifts stay within each 128-bit lane. After shifts of 1, 2, 4 and 8, byte i holds
    // the sum of bytes 0..i of its lane.
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 1));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 2));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 8));
    const __m256i lowHalfUp = _mm256_permute2x128_si256(x, x, 0x08); // zero, low half
    // Byte 15 of each lane of lowHalfUp is zero in the low lane and the low lane's total in the
    // high lane.
    return _mm256_add_epi8(x, _mm256_shuffle_epi8(lowHalfUp, _mm256_set1_epi8(15)));
}

// The last byte of x in every byte.
ZELVOR_AVX2 inline __m256i lastByteEverywhereWide(__m256i x) {
    // The shuffle fills each lane with its byte 15; permute 0xFF copies the top 64 bits (the high
    // lane's) to all four, so byte 31 ends up everywhere.
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, _mm256_set1_epi8(15)), 0xFF);
}

ZELVOR_AVX2 std::int32_t packTriplesWide(const std::uint8_t* pairs, const std::uint8_t* nibbles,
                                         std::uint8_t* dst, std::int32_t count, bool lowNibbleFirst,
                                         std::int32_t secondNibble) {
    // Masking out each pair's second byte leaves 16-bit values of at most 255, so packus never
    // saturates.
    const __m256i evenBytes = _mm256_set1_epi16(0x00FF);
    const __m256i low = _mm256_set1_epi8(0x0F);
    const __m256i high = _mm256_set1_epi8(static_cast<char>(0xF0));
    const __m256i s00 = spreadWide(0, 0), s01 = spreadWide(1, 0), s02 = spreadWide(2, 0);
    const __m256i s10 = spreadWide(0, 1), s11 = spreadWide(1, 1), s12 = spreadWide(2, 1);
    const __m256i s20 = spreadWide(0, 2), s21 = spreadWide(1, 2), s22 = spreadWide(2, 2);
    std::int32_t k = 0;
    // The low halves take pairs k .. k + 16, the high halves the 16 after.
    for (; k + 32 <= count; k += 32) {
        const std::uint8_t* const p = pairs + 2 * k;
        // p0 holds pairs k..k+8 in its low lane and k+16..k+24 in its high lane; p1 holds the 8
        // pairs after each. The per-lane pack therefore yields each lane's 16 a or b bytes in pair
        // order.
        const __m256i p0 = loadTwo(p, p + 32);
        const __m256i p1 = loadTwo(p + 16, p + 48);
        const __m256i a =
            _mm256_packus_epi16(_mm256_and_si256(p0, evenBytes), _mm256_and_si256(p1, evenBytes));
        const __m256i b = _mm256_packus_epi16(_mm256_srli_epi16(p0, 8), _mm256_srli_epi16(p1, 8));
        const __m256i first = loadTwo(nibbles + k, nibbles + k + 16);
        const __m256i second = loadTwo(nibbles + k + secondNibble, nibbles + k + 16 + secondNibble);
        const __m256i x = lowNibbleFirst ? _mm256_and_si256(first, low) : highDownWide(first);
        const __m256i y = lowNibbleFirst ? highDownWide(second) : _mm256_and_si256(second, low);
        const __m256i byte0 = _mm256_or_si256(lowUpWide(a), x);
        const __m256i byte1 = _mm256_or_si256(highDownWide(a), _mm256_and_si256(b, high));
        const __m256i byte2 = _mm256_or_si256(lowUpWide(b), y);
        std::uint8_t* const out = dst + 3 * k;
        // The low lane's triples go to out; the high lane's (pairs k+16 on) go to out + 48, which
        // is 3 × 16.
        storeTwo(out, out + 48,
                 _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(byte0, s00),
                                                 _mm256_shuffle_epi8(byte1, s01)),
                                 _mm256_shuffle_epi8(byte2, s02)));
        storeTwo(out + 16, out + 64,
                 _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(byte0, s10),
                                                 _mm256_shuffle_epi8(byte1, s11)),
                                 _mm256_shuffle_epi8(byte2, s12)));
        storeTwo(out + 32, out + 80,
                 _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(byte0, s20),
                                                 _mm256_shuffle_epi8(byte1, s21)),
                                 _mm256_shuffle_epi8(byte2, s22)));
    }
    return k;
}

ZELVOR_AVX2 std::int32_t interleaveWide(const std::uint8_t* first, const std::uint8_t* second,
                                        std::uint8_t* dst, std::int32_t half) {
    std::int32_t j = 0;
    for (; j + 32 <= half; j += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + j));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + j));
        // Bytes 0-7 and 16-23 of each, then 8-15 and 24-31.
        const __m256i lowHalves = _mm256_unpacklo_epi8(a, b);
        const __m256i highHalves = _mm256_unpackhi_epi8(a, b);
        // The low lane (bytes 0-7 interleaved) goes to dst + 2j; the high lane (bytes 16-23) goes
        // to dst + 2j + 32, where element 16's pair begins.
        storeTwo(dst + 2 * j, dst + 2 * j + 32, lowHalves);
        storeTwo(dst + 2 * j + 16, dst + 2 * j + 48, highHalves);
    }
    return j;
}

ZELVOR_AVX2 std::int32_t unpackTriplesWide(const std::uint8_t* bytes, std::int16_t* samples,
                                           std::int32_t count) {
    // As the 16-byte code below, on 4 triples in each half.
    const __m256i pick = _mm256_setr_epi8(0, 1, 2, 1, 3, 4, 5, 4, 6, 7, 8, 7, 9, 10, 11, 10, //
                                          0, 1, 2, 1, 3, 4, 5, 4, 6, 7, 8, 7, 9, 10, 11, 10);
    // As 32-bit words these are the 16-bit lane masks of the 16-byte code: -1 for the left sample
    // and 0x0FF0 for the right, with 0xF000 in the right lane only for topMask.
    const __m256i shiftedMask = _mm256_set1_epi32(0x0FF0FFFF);
    const __m256i topMask = _mm256_set1_epi32(static_cast<std::int32_t>(0xF0000000));
    const __m256i flip = _mm256_set1_epi16(-0x8000);
    std::int32_t t = 0;
    // The high half's load takes 16 bytes for triples t + 4 .. t + 8: two
    // more triples must follow them.
    for (; t + 10 <= count; t += 8) {
        // The low lane holds triples t..t+4 and the high lane t+4..t+8; the pick runs within each
        // lane.
        const __m256i w = _mm256_shuffle_epi8(loadTwo(bytes + 3 * t, bytes + 3 * t + 12), pick);
        const __m256i s = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(w, 4), shiftedMask),
                                          _mm256_and_si256(w, topMask));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + 2 * t), _mm256_xor_si256(s, flip));
    }
    return t;
}

#else

// No 32-byte code: a decoder's wide is never set.
std::int32_t packTriplesWide(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::int32_t,
                             bool, std::int32_t) {
    return 0;
}

std::int32_t interleaveWide(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::int32_t) {
    return 0;
}

std::int32_t unpackTriplesWide(const std::uint8_t*, std::int16_t*, std::int32_t) {
    return 0;
}

#endif

} // namespace

#if ZELVOR_X86_VECTORS

ZELVOR_AVX2 std::int32_t twoRunningSumsWide(std::uint8_t* d, std::int32_t from, std::int32_t length,
                                            std::uint8_t& first, std::uint8_t& second) {
    // The carries hold the two sums at the byte before the chunk, spread over every byte, so
    // adding them continues both sums across chunks.
    __m256i firstCarry = _mm256_set1_epi8(static_cast<char>(first));
    __m256i secondCarry = _mm256_set1_epi8(static_cast<char>(second));
    std::int32_t i = from;
    for (; i + 32 <= length; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        // once[i] is first plus d[from..i]; twice sums once again from second. Example: first =
        // second = 0 and 32 bytes of 1 gives once = 1, 2, …, 32 and twice = 1, 3, 6, …, with
        // twice's last byte 528 mod 256 = 16.
        const __m256i once = _mm256_add_epi8(sumWithinWide(x), firstCarry);
        const __m256i twice = _mm256_add_epi8(sumWithinWide(once), secondCarry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), twice);
        firstCarry = lastByteEverywhereWide(once);
        secondCarry = lastByteEverywhereWide(twice);
    }
    // Every byte of a carry is equal, so the low byte is the sum. If no chunk fit, first and
    // second go out unchanged and i equals from.
    first = static_cast<std::uint8_t>(_mm256_cvtsi256_si32(firstCarry));
    second = static_cast<std::uint8_t>(_mm256_cvtsi256_si32(secondCarry));
    return i;
}

#else

std::int32_t twoRunningSumsWide(std::uint8_t*, std::int32_t from, std::int32_t, std::uint8_t&,
                                std::uint8_t&) {
    return from;
}

#endif

ZELVOR_SSSE3 std::int32_t packTriplesVector(const std::uint8_t* pairs, const std::uint8_t* nibbles,
                                            std::uint8_t* dst, std::int32_t count,
                                            bool lowNibbleFirst, std::int32_t secondNibble,
                                            bool wide) {
    const __m128i evenBytes = _mm_set1_epi16(0x00FF);
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i s00 = spread(0, 0), s01 = spread(1, 0), s02 = spread(2, 0);
    const __m128i s10 = spread(0, 1), s11 = spread(1, 1), s12 = spread(2, 1);
    const __m128i s20 = spread(0, 2), s21 = spread(1, 2), s22 = spread(2, 2);
    // The wide helper returns a multiple of 32 with fewer than 32 pairs left, so this loop adds at
    // most one group of 16.
    std::int32_t k =
        wide ? packTriplesWide(pairs, nibbles, dst, count, lowNibbleFirst, secondNibble) : 0;
    for (; k + 16 <= count; k += 16) {
        const __m128i p0 = load(pairs + 2 * k);
        const __m128i p1 = load(pairs + 2 * k + 16);
        // a holds the first byte of each of the 16 pairs and b the second.
        const __m128i a =
            _mm_packus_epi16(_mm_and_si128(p0, evenBytes), _mm_and_si128(p1, evenBytes));
        const __m128i b = _mm_packus_epi16(_mm_srli_epi16(p0, 8), _mm_srli_epi16(p1, 8));
        const __m128i first = load(nibbles + k);
        const __m128i second = load(nibbles + k + secondNibble);
        const __m128i x = lowNibbleFirst ? _mm_and_si128(first, low) : highDown(first);
        const __m128i y = lowNibbleFirst ? highDown(second) : _mm_and_si128(second, low);
        // Example with lowNibbleFirst: a = 0x12, b = 0x34, nibbles[k] = 0x56, nibbles[k +
        // secondNibble] = 0x78. Then x = 6 and y = 7, and the triple is 0x26, 0x31, 0x47.
        const __m128i byte0 = _mm_or_si128(lowUp(a), x);
        const __m128i byte1 = _mm_or_si128(highDown(a), _mm_and_si128(b, high));
        const __m128i byte2 = _mm_or_si128(lowUp(b), y);
        std::uint8_t* const out = dst + 3 * k;
        // The three stores write 48 bytes, which is 16 triples; each ORs the three sources
        // shuffled by the spread controls of its part.
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(byte0, s00), _mm_shuffle_epi8(byte1, s01)),
                         _mm_shuffle_epi8(byte2, s02)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + 16),
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(byte0, s10), _mm_shuffle_epi8(byte1, s11)),
                         _mm_shuffle_epi8(byte2, s12)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + 32),
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(byte0, s20), _mm_shuffle_epi8(byte1, s21)),
                         _mm_shuffle_epi8(byte2, s22)));
    }
    return k;
}

ZELVOR_SSSE3 std::int32_t interleaveVector(const std::uint8_t* first, const std::uint8_t* second,
                                           std::uint8_t* dst, std::int32_t half, bool wide) {
    std::int32_t j = wide ? interleaveWide(first, second, dst, half) : 0;
    for (; j + 16 <= half; j += 16) {
        const __m128i a = load(first + j);
        const __m128i b = load(second + j);
        // unpacklo interleaves bytes 0-7 of a and b into 16 bytes, and unpackhi does bytes 8-15.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * j), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * j + 16), _mm_unpackhi_epi8(a, b));
    }
    return j;
}

ZELVOR_SSSE3 std::int32_t unpackTriplesVector(const std::uint8_t* bytes, std::int16_t* samples,
                                              std::int32_t count, bool wide) {
    // Each 16-bit lane gets b0 | b1 << 8 (left) or b2 | b1 << 8 (right).
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 1, 3, 4, 5, 4, 6, 7, 8, 7, 9, 10, 11, 10);
    // Shifted up by 4, the left lane is the value times 16 (b1's high nibble
    // falls off the top); the right lane keeps b2 moved up and takes b1's
    // high nibble where it stands. Less 2048 x 16 is a flip of the top bit.
    const __m128i shiftedMask = _mm_setr_epi16(-1, 0x0FF0, -1, 0x0FF0, -1, 0x0FF0, -1, 0x0FF0);
    const __m128i topMask = _mm_setr_epi16(0, -0x1000, 0, -0x1000, 0, -0x1000, 0, -0x1000);
    const __m128i flip = _mm_set1_epi16(-0x8000);
    // The wide loop stops once fewer than 10 triples remain from t, so this loop may still take 4
    // more while 6 remain.
    std::int32_t t = wide ? unpackTriplesWide(bytes, samples, count) : 0;
    // A load takes 16 bytes for 4 triples' 12: two more triples must follow.
    for (; t + 6 <= count; t += 4) {
        // Example left sample: b0 = 0x34 and b1 = 0x12 give the lane 0x1234. Shifted it becomes
        // 0x2340, and flipped 0xA340, which is -23744, or (0x234 - 2048) × 16.
        const __m128i w = _mm_shuffle_epi8(load(bytes + 3 * t), pick);
        const __m128i s = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(w, 4), shiftedMask),
                                       _mm_and_si128(w, topMask));
        // Four triples give 8 samples, so samples + 2t moves 16 bytes per round.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 2 * t), _mm_xor_si128(s, flip));
    }
    return t;
}

#else

// These stubs do nothing, so the caller's plain loops handle every element.
std::int32_t packTriplesVector(const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                               std::int32_t, bool, std::int32_t, bool) {
    return 0;
}

std::int32_t interleaveVector(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::int32_t,
                              bool) {
    return 0;
}

std::int32_t unpackTriplesVector(const std::uint8_t*, std::int16_t*, std::int32_t, bool) {
    return 0;
}

std::int32_t twoRunningSumsWide(std::uint8_t*, std::int32_t from, std::int32_t, std::uint8_t&,
                                std::uint8_t&) {
    return from;
}

#endif
