#pragma once
// The ways this processor can run the codec's byte shuffles, for tests that
// run each of them on the same input: the plain loops, the 16-byte vector
// code and the 32-byte vector code, where the processor has them.
#include <vector>

#include "codec/vector_code.h"
#include "tests/support/test_reader.h"

struct VectorMode {
    const char* name;
    bool vectors; // CodePaths::vector
    bool wide;    // CodePaths::wide
};

inline const VectorMode PlainCode{"plain code", false, false};

// The vector modes this processor runs, the plain code left out.
inline std::vector<VectorMode> vectorModesHere() {
    std::vector<VectorMode> modes;
    if (processorHasVectorCode()) {
        modes.push_back({"16-byte vector code", true, false});
    }
    if (processorHasWideVectorCode()) {
        modes.push_back({"32-byte vector code", true, true});
    }
    return modes;
}

// Every mode this processor runs, the plain code first.
inline std::vector<VectorMode> codeModesHere() {
    std::vector<VectorMode> modes{PlainCode};
    for (const VectorMode& mode : vectorModesHere()) {
        modes.push_back(mode);
    }
    return modes;
}

// The shared test decoder runs the mode's code.
inline void useCode(const VectorMode& mode) {
    TestDecoder.paths = {.vector = mode.vectors, .wide = mode.wide};
}

// What a decoder starts with on this processor.
inline void useCodeOfThisProcessor() {
    TestDecoder.paths = processorCodePaths();
}
