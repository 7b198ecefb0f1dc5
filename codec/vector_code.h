#pragma once
// Vector versions of the byte shuffles that dominate decoding after the LZ
// stage: building the triples of the packing steps and widening triples into
// samples. x86-64 processors with SSSE3 take them, and so does WebAssembly
// built with its 128-bit vectors and emscripten's SSSE3 header (the page's
// core); every other machine (and an x86-64 without SSSE3) takes the plain
// loops, which stay the reference the vector code is tested against.
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ZELVOR_X86_VECTORS 1
#else
#define ZELVOR_X86_VECTORS 0
#endif
#if defined(__EMSCRIPTEN__) && defined(__wasm_simd128__) && defined(__SSSE3__)
#define ZELVOR_WASM_VECTORS 1
#else
#define ZELVOR_WASM_VECTORS 0
#endif

// Which code a decoder's byte shuffles run: the vector code (16 bytes at a
// time) and, where that runs, the 32-byte code (AVX2) as well. Each decoder
// carries its own choice, so that tests run every path on the same input.
struct CodePaths {
    bool vector;
    bool wide;
};

// Whether this processor can run the vector code at all, and the 32-byte
// code as well.
bool processorHasVectorCode();
bool processorHasWideVectorCode();
// The best this processor runs.
CodePaths processorCodePaths();

// The reconstruction's two running sums over d[from ..) in whole chunks of
// 32 bytes, ending at or before d[length): first and second come in as the
// first and second sums at from - 1 and go out as those before the returned
// index, where the 32-byte code stopped. Runs on a processor with the wide
// code only.
std::int32_t twoRunningSumsWide(std::uint8_t* d, std::int32_t from, std::int32_t length,
                                std::uint8_t& first, std::uint8_t& second);

// Builds `count` triples at dst, pair k from a = pairs[2k], b = pairs[2k + 1]
// and nibble bytes from nibbles: byte 0 = a's low nibble moved up OR x,
// byte 1 = a's high nibble moved down OR b's high nibble, byte 2 = b's low
// nibble moved up OR y. With lowNibbleFirst x is the low nibble of
// nibbles[k] and y the high nibble of nibbles[k + secondNibble], moved down;
// otherwise x is the high nibble of nibbles[k], moved down, and y the low
// nibble of nibbles[k + secondNibble]. Does whole groups of 16 pairs only and
// returns how many pairs it did (a multiple of 16); reads nothing past
// pairs[2 count) and nibbles[count + secondNibble). With wide it takes 32
// bytes at a time where it can.
std::int32_t packTriplesVector(const std::uint8_t* pairs, const std::uint8_t* nibbles,
                               std::uint8_t* dst, std::int32_t count, bool lowNibbleFirst,
                               std::int32_t secondNibble, bool wide);

// Interleaves first[0 .. half) and second[0 .. half) into dst (first's byte
// first); does a multiple of 16 and returns how many of each it did.
std::int32_t interleaveVector(const std::uint8_t* first, const std::uint8_t* second,
                              std::uint8_t* dst, std::int32_t half, bool wide);

// Widens `count` triples at bytes into 2 count samples; does a multiple of 4
// triples, leaves at least two for the plain loop so that no read passes
// bytes[3 count), and returns how many it did.
std::int32_t unpackTriplesVector(const std::uint8_t* bytes, std::int16_t* samples,
                                 std::int32_t count, bool wide);
