#pragma once
// Reading a file of a CD's file system in place, from an image of the CD or
// from its drive, where the system offers a library for it.
#include <cstdint>
#include <cstdio>

#include "media/bundle_source.h"

// Looks up the bundle in the image or device at path (in the root folder or
// the "zelvor" folder, letter case ignored) and opens it as a stream over
// its extent. file stays nullptr with fault NotFound when path is no image
// that this build can read: the caller then takes it as a plain file.
BundleSource openBundleInImage(const char* path);
