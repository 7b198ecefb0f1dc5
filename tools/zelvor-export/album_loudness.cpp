#include "tools/zelvor-export/album_loudness.h"

#include <cstdio>
#include <vector>

#include "bundle/catalogue.h"
#include "tools/common/loudness.h"

void measureAlbum(StreamReader& reader, const OpenBundle& bundle, AlbumTags& album,
                  std::int32_t rate, bool progress) {
    const std::int32_t count = visibleCount();
    std::vector<LoudnessMeter> meters(static_cast<std::size_t>(count));
    album.tracks.assign(static_cast<std::size_t>(count), Loudness{});
    for (std::int32_t number = 0; number < count; ++number) {
        if (progress) {
            std::fprintf(stderr, "\rMeasuring loudness %d/%d", number + 1, count);
        }
        const auto at = static_cast<std::size_t>(number);
        album.tracks[at] = measureRow(reader, bundle, rowOfNumber(number), rate, meters[at]);
    }
    if (progress) {
        std::fprintf(stderr, "\r%*s\r", 32, "");
    }
    album.album = albumLoudness(meters);
    for (LoudnessMeter& meter : meters) {
        stopMeter(meter);
    }
}
