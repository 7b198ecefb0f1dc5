#pragma once
// The loudness of a bundle's tracks and of them all as the album, for the
// gain tags: from the figures kept for the bundle (tools/common/
// loudness_cache.h), else measured on several threads and kept.
#include <cstdint>
#include <string>

#include "tools/zelvor-export/tags.h"

// The loudness of every visible track of the bundle at bundlePath, and of
// them all together as the album, whichever tracks are exported: the album
// gain does not depend on the choice. Tracks that do not open are left out.
// The figures kept for the bundle are taken when there are any; else the
// tracks are measured on up to jobs threads at once, each opening the
// bundle for itself, and the figures are kept for the next run (when every
// thread could read the bundle). A line of progress is drawn on standard
// error while measuring when progress is set. Nothing is printed otherwise:
// a cache that cannot be written costs the next run its measuring only.
void measureAlbum(const std::string& bundlePath, AlbumTags& album, bool progress,
                  std::int32_t jobs);
