#include "tools/zelvor-play/player.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <numeric>
#include <random>

#include "bundle/catalogue.h"
#include "platform/device_reopen.h"
#include "stream/stream_reader.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-play/gain.h"
#include "tools/zelvor-play/pcm_output.h"
#include "tools/zelvor-play/terminal.h"

namespace {

using Clock = DeviceClock;

constexpr std::int64_t FramesPerSecond = PlayRate;
// Previous goes back to the start of the track heard when this far in.
constexpr std::int64_t RestartFrames = 3 * FramesPerSecond;

PlayOptions Options;
// The bundle and the one stream the tracks are decoded through, in turn.
OpenBundle Bundle;
std::unique_ptr<StreamReader> Reader;

// The playing order: slot to queue position. A slot is where a track stands
// in the order it is played; the queue is the tracks as given.
std::vector<std::int32_t> Order;
// A new order being made, and the slot of each queue position in it: sized
// once at the start, so that a new round allocates nothing.
std::vector<std::int32_t> NewOrder;
std::vector<std::int32_t> SlotOfEntry;
LoopMode Loop = LoopMode::None;
bool Shuffle = false;
double Volume = 1.0;
std::mt19937 Random;

// A stretch of the device's frames that comes from one track: the frames
// written from deviceStart on are the track's from trackFrame on.
struct Stretch {
    std::uint64_t deviceStart;
    std::int32_t slot;
    std::int64_t trackFrame;
    // Which start of a track the stretch belongs to: a seek within the
    // track keeps it, playing a track (again) takes the next.
    std::uint64_t start;
    // The loudness gain its samples were given, in dB (known: one was).
    bool gained;
    double gain;
};

// Frames written since the device was last emptied, and the stretches they
// come from, oldest first; the first is the one heard.
std::uint64_t Written = 0;
std::deque<Stretch> Stretches;

// The track being decoded: its slot (-1 when every track is decoded), its
// length and the frame its next batch begins at. NewStretch: its next batch
// begins a stretch.
std::int32_t DecodeSlot = -1;
std::int64_t DecodeFrame = 0;
bool NewStretch = false;
std::uint64_t TrackStarts = 0;
// The gain of the track being decoded, chosen when it begins and kept to
// its end, and the factor its samples are multiplied by with it.
bool DecodeGained = false;
double DecodeGain = 0;
double DecodeFactor = 1.0;
std::vector<std::int64_t> TrackFrames; // per queue position, once opened
std::vector<bool> Reported;            // per queue position: its damage has been told

// Decoded samples not yet taken by the device.
std::array<std::int16_t, SampleBatchSize> Pending{};
std::int32_t PendingFrames = 0;
std::int32_t PendingOffset = 0;

// What is heard, as last worked out, and the device's delay then (kept for
// when the device has gone and can no longer say).
std::int64_t LastDelay = 0;
std::int32_t HeardSlot = -1;
std::int64_t HeardFrame = 0;
std::uint64_t AnnouncedStart = 0;

bool Paused = false;
bool Stopped = false;      // paused at the start of the track, as the bus's Stop asks
bool DevicePaused = false; // the device holds its frames
bool Quit = false;
bool Ended = false; // everything played out
bool PlayedAnything = false;

bool DeviceLost = false;
bool DeviceGone = false; // lost and not back in time
bool Room = true;        // the device said it has room for more (or has no way to say)
DeviceLoss Loss{};

unsigned Changes = 0;
// The slots of tracks that began to be heard, for the loop's line per
// track. A few are enough: the loop takes them every turn.
std::array<std::int32_t, 8> StartedTracks{};
std::size_t StartedCount = 0;

// Tracks skipped because the bundle holds nothing where they should be,
// told in one line rather than one each.
std::int32_t AbsentCount = 0;
std::string AbsentLine;

std::size_t entryOf(std::int32_t slot) {
    return static_cast<std::size_t>(Order[static_cast<std::size_t>(slot)]);
}

std::int32_t numberOf(std::int32_t slot) {
    return Options.tracks[entryOf(slot)];
}

const char* titleOf(std::int32_t slot) {
    return TrackCatalogue[static_cast<std::size_t>(rowOfNumber(numberOf(slot)))].title;
}

std::int64_t& framesOf(std::int32_t slot) {
    return TrackFrames[entryOf(slot)];
}

std::string trackName(std::int32_t slot) {
    return "track " + std::to_string(numberOf(slot)) + " (" + titleOf(slot) + ")";
}

// Puts every slot that the player holds into NewOrder, by the queue
// position each stands for, and makes NewOrder the playing order.
void reorder() {
    for (std::size_t slot = 0; slot < NewOrder.size(); ++slot) {
        SlotOfEntry[static_cast<std::size_t>(NewOrder[slot])] = static_cast<std::int32_t>(slot);
    }
    const auto move = [](std::int32_t& slot) {
        if (slot >= 0) {
            slot = SlotOfEntry[entryOf(slot)];
        }
    };
    for (Stretch& stretch : Stretches) {
        move(stretch.slot);
    }
    for (std::size_t i = 0; i < StartedCount; ++i) {
        move(StartedTracks[i]);
    }
    move(DecodeSlot);
    move(HeardSlot);
    std::swap(Order, NewOrder);
}

// A new shuffled order for the round after the one that ends with slot:
// it does not begin with the track just heard, where another can begin it.
void newRound(std::int32_t lastSlot) {
    NewOrder = Order;
    std::shuffle(NewOrder.begin(), NewOrder.end(), Random);
    const std::int32_t last = numberOf(lastSlot);
    const auto other = std::find_if(NewOrder.begin(), NewOrder.end(), [&](std::int32_t entry) {
        return Options.tracks[static_cast<std::size_t>(entry)] != last;
    });
    if (other != NewOrder.end()) {
        std::iter_swap(NewOrder.begin(), other);
    }
    reorder();
}

// The slot after slot: as the end of a track leads on (natural) or as
// Next asks. The end of a round with Playlist looping begins the next
// round, in a new order when shuffled; -1 when there is none.
std::int32_t advance(std::int32_t slot, bool natural) {
    if (natural && Loop == LoopMode::Track) {
        return slot;
    }
    if (slot + 1 < slotCount()) {
        return slot + 1;
    }
    if (Loop != LoopMode::Playlist) {
        return -1;
    }
    if (Shuffle && slotCount() > 1) {
        newRound(slot);
    }
    return 0;
}

std::int32_t slotBefore(std::int32_t slot) {
    if (slot > 0) {
        return slot - 1;
    }
    return Loop == LoopMode::Playlist ? slotCount() - 1 : -1;
}

void tellAbsent() {
    if (AbsentCount == 1) {
        printMessage(AbsentLine);
    } else if (AbsentCount > 1) {
        printMessage(std::to_string(AbsentCount) +
                     " tracks skipped: the bundle ends, or holds zeros, where they should be");
    }
    AbsentCount = 0;
}

// Opens the track at slot for decoding from frame, passing over tracks that
// cannot be played (each told once); none left: DecodeSlot is -1.
void openForDecoding(std::int32_t slot, std::int64_t frame, bool announce) {
    DecodeSlot = -1;
    for (std::int32_t tried = 0; slot >= 0 && tried < slotCount(); ++tried) {
        const RowOpening opening = openRow(*Reader, Bundle, rowOfNumber(numberOf(slot)));
        const std::size_t entry = entryOf(slot);
        if (opening.state == RowState::Ready) {
            tellAbsent();
            const std::int64_t frames = opening.samples / 2;
            const std::int64_t whole = samplesRemaining(*Reader, Reader->track.blocks.count) / 2;
            if (frames < whole && !Reported[entry]) {
                Reported[entry] = true;
                printMessage(trackName(slot) + " is cut short: the bundle ends " +
                             timeText(frames) + " into its " + timeText(whole));
            }
            framesOf(slot) = frames;
            frame = std::clamp<std::int64_t>(frame, 0, frames);
            if (frame > 0) {
                seekStream(*Reader, frame);
            }
            DecodeSlot = slot;
            DecodeFrame = frame;
            NewStretch = true;
            DecodeGain = 0;
            DecodeGained = trackGain(numberOf(slot), Shuffle, DecodeGain);
            DecodeFactor = DecodeGained ? std::pow(10.0, DecodeGain / 20.0) : 1.0;
            TrackStarts += announce ? 1 : 0;
            return;
        }
        if (!Reported[entry]) {
            Reported[entry] = true;
            const std::string line = trackName(slot) + " skipped: " + openingProblem(opening);
            if (opening.state == RowState::NoTrack) {
                AbsentLine = line;
                ++AbsentCount;
            } else {
                printMessage(line);
            }
        }
        slot = advance(slot, false);
        frame = 0;
        announce = true;
    }
    // Nothing of the queue at all is for the caller to tell.
    if (AbsentCount < slotCount()) {
        tellAbsent();
    }
}

// The volume and the track's loudness gain, in one multiplication; at unity
// the samples stay as decoded, bit for bit.
void scale(std::int16_t* samples, std::int32_t count) {
    const double factor = Volume * DecodeFactor;
    if (factor == 1.0) {
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        // The gain keeps the track's peak within full scale; a rounding up
        // at the very top must not wrap.
        samples[i] = static_cast<std::int16_t>(
            std::clamp<long>(std::lround(samples[i] * factor), -32768, 32767));
    }
}

// Decodes the next batch into Pending (which is empty); false when every
// track has been decoded.
bool decodeBatch() {
    while (DecodeSlot >= 0) {
        if (NewStretch) {
            Stretches.push_back(
                {Written, DecodeSlot, DecodeFrame, TrackStarts, DecodeGained, DecodeGain});
            NewStretch = false;
            PlayedAnything = true;
        }
        const std::int32_t count = fillBatch(*Reader);
        if (count > 0) {
            std::copy_n(Reader->SampleBuffer.begin(), count, Pending.begin());
            scale(Pending.data(), count);
            PendingFrames = count / 2;
            PendingOffset = 0;
            DecodeFrame += PendingFrames;
        }
        if (count < SampleBatchSize) {
            openForDecoding(advance(DecodeSlot, true), 0, true);
        }
        if (count > 0) {
            return true;
        }
    }
    return false;
}

void announce(const Stretch& stretch) {
    if (stretch.start == AnnouncedStart) {
        return;
    }
    AnnouncedStart = stretch.start;
    Changes |= ChangedTrack | ChangedCanGo | ChangedShown;
    if (StartedCount < StartedTracks.size()) {
        StartedTracks[StartedCount++] = stretch.slot;
    }
}

// Works out what is heard from what the device says it still holds. The
// track heard is set before its change is flagged: the loop tells the bus
// only after this, so listeners read the new track.
void followDevice() {
    std::int64_t delay = LastDelay;
    if (pcmIsOpen() && !DeviceLost) {
        delay = pcmDelay();
        if (delay < 0) {
            delay = LastDelay;
        }
    }
    LastDelay = delay;
    const std::uint64_t heard =
        Written - std::min<std::uint64_t>(Written, static_cast<std::uint64_t>(delay));
    while (Stretches.size() > 1 && Stretches[1].deviceStart <= heard) {
        announce(Stretches.front());
        Stretches.pop_front();
    }
    if (Stretches.empty()) {
        return;
    }
    const Stretch& now = Stretches.front();
    HeardSlot = now.slot;
    HeardFrame = std::min(now.trackFrame + static_cast<std::int64_t>(heard - now.deviceStart),
                          framesOf(now.slot));
    announce(now);
}

bool feedDevice();
void loseDevice();

// Empties the device and goes on from frame of the track at slot: a track
// that starts (announceIt), or a move within the track heard.
void moveTo(std::int32_t slot, std::int64_t frame, bool announceIt) {
    const std::uint64_t heardStart = Stretches.empty() ? 0 : Stretches.front().start;
    const bool heardGained = !Stretches.empty() && Stretches.front().gained;
    const double heardGain = Stretches.empty() ? 0 : Stretches.front().gain;
    if (pcmIsOpen() && !DeviceLost) {
        pcmDrop();
        // An emptied device has room: the new position goes out at once.
        Room = true;
    }
    DevicePaused = false;
    Written = 0;
    LastDelay = 0;
    Stretches.clear();
    PendingFrames = 0;
    PendingOffset = 0;
    openForDecoding(slot, frame, announceIt);
    if (DecodeSlot < 0) {
        // Nothing playable from there on: the end.
        Quit = true;
        return;
    }
    // The new stretch stands for what is heard at once, also while paused.
    const bool sameStart = !announceIt && DecodeSlot == slot;
    if (sameStart) {
        // A move within the track heard keeps its level.
        DecodeGained = heardGained;
        DecodeGain = heardGain;
        DecodeFactor = DecodeGained ? std::pow(10.0, DecodeGain / 20.0) : 1.0;
    }
    Stretches.push_back({0, DecodeSlot, DecodeFrame, sameStart ? heardStart : TrackStarts,
                         DecodeGained, DecodeGain});
    NewStretch = false;
    HeardSlot = DecodeSlot;
    HeardFrame = DecodeFrame;
    PlayedAnything = true;
    announce(Stretches.front());
    Changes |= ChangedSeeked | ChangedShown;
    // The new sound goes to the device at once, before anything is shown.
    if (!Paused && !DeviceLost && !feedDevice()) {
        loseDevice();
    }
}

// Feeds the device until it is full or the tracks are all decoded; false
// when the device has gone.
bool feedDevice() {
    for (;;) {
        if (PendingOffset >= PendingFrames && !decodeBatch()) {
            return true;
        }
        const long put = pcmWrite(Pending.data() + static_cast<std::ptrdiff_t>(PendingOffset) * 2,
                                  PendingFrames - PendingOffset);
        if (put < 0) {
            return false;
        }
        if (put == 0) {
            return true;
        }
        PendingOffset += static_cast<std::int32_t>(put);
        Written += static_cast<std::uint64_t>(put);
    }
}

bool allWritten() {
    return DecodeSlot < 0 && PendingOffset >= PendingFrames;
}

void loseDevice() {
    followDevice();
    pcmClose();
    DeviceLost = true;
    Loss = deviceLost(Clock::now());
}

// Looks for the device again; when it is back, plays on from what was heard.
void reopenDevice() {
    const auto now = Clock::now();
    if (!reopenDue(Loss, now)) {
        return;
    }
    reopenTried(Loss, now);
    std::string error;
    if (pcmOpen(Options.device, error)) {
        DeviceLost = false;
        moveTo(HeardSlot, HeardFrame, false);
        return;
    }
    if (reopenGivenUp(Loss, now)) {
        printMessage(pcmOutputName() + " has gone and did not come back");
        Quit = true;
        DeviceGone = true;
    }
}

// After the order or the looping changed: what follows the track heard is
// decided again. Frames of a following track that the device already holds
// are dropped and the track heard goes on from where it is heard.
void requeue() {
    if (HeardSlot < 0 || Quit || Ended) {
        return;
    }
    followDevice();
    const bool decodingHeard = Stretches.size() == 1 && !NewStretch && DecodeSlot >= 0;
    if (decodingHeard) {
        return;
    }
    if (Stretches.size() == 1 && DecodeSlot < 0) {
        // Everything decoded, and the track heard is the last: what now
        // follows it joins on without a gap.
        openForDecoding(advance(HeardSlot, true), 0, true);
        return;
    }
    moveTo(HeardSlot, HeardFrame, false);
}

// NewOrder: the queue's own order.
void queueOrder() {
    NewOrder.resize(Options.tracks.size());
    std::iota(NewOrder.begin(), NewOrder.end(), 0);
}

} // namespace

