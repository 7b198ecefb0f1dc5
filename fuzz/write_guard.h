#pragma once
// Checks that nothing is written where nothing may be, at a cost that does
// not grow with the buffers: the whole pages of a range are made read-only
// while the code under test runs, so a stray write stops it with a fault
// (libFuzzer reports it with the stack of the write), and only the bytes of
// the range that share a page with something else are compared by hand.
#include <cstddef>
#include <cstdint>
#include <span>

// Makes the whole pages inside bytes read-only until releaseWriteGuards().
// At most four ranges at a time.
void guardAgainstWrites(std::span<std::uint8_t> bytes);
void releaseWriteGuards();

// The parts of bytes that guardAgainstWrites leaves writable: before its
// first and after its last whole page (the whole range when it holds none).
struct UnguardedEdges {
    std::span<std::uint8_t> head;
    std::span<std::uint8_t> tail;
};
UnguardedEdges unguardedEdges(std::span<std::uint8_t> bytes);

// True when every byte is zero.
bool allZero(std::span<const std::uint8_t> bytes);
