// Times as the status line and the messages show them.
#include "tools/zelvor-play/player.h"

#include <cstdint>
#include <cstdio>

#include "tools/zelvor-play/pcm_output.h"

namespace {} // namespace

std::string timeText(std::int64_t frames) {
    const std::int64_t seconds = frames / SampleRate;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}