std::string timeText(std::int64_t frames) {
    const std::int64_t seconds = frames / FramesPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

bool playerOpen(const PlayOptions& options) {
    Options = options;
    Loop = options.loop;
    Shuffle = options.shuffle;
    Random.seed(std::random_device{}());
    Order = options.order;
    if (Order.size() != Options.tracks.size()) {
        queueOrder();
        Order = NewOrder;
        if (Shuffle) {
            std::shuffle(Order.begin(), Order.end(), Random);
        }
    }
    NewOrder.reserve(Order.size());
    SlotOfEntry.assign(Order.size(), 0);
    TrackFrames.assign(Options.tracks.size(), 0);
    Reported.assign(Options.tracks.size(), false);
    std::string error;
    if (Reader == nullptr) {
        Reader = std::make_unique<StreamReader>();
    }
    if (!openBundle(Bundle, Options.bundle, error)) {
        printMessage(error);
        return false;
    }
    const std::int32_t first = std::clamp<std::int32_t>(options.startSlot, 0, slotCount() - 1);
    openForDecoding(first, options.startFrame, true);
    if (DecodeSlot == first && options.startFrame > framesOf(first)) {
        printMessage("the start " + timeText(options.startFrame) + " lies past the end of " +
                     trackName(first) + ", " + timeText(framesOf(first)) +
                     " long: playing from the track after it");
        openForDecoding(advance(first, false), 0, true);
    }
    if (DecodeSlot < 0) {
        if (AbsentCount == slotCount()) {
            AbsentCount = 0;
            printMessage(Options.bundle + " holds none of the tracks asked for: nothing to play");
        } else {
            tellAbsent();
            printMessage("nothing to play");
        }
        closeBundle(Bundle);
        return false;
    }
    if (!pcmOpen(Options.device, error)) {
        printMessage(error);
        closeBundle(Bundle);
        return false;
    }
    HeardSlot = DecodeSlot;
    HeardFrame = DecodeFrame;
    return true;
}

void playerClose() {
    // Held first, so that the position worked out is the frame heard last.
    if (pcmIsOpen() && !DeviceLost && !Paused && !Ended) {
        followDevice();
        pcmPause(true);
    }
    if (!Ended) {
        followDevice();
    }
    pcmClose();
    closeBundle(Bundle);
}

void playerWork() {
    if (!DeviceLost && !Paused && Room && !feedDevice()) {
        loseDevice();
    }
    if (DeviceLost && !Quit) {
        reopenDevice();
    }
    if (!DeviceLost && !Paused && allWritten()) {
        pcmStartIfWaiting();
    }
    followDevice();
    if (!Quit && !DeviceLost && !Paused && allWritten() && pcmPlayedOut()) {
        followDevice();
        Ended = true;
    }
}

void playerFollow() {
    followDevice();
}

int playerPollDescriptors(pollfd* fds, int room, int& timeout) {
    int count = 0;
    if (!DeviceLost) {
        // Watched while paused and while playing out too: a sound server's
        // connection has its own traffic to answer.
        const bool wantRoom = !Paused && !allWritten();
        count = pcmPollDescriptors(fds, room, wantRoom, timeout);
        if (!Paused && !wantRoom) {
            // Playing out the last frames: look at the device now and then.
            timeout = std::min(timeout, 20);
        }
    } else {
        timeout = std::min(timeout, 100);
    }
    return count;
}

void playerPollEvents(pollfd* fds, int count) {
    Room = DeviceLost || pcmPollEvents(fds, count);
}

bool playerFinished() {
    return Quit || Ended;
}

bool playerEnded() {
    return Ended && !Quit;
}

int playerExitStatus() {
    if (DeviceGone) {
        return PlayFailure;
    }
    return PlayedAnything ? 0 : PlayFailure;
}

unsigned takeChanges() {
    const unsigned changes = Changes;
    Changes = 0;
    return changes;
}

bool takeStartedTrack(std::int32_t& slot) {
    if (StartedCount == 0) {
        return false;
    }
    slot = StartedTracks[0];
    std::copy(StartedTracks.begin() + 1,
              StartedTracks.begin() + static_cast<std::ptrdiff_t>(StartedCount),
              StartedTracks.begin());
    --StartedCount;
    return true;
}

PlayState playState() {
    if (Stopped) {
        return PlayState::Stopped;
    }
    return Paused ? PlayState::Paused : PlayState::Playing;
}

std::int32_t heardSlot() {
    return HeardSlot;
}

std::int64_t heardFrame() {
    return HeardFrame;
}

std::int32_t slotCount() {
    return static_cast<std::int32_t>(Options.tracks.size());
}

std::int32_t numberOfSlot(std::int32_t slot) {
    return numberOf(slot);
}

std::int32_t queuePositionOfSlot(std::int32_t slot) {
    return static_cast<std::int32_t>(entryOf(slot));
}

std::int64_t framesOfSlot(std::int32_t slot) {
    return framesOf(slot);
}

const char* titleOfSlot(std::int32_t slot) {
    return titleOf(slot);
}

bool hasNextTrack() {
    return HeardSlot >= 0 && (HeardSlot + 1 < slotCount() || Loop == LoopMode::Playlist);
}

bool hasPreviousTrack() {
    return HeardSlot >= 0;
}

double volume() {
    return Volume;
}

bool heardGain(double& decibels) {
    if (Stretches.empty() || !Stretches.front().gained) {
        return false;
    }
    decibels = Stretches.front().gain;
    return true;
}

LoopMode loopMode() {
    return Loop;
}

bool shuffled() {
    return Shuffle;
}

const std::vector<std::int32_t>& playingOrder() {
    return Order;
}

const PlayOptions& playOptions() {
    return Options;
}

void pausePlaying() {
    if (Paused || Quit) {
        return;
    }
    followDevice();
    Paused = true;
    if (DeviceLost || pcmPause(true)) {
        DevicePaused = pcmIsOpen() && !DeviceLost;
    } else {
        // A device that cannot hold its frames drops them; playing goes on
        // from the first frame not heard.
        moveTo(HeardSlot, HeardFrame, false);
    }
    Changes |= ChangedStatus | ChangedShown;
}

void resumePlaying() {
    if (!Paused || Quit) {
        return;
    }
    if (DevicePaused && !pcmPause(false)) {
        followDevice();
        moveTo(HeardSlot, HeardFrame, false);
    }
    DevicePaused = false;
    Paused = false;
    Stopped = false;
    Changes |= ChangedStatus | ChangedShown;
}

void playOrPause() {
    if (Paused) {
        resumePlaying();
    } else {
        pausePlaying();
    }
}

void stopPlaying() {
    if (HeardSlot < 0 || Quit) {
        return;
    }
    Paused = true;
    Stopped = true;
    moveTo(HeardSlot, 0, false);
    Changes |= ChangedStatus | ChangedShown;
}

void seekBy(std::int64_t frames) {
    if (HeardSlot < 0 || Quit) {
        return;
    }
    followDevice();
    // Both within a few days' worth of frames: the sum cannot overflow.
    const std::int64_t limit = std::int64_t{1} << 52;
    const std::int64_t target = HeardFrame + std::clamp(frames, -limit, limit);
    if (target >= framesOf(HeardSlot)) {
        nextTrack();
        return;
    }
    moveTo(HeardSlot, std::max<std::int64_t>(0, target), false);
}

void seekTo(std::int32_t slot, std::int64_t frame) {
    if (HeardSlot < 0 || Quit || slot != HeardSlot || frame < 0 || frame > framesOf(HeardSlot)) {
        return;
    }
    moveTo(HeardSlot, frame, false);
}

void nextTrack() {
    if (!hasNextTrack() || Quit) {
        return;
    }
    moveTo(advance(HeardSlot, false), 0, true);
}

void previousTrack() {
    if (HeardSlot < 0 || Quit) {
        return;
    }
    followDevice();
    std::int32_t slot = HeardSlot;
    if (HeardFrame <= RestartFrames && slotBefore(HeardSlot) >= 0) {
        slot = slotBefore(HeardSlot);
    }
    moveTo(slot, 0, slot != HeardSlot);
}

void setVolume(double level) {
    if (std::isnan(level)) {
        return;
    }
    level = std::clamp(level, 0.0, 1.0);
    if (level != Volume) {
        Volume = level;
        Changes |= ChangedVolume;
    }
}

void setLoopMode(LoopMode mode) {
    if (mode == Loop) {
        return;
    }
    Loop = mode;
    Changes |= ChangedLoop | ChangedCanGo;
    requeue();
}

void setShuffle(bool on) {
    if (on == Shuffle) {
        return;
    }
    Shuffle = on;
    queueOrder();
    if (on && HeardSlot >= 0) {
        // The track heard goes on and begins the shuffled order.
        const std::int32_t heard = static_cast<std::int32_t>(entryOf(HeardSlot));
        std::iter_swap(NewOrder.begin(), NewOrder.begin() + heard);
        std::shuffle(NewOrder.begin() + 1, NewOrder.end(), Random);
    } else if (on) {
        std::shuffle(NewOrder.begin(), NewOrder.end(), Random);
    }
    reorder();
    Changes |= ChangedShuffle | ChangedCanGo;
    requeue();
}

void quitPlaying() {
    Quit = true;
}
