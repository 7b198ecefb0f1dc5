#pragma once
// The ways this processor can run the codec's byte shuffles, for tests that
// run each of them on the same input: the plain loops, the 16-byte vector
// code and the 32-byte vector code, where the processor has them.
#include <vector>

#include "codec/vector_code.h"

struct VectorMode {
    const char* name;
    bool vectors; // UseVectorCode
    bool wide;    // UseWideVectorCode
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

inline void useCode(const VectorMode& mode) {
    UseVectorCode = mode.vectors;
    UseWideVectorCode = mode.wide;
}

// What the program starts with on this processor.
inline void useCodeOfThisProcessor() {
    UseVectorCode = processorHasVectorCode();
    UseWideVectorCode = processorHasWideVectorCode();
}
