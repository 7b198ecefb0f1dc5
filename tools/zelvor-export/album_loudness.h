#pragma once
// The loudness of a bundle's tracks and of them all as the album, for the
// gain tags.
#include <cstdint>

#include "tools/common/track_survey.h"
#include "tools/zelvor-export/tags.h"

// The loudness of every visible track, and of them all together as the
// album, whichever tracks are exported: the album gain does not depend on
// the choice. Tracks that do not open are left out. A line of progress is
// drawn on standard error when progress is set.
void measureAlbum(StreamReader& reader, const OpenBundle& bundle, AlbumTags& album,
                  std::int32_t rate, bool progress);
