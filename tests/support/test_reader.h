#pragma once
// The stream reader a test program's cases share, as the classic player holds
// one for its run: its block table, decoder and buffers. Cases that need a
// second one make their own.
#include <cstdio>

#include "stream/stream_reader.h"

inline StreamReader TestReader{};
inline BlockDecoder& TestDecoder = TestReader.decoder;

// Closes the file openTrack left open for the run.
inline void closeTestBundle() {
    if (TestReader.track.source.context != nullptr) {
        std::fclose(static_cast<std::FILE*>(TestReader.track.source.context));
    }
    TestReader.track.source = {};
}
