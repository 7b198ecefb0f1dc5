#include "codec/vector_code.h"

#if ZELVOR_X86_VECTORS
#include <tmmintrin.h>
#endif

bool processorHasVectorCode() {
#if ZELVOR_X86_VECTORS
    // UseVectorCode is set by a static initialiser, which may run before the
    // compiler's own one that reads the processor's features.
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
#else
    return false;
#endif
}

bool UseVectorCode = processorHasVectorCode();

#if ZELVOR_X86_VECTORS

namespace {

// Compiled for SSSE3 on their own; called only when the processor has it.
#define ZELVOR_SSSE3 __attribute__((target("ssse3")))

ZELVOR_SSSE3 inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

ZELVOR_SSSE3 inline __m128i lowUp(__m128i x) {
    return _mm_and_si128(_mm_slli_epi16(x, 4), _mm_set1_epi8(static_cast<char>(0xF0)));
}

ZELVOR_SSSE3 inline __m128i highDown(__m128i x) {
    return _mm_and_si128(_mm_srli_epi16(x, 4), _mm_set1_epi8(0x0F));
}

// The control that puts byte i of one of three vectors at byte 3i + which of
// the 48 bytes they make together, for the 16 of them from 16 part on.
ZELVOR_SSSE3 inline __m128i spread(int which, int part) {
    alignas(16) char control[16];
    for (int j = 0; j < 16; ++j) {
        const int at = 16 * part + j;
        control[j] = at % 3 == which ? static_cast<char>(at / 3) : static_cast<char>(0x80);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(control));
}

} // namespace

ZELVOR_SSSE3 std::int32_t packTriplesVector(const std::uint8_t* pairs, const std::uint8_t* nibbles,
                                            std::uint8_t* dst, std::int32_t count,
                                            bool lowNibbleFirst, std::int32_t secondNibble) {
    const __m128i evenBytes = _mm_set1_epi16(0x00FF);
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i s00 = spread(0, 0), s01 = spread(1, 0), s02 = spread(2, 0);
    const __m128i s10 = spread(0, 1), s11 = spread(1, 1), s12 = spread(2, 1);
    const __m128i s20 = spread(0, 2), s21 = spread(1, 2), s22 = spread(2, 2);
    std::int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m128i p0 = load(pairs + 2 * k);
        const __m128i p1 = load(pairs + 2 * k + 16);
        const __m128i a =
            _mm_packus_epi16(_mm_and_si128(p0, evenBytes), _mm_and_si128(p1, evenBytes));
        const __m128i b = _mm_packus_epi16(_mm_srli_epi16(p0, 8), _mm_srli_epi16(p1, 8));
        const __m128i first = load(nibbles + k);
        const __m128i second = load(nibbles + k + secondNibble);
        const __m128i x = lowNibbleFirst ? _mm_and_si128(first, low) : highDown(first);
        const __m128i y = lowNibbleFirst ? highDown(second) : _mm_and_si128(second, low);
        const __m128i byte0 = _mm_or_si128(lowUp(a), x);
        const __m128i byte1 = _mm_or_si128(highDown(a), _mm_and_si128(b, high));
        const __m128i byte2 = _mm_or_si128(lowUp(b), y);
        std::uint8_t* const out = dst + 3 * k;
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
                                           std::uint8_t* dst, std::int32_t half) {
    std::int32_t j = 0;
    for (; j + 16 <= half; j += 16) {
        const __m128i a = load(first + j);
        const __m128i b = load(second + j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * j), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * j + 16), _mm_unpackhi_epi8(a, b));
    }
    return j;
}

ZELVOR_SSSE3 std::int32_t unpackTriplesVector(const std::uint8_t* bytes, std::int16_t* samples,
                                              std::int32_t count) {
    // Each 16-bit lane gets b0 | b1 << 8 (left) or b2 | b1 << 8 (right).
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 1, 3, 4, 5, 4, 6, 7, 8, 7, 9, 10, 11, 10);
    // Shifted up by 4, the left lane is the value times 16 (b1's high nibble
    // falls off the top); the right lane keeps b2 moved up and takes b1's
    // high nibble where it stands. Less 2048 x 16 is a flip of the top bit.
    const __m128i shiftedMask = _mm_setr_epi16(-1, 0x0FF0, -1, 0x0FF0, -1, 0x0FF0, -1, 0x0FF0);
    const __m128i topMask = _mm_setr_epi16(0, -0x1000, 0, -0x1000, 0, -0x1000, 0, -0x1000);
    const __m128i flip = _mm_set1_epi16(-0x8000);
    std::int32_t t = 0;
    // A load takes 16 bytes for 4 triples' 12: two more triples must follow.
    for (; t + 6 <= count; t += 4) {
        const __m128i w = _mm_shuffle_epi8(load(bytes + 3 * t), pick);
        const __m128i s = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(w, 4), shiftedMask),
                                       _mm_and_si128(w, topMask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 2 * t), _mm_xor_si128(s, flip));
    }
    return t;
}

#else

std::int32_t packTriplesVector(const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                               std::int32_t, bool, std::int32_t) {
    return 0;
}

std::int32_t interleaveVector(const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                              std::int32_t) {
    return 0;
}

std::int32_t unpackTriplesVector(const std::uint8_t*, std::int16_t*, std::int32_t) {
    return 0;
}

#endif
