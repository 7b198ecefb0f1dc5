#pragma once
// Loudness as EBU R 128 measures it (libebur128): a track's integrated
// loudness, sample peak and true peak, an album's over all its tracks heard as one, and
// the gains that ReplayGain 2.0 and Opus's R128 tags are made of.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ebur128.h>
#include <vector>

#include "tools/common/track_survey.h"

// ReplayGain 2.0 brings a track to -18 LUFS; Opus's R128 gains to -23.
inline constexpr double ReplayGainReference = -18.0;
inline constexpr double R128Reference = -23.0;

struct Loudness {
    // False for silence or a stream too short to measure: no 400 ms block
    // above the -70 LUFS gate.
    bool measured = false;
    double integrated = 0; // LUFS
    // The largest sample, full scale being 1.0: what a gain applied to the
    // samples themselves (zelvor-play's) must keep within full scale.
    double peak = 0;
    // The highest level between the samples too (four times oversampled),
    // full scale being 1.0, never below peak: what ReplayGain 2.0 scanners
    // write as the peak tags, the level a player's output may reach.
    double truePeak = 0;
};

// One stream being measured. Its state is kept after the stream's end, so
// that an album can be measured over the blocks of all its tracks.
struct LoudnessMeter {
    ebur128_state* state = nullptr;
};

// False when libebur128 cannot start (out of memory or a rate it refuses).
bool startMeter(LoudnessMeter& meter, std::int32_t rate, std::int32_t channels);
// Interleaved 16-bit samples, frames of every channel.
bool meterSamples(LoudnessMeter& meter, const std::int16_t* samples, std::size_t frames);
Loudness meterLoudness(const LoudnessMeter& meter);
void stopMeter(LoudnessMeter& meter);

// The album: its loudness gated over the blocks of every track together (not
// an average of the tracks' loudness), its peaks the highest track's.
// Meters that never started are left out.
Loudness albumLoudness(const std::vector<LoudnessMeter>& meters);

// The gain, in dB, that brings loudness to reference.
double gainTo(double reference, const Loudness& loudness);

// Streams the track at a catalogue row through the player's stream reader
// (see track_survey.h) into meter, started here at rate: the samples the
// player plays and the final partial batch it drops, as export writes them.
// Not measured when the row does not open, nor when stop (looked at between
// batches, so that a thread measuring can be ended at once) is set: the
// meter is stopped then.
Loudness measureRow(StreamReader& reader, const OpenBundle& bundle, std::int32_t row,
                    std::int32_t rate, LoudnessMeter& meter,
                    const std::atomic<bool>* stop = nullptr);
