/*
 * Backs the write guards with mprotect. A range's whole pages are made read-only and recorded in a
 * table of four; releaseWriteGuards makes every recorded range writable again and empties the
 * table, and unguardedEdges gives the bytes around those pages that stay writable. Any mprotect
 * failure ends the program.
 */
#include "fuzz/write_guard.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace {

struct Guarded {
    std::uint8_t* begin;
    std::size_t size;
};
std::array<Guarded, 4> Guards{};
std::size_t GuardCount = 0;

std::uintptr_t pageSize() {
    static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The whole pages inside bytes, as offsets from its start: [first, last).
std::pair<std::size_t, std::size_t> wholePages(std::span<std::uint8_t> bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t end = begin + bytes.size();
    const std::uintptr_t page = pageSize();
    // first rounds the start up and last rounds the end down: with 4096-byte pages, 0x3000 bytes
    // at 0x1010 give offsets 0xFF0 to 0x2FF0, two whole pages.
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = end / page * page;
    // With no whole page inside, the pair is empty at the end, which callers treat as nothing to
    // guard.
    if (first >= last) {
        return {bytes.size(), bytes.size()};
    }
    return {first - begin, last - begin};
}

void protect(const Guarded& g, int access) {
    if (mprotect(g.begin, g.size, access) != 0) {
        std::perror("mprotect");
        std::abort();
    }
}

} // namespace

void guardAgainstWrites(std::span<std::uint8_t> bytes) {
    const auto [first, last] = wholePages(bytes);
    // A range with no whole page takes no slot.
    if (first == last) {
        return;
    }
    if (GuardCount == Guards.size()) {
        std::fprintf(stderr, "too many write guards\n");
        std::abort();
    }
    Guards[GuardCount] = {bytes.data() + first, last - first};
    protect(Guards[GuardCount], PROT_READ);
    ++GuardCount;
}

void releaseWriteGuards() {
    for (std::size_t i = 0; i < GuardCount; ++i) {
        protect(Guards[i], PROT_READ | PROT_WRITE);
    }
    GuardCount = 0;
}

UnguardedEdges unguardedEdges(std::span<std::uint8_t> bytes) {
    const auto [first, last] = wholePages(bytes);
    if (first == last) {
        return {bytes, {}};
    }
    return {bytes.first(first), bytes.subspan(last)};
}

bool allZero(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint8_t, 4096> Zeros{};
    // Compares 4096 bytes at a time against a static zero block; an empty span counts as all zero.
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), Zeros.size());
        if (std::memcmp(bytes.data(), Zeros.data(), n) != 0) {
            return false;
        }
        bytes = bytes.subspan(n);
    }
    return true;
}
