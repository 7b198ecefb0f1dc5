#pragma once
// The decoders built once more without sanitizers or coverage, in a module
// of their own with their own buffers (zelvor_plain_codec), loaded at run
// time: the decoder targets compare each instrumented decode with theirs.
#include <cstdint>

#include "codec/lz_expand.h"

struct PlainCodec {
    std::uint8_t* blockInput; // its BlockInputBuffer
    std::uint8_t* scratch;    // its ScratchBuffer, followed by its DecodeBuffer
    std::uint8_t* decode;
    const LzState* lz;
    bool* useVectorCode;     // its decoder's CodePaths::vector
    bool* useWideVectorCode; // its decoder's CodePaths::wide
    std::int32_t (*lzExpand)(std::int32_t storedSize);
    std::int32_t (*reconstructPrelude)(std::int32_t length);
    void (*pack)(std::int32_t codec, std::int32_t length);
};

// Loads the module at `path`; ends the program if it cannot.
PlainCodec loadPlainCodec(const char* path);
