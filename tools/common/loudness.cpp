/*
 * Wraps libebur128 for the tools. A meter is started for each stream, fed interleaved 16-bit
 * frames, and read for integrated loudness and peaks. Meters kept after their streams end are
 * combined to measure an album. measureRow drives one catalogue row through the stream reader,
 * batch by batch, into a stereo meter; each of its failures leaves the meter stopped with a null
 * state, which meterLoudness reports as not measured and albumLoudness leaves out.
 */
#include "tools/common/loudness.h"

#include <algorithm>
#include <cmath>

#include "stream/stream_reader.h"
#include "tools/common/track_survey.h"

bool startMeter(LoudnessMeter& meter, std::int32_t rate, std::int32_t channels) {
    // Frees any earlier state first, so restarting a meter does not lose it.
    stopMeter(meter);
    // All three modes are asked for here, because libebur128 answers a query only for modes
    // enabled at init.
    meter.state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                               EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
    return meter.state != nullptr;
}

bool meterSamples(LoudnessMeter& meter, const std::int16_t* samples, std::size_t frames) {
    // A stopped meter refuses samples instead of handing the library a null state.
    return meter.state != nullptr &&
           ebur128_add_frames_short(meter.state, samples, frames) == EBUR128_SUCCESS;
}

namespace {

double samplePeak(const LoudnessMeter& meter) {
    double highest = 0;
    // The highest over all channels; a channel whose query fails is skipped, so the result is 0
    // when every channel fails.
    for (unsigned channel = 0; channel < meter.state->channels; ++channel) {
        double peak = 0;
        if (ebur128_sample_peak(meter.state, channel, &peak) == EBUR128_SUCCESS) {
            highest = std::max(highest, peak);
        }
    }
    return highest;
}

// Never below the sample peak, whatever the library's interpolation makes
// of a lone sample.
double truePeak(const LoudnessMeter& meter) {
    double highest = samplePeak(meter);
    for (unsigned channel = 0; channel < meter.state->channels; ++channel) {
        double peak = 0;
        if (ebur128_true_peak(meter.state, channel, &peak) == EBUR128_SUCCESS) {
            highest = std::max(highest, peak);
        }
    }
    return highest;
}

} // namespace

Loudness meterLoudness(const LoudnessMeter& meter) {
    Loudness loudness;
    if (meter.state == nullptr) {
        return loudness;
    }
    double integrated = 0;
    // Silence measures as minus infinity.
    loudness.measured = ebur128_loudness_global(meter.state, &integrated) == EBUR128_SUCCESS &&
                        std::isfinite(integrated);
    // 0 when not measured, so a caller must check measured before trusting a gain from it.
    loudness.integrated = loudness.measured ? integrated : 0;
    loudness.peak = samplePeak(meter);
    loudness.truePeak = truePeak(meter);
    return loudness;
}

void stopMeter(LoudnessMeter& meter) {
    if (meter.state != nullptr) {
        // ebur128_destroy takes the pointer's address; the assignment below keeps the meter null
        // on every path.
        ebur128_destroy(&meter.state);
    }
    meter.state = nullptr;
}

Loudness albumLoudness(const std::vector<LoudnessMeter>& meters) {
    std::vector<ebur128_state*> states;
    Loudness album;
    for (const LoudnessMeter& meter : meters) {
        if (meter.state != nullptr) {
            states.push_back(meter.state);
            album.peak = std::max(album.peak, samplePeak(meter));
            album.truePeak = std::max(album.truePeak, truePeak(meter));
        }
    }
    double integrated = 0;
    // Gates the blocks of all the states together, so a quiet track does not pull the figure down
    // as it would in an average.
    album.measured = !states.empty() &&
                     ebur128_loudness_global_multiple(states.data(), states.size(), &integrated) ==
                         EBUR128_SUCCESS &&
                     std::isfinite(integrated);
    album.integrated = album.measured ? integrated : 0;
    return album;
}

double gainTo(double reference, const Loudness& loudness) {
    // For example, a track at -23 LUFS against ReplayGainReference (-18) gets +5 dB.
    return reference - loudness.integrated;
}

Loudness measureRow(StreamReader& reader, const OpenBundle& bundle, std::int32_t row,
                    std::int32_t rate, LoudnessMeter& meter, const std::atomic<bool>* stop) {
    // Stopped before the row opens, so a failed open or start returns with no state left over from
    // an earlier track.
    stopMeter(meter);
    if (openRow(reader, bundle, row).state != RowState::Ready || !startMeter(meter, rate, 2)) {
        return {};
    }
    while (true) {
        // A relaxed load is enough: only the flag itself is read, and nothing else is published
        // through it.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            stopMeter(meter);
            return {};
        }
        const std::int32_t count = fillBatch(reader);
        // count is in samples over two interleaved channels, so 4096 samples are 2048 frames.
        if (!meterSamples(meter, reader.SampleBuffer.data(), static_cast<std::size_t>(count / 2))) {
            stopMeter(meter);
            return {};
        }
        // Fewer than a full batch: the data has ended.
        if (count < SampleBatchSize) {
            break;
        }
    }
    // The meter is left started so that albumLoudness can still use its state.
    return meterLoudness(meter);
}
