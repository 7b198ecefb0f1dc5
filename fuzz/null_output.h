#pragma once
// A sink linked in place of the wave output ring and the console keys: it
// plays nothing, never sees a key and only counts what it was handed.
#include <array>
#include <cstdint>

struct NullOutputCounts {
    std::int64_t opens;
    std::int64_t submissions;
    std::int64_t stops;
};

// The last bytes submitted: each submission is copied here, so that every
// byte of it is read.
extern std::array<std::uint8_t, 16384> NullOutputLastBytes;

extern NullOutputCounts NullOutput;
