/*
 * Decodes the tracks of the playing order batch by batch into Decode.pending and writes each batch
 * to the device, scaled by gain and volume. openForDecoding opens a slot, passing over tracks that
 * cannot be played, and sets the gain factor. decodeBatch fills pending and moves to the next slot
 * when a batch comes up short. feedDevice writes pending until the device takes no more. Each
 * track begun pushes a stretch onto Timeline at the device frame count where its first frames go,
 * so that what is heard can be traced back to a track.
 */
#include "tools/zelvor-play/decoding.h"

#include <algorithm>
#include <cmath>

#include "tools/zelvor-play/gain.h"
#include "tools/zelvor-play/pcm_output.h"
#include "tools/zelvor-play/play_order.h"
#include "tools/zelvor-play/player.h"
#include "tools/zelvor-play/player_state.h"
#include "tools/zelvor-play/terminal.h"

Decoding Decode;

namespace {

// The samples of the next write: the track's loudness gain and, where the
// output does not apply it itself, the volume, in one multiplication; at
// unity the samples stay as decoded, bit for bit.
const std::int16_t* scaledPending(std::int32_t frames) {
    // pendingOffset counts frames of two samples each, hence the doubling.
    const std::int16_t* const samples =
        Decode.pending.data() + static_cast<std::ptrdiff_t>(Decode.pendingOffset) * 2;
    // When the output applies the volume itself, only the track's gain is multiplied in here.
    const double factor = (pcmAppliesVolume() ? 1.0 : Playing.volume) * Decode.pendingFactor;
    if (factor == 1.0) {
        return samples;
    }
    // lround rounds halves away from zero: 1001 at 0.5 gives 501. 32767 at 1.0001 gives 32770,
    // held at 32767.
    for (std::int32_t i = 0; i < frames * 2; ++i) {
        // The gain keeps the track's peak within full scale; a rounding up
        // at the very top must not wrap.
        Decode.scaled[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
            std::clamp<long>(std::lround(samples[i] * factor), -32768, 32767));
    }
    // Valid only until the next call, which writes over scaled.
    return Decode.scaled.data();
}

// Decodes the next batch into Decode.pending (which is empty); false when
// every track has been decoded.
bool decodeBatch() {
    while (Decode.slot >= 0) {
        // Pushed when the track's first batch is decoded, so deviceStart is the device frame count
        // at which that batch will begin.
        if (Decode.newStretch) {
            Timeline.stretches.push_back({Timeline.written, Decode.slot, Decode.frame,
                                          Decode.trackStarts, Decode.gained, Decode.gain});
            Decode.newStretch = false;
            Playing.playedAnything = true;
        }
        // A count of samples, two to a frame.
        const std::int32_t count = fillBatch(*Decode.reader);
        if (count > 0) {
            std::copy_n(Decode.reader->SampleBuffer.begin(), count, Decode.pending.begin());
            // Taken before a short batch opens the next track below, so these samples keep their
            // own track's factor.
            Decode.pendingFactor = Decode.factor;
            Decode.pendingFrames = count / 2;
            Decode.pendingOffset = 0;
            Decode.frame += Decode.pendingFrames;
        }
        // A short batch ends the track: the next is opened from frame 0. When count is 0 the loop
        // decodes from that track at once, or ends if none is left.
        if (count < SampleBatchSize) {
            openForDecoding(advance(Decode.slot, true), 0, true);
        }
        if (count > 0) {
            return true;
        }
    }
    return false;
}

// Track numbers in the order skipped, a run of numbers one after another
// as "first-last": "12-20, 25".
std::string numbersText(const std::vector<std::int32_t>& numbers) {
    std::string text;
    // Runs are only ascending steps in the order given: {12,13,14,20,25} gives "12-14, 20, 25",
    // and {3,3} gives "3, 3".
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t end = i + 1;
        while (end < numbers.size() && numbers[end] == numbers[end - 1] + 1) {
            ++end;
        }
        // Appended piece by piece: GCC 12 at -O3 takes "..." + std::string
        // for an overlapping copy (a false -Wrestrict).
        if (!text.empty()) {
            text += ", ";
        }
        text += std::to_string(numbers[i]);
        if (end - i > 1) {
            text += '-';
            text += std::to_string(numbers[end - 1]);
        }
        i = end;
    }
    return text;
}

} // namespace

