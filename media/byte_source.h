#pragma once
// What the decoder reads a bundle through: a read at an offset and a size.
// A file, a file inside a disc image, a drive or a test's buffer each
// provides one; the decoder never knows which.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

struct ByteSource {
    // Reads up to size bytes at position (0 or more) into buffer and returns
    // how many it read: fewer only at the end of the bytes or on a failure.
    std::size_t (*readAt)(const ByteSource& source, std::int64_t position, std::uint8_t* buffer,
                          std::size_t size);
    // What readAt reads from: a file, an image's stream, the bytes themselves.
    void* context;
    // The length in bytes.
    std::int64_t size;
};

inline std::size_t readSourceAt(const ByteSource& source, std::int64_t position,
                                std::uint8_t* buffer, std::size_t size) {
    if (source.readAt == nullptr || position < 0 || size == 0) {
        return 0;
    }
    return source.readAt(source, position, buffer, size);
}

// Bytes in memory (a test's bundle, a slice handed over by a page), which
// must outlive the source.
inline std::size_t readMemoryAt(const ByteSource& source, std::int64_t position,
                                std::uint8_t* buffer, std::size_t size) {
    if (position >= source.size) {
        return 0;
    }
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(size), source.size - position));
    std::memcpy(buffer, static_cast<const std::uint8_t*>(source.context) + position, count);
    return count;
}

inline ByteSource memoryByteSource(std::span<const std::uint8_t> bytes) {
    return {.readAt = readMemoryAt,
            .context = const_cast<std::uint8_t*>(bytes.data()),
            .size = static_cast<std::int64_t>(bytes.size())};
}
