/*
 * Formats gains and peaks as tag text: dB to two decimals, peaks to six, and Opus R128 gains as
 * whole 1/256 dB steps.
 */
#include "tools/zelvor-export/gain_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

std::string gainText(double gain) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", gain);
    // Not "-0.00 dB".
    return std::string(text) == "-0.00 dB" ? "0.00 dB" : text;
}

std::string peakText(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

std::string r128GainText(double gain) {
    // -6.52 dB times 256 is -1669.12, rounded to -1669; the clamp keeps it in a signed 16-bit
    // range.
    const double steps = std::clamp(std::round(gain * 256.0), -32768.0, 32767.0);
    return std::to_string(static_cast<std::int32_t>(steps));
}
