#pragma once
// What tells one bundle from another wherever it is found: the key under
// which zelvor-play keeps a bundle's saved position and its loudness
// figures (and any tool a cache of its own).
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/byte_source.h"

// The bytes of a bundle that its identity is taken from: its first track's
// header and block table.
inline constexpr std::size_t BundleIdentityBytes = 65536;

// The identity of the bundle that place names in any of the ways the tools
// open one (the bundle file, a folder holding it or the CD's "zelvor"
// folder, a CD image, a drive): "SIZE-HASH", the bundle's own length in bytes
// and the hash of its first BundleIdentityBytes bytes. The same bundle gives
// the same identity through its file, its folder and an image of its CD; a
// bundle moved keeps it. "" when no bundle can be opened there.
std::string bundleIdentity(const std::string& place);
// The same for a bundle's bytes already open, as the page reads a picked
// file: "" when they cannot be read.
std::string bundleIdentityOf(const ByteSource& bytes);

// FNV-1a, 64 bits: a checksum for telling bytes apart, no defence against
// bytes made to match.
std::uint64_t fnv1a64(const void* bytes, std::size_t size);
// value as 16 lowercase hex digits.
std::string hex64(std::uint64_t value);
