#pragma once
// Gains and peaks as the tags hold them.
#include <string>

// "-6.52 dB", "0.912345", "-1669" (Q7.8, as Opus's R128 tags hold it).
std::string gainText(double gain);
std::string peakText(double peak);
std::string r128GainText(double gain);