// With one track the line it was told with is printed as it stands. With none, nothing is printed.
// Either way the count is reset.
void tellAbsent() {
    if (Decode.absentCount == 1) {
        printMessage(Decode.absentLine);
    } else if (Decode.absentCount > 1) {
        printMessage(std::to_string(Decode.absentCount) + " tracks skipped (" +
                     numbersText(Decode.absentNumbers) +
                     "): the bundle ends, or holds zeros, where they should be");
    }
    Decode.absentCount = 0;
    Decode.absentNumbers.clear();
}

void openForDecoding(std::int32_t slot, std::int64_t frame, bool announce) {
    // Set first, so that every way out without a playable track leaves -1.
    Decode.slot = -1;
    // At most slotCount() openings are tried, so the search ends even when advance keeps handing
    // slots.
    for (std::int32_t tried = 0; slot >= 0 && tried < slotCount(); ++tried) {
        const RowOpening opening =
            openRow(*Decode.reader, Decode.bundle, rowOfNumber(numberOf(slot)));
        // Each entry's problem is printed only once, however often it is tried again.
        const std::size_t entry = entryOf(slot);
        if (opening.state == RowState::Ready) {
            // The skipped tracks are told before any message about this one.
            tellAbsent();
            const std::int64_t frames = opening.samples / 2;
            const std::int64_t whole =
                samplesRemaining(*Decode.reader, Decode.reader->track.blocks.count) / 2;
            // A bundle holding 1000 of 3000 frames tells the track as cut short and plays the
            // 1000.
            if (frames < whole && !Decode.reported[entry]) {
                Decode.reported[entry] = true;
                printMessage(trackName(slot) + " is cut short: the bundle ends " +
                             timeText(frames) + " into its " + timeText(whole));
            }
            framesOf(slot) = frames;
            // A frame past the end lands at the end. The first batch then comes up short and moves
            // on.
            frame = std::clamp<std::int64_t>(frame, 0, frames);
            if (frame > 0) {
                seekStream(*Decode.reader, frame);
            }
            Decode.slot = slot;
            Decode.frame = frame;
            Decode.newStretch = true;
            Decode.gain = 0;
            const bool first = !Playing.playedAnything;
            if (first) {
                measureTrackNow(numberOf(slot), Queue.shuffle);
            }
            Decode.gained = trackGain(numberOf(slot), Queue.shuffle, Decode.gain);
            // -6 dB gives 10^-0.3, about 0.501.
            Decode.factor = Decode.gained ? std::pow(10.0, Decode.gain / 20.0) : 1.0;
            // A move within a track (announce false) keeps its start number, so it is not
            // announced as a new track.
            Decode.trackStarts += announce ? 1 : 0;
            return;
        }
        if (!Decode.reported[entry]) {
            Decode.reported[entry] = true;
            const std::string line = trackName(slot) + " skipped: " + openingProblem(opening);
            if (opening.state == RowState::NoTrack) {
                Decode.absentLine = line;
                ++Decode.absentCount;
                Decode.absentNumbers.push_back(numberOf(slot));
            } else {
                printMessage(line);
            }
        }
        // The next track begins at its start and is announced, since it differs from the one asked
        // for.
        slot = advance(slot, false);
        frame = 0;
        announce = true;
    }
    // Nothing of the queue at all is for the caller to tell.
    if (Decode.absentCount < slotCount()) {
        tellAbsent();
    }
}

// Returns true when the device takes nothing more (put 0) or every track is written, and false on
// a write error.
bool feedDevice() {
    for (;;) {
        if (Decode.pendingOffset >= Decode.pendingFrames && !decodeBatch()) {
            return true;
        }
        const std::int32_t frames = Decode.pendingFrames - Decode.pendingOffset;
        const long put = pcmWrite(scaledPending(frames), frames);
        if (put < 0) {
            return false;
        }
        if (put == 0) {
            return true;
        }
        Decode.pendingOffset += static_cast<std::int32_t>(put);
        // Frames given to the device since the last moveTo: the count that stretches' deviceStart
        // is measured on.
        Timeline.written += static_cast<std::uint64_t>(put);
    }
}

// The device may still hold frames not yet heard.
bool allWritten() {
    return Decode.slot < 0 && Decode.pendingOffset >= Decode.pendingFrames;
}
