#include "tools/common/bundle_identity.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "media/bundle_source.h"

std::uint64_t fnv1a64(const void* bytes, std::size_t size) {
    const auto* const at = static_cast<const unsigned char*>(bytes);
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ at[i]) * 1099511628211ull;
    }
    return hash;
}

std::string hex64(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string bundleIdentityOf(const ByteSource& bytes) {
    std::vector<std::uint8_t> head(BundleIdentityBytes);
    const std::size_t got = readSourceAt(bytes, 0, head.data(), head.size());
    // Fewer bytes only when the bundle is shorter: anything else is a
    // failed read, whose identity could be another bundle's.
    const auto expected = static_cast<std::size_t>(
        std::min<std::int64_t>(bytes.size, static_cast<std::int64_t>(BundleIdentityBytes)));
    if (bytes.size <= 0 || got != expected) {
        return "";
    }
    return std::to_string(bytes.size) + "-" + hex64(fnv1a64(head.data(), got));
}

std::string bundleIdentity(const std::string& place) {
    // Through the opening the tools read the bundle by, so that a folder or
    // an image gives the bundle's bytes, not its own.
    const BundleSource source = openBundleSource(place.c_str());
    if (source.file == nullptr) {
        return "";
    }
    std::string identity = bundleIdentityOf(bundleBytes(source));
    std::fclose(source.file);
    return identity;
}
