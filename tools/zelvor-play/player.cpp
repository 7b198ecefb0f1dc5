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

// The queue as given and the order it plays in.
struct PlayQueue {
    PlayOptions options;
    // The playing order: slot to queue position. A slot is where a track
    // stands in the order it is played; the queue is the tracks as given.
    std::vector<std::int32_t> order;
    // A new order being made, and the slot of each queue position in it:
    // sized once at the start, so that a new round allocates nothing.
    std::vector<std::int32_t> newOrder;
    std::vector<std::int32_t> slotOfEntry;
    LoopMode loop = LoopMode::None;
    bool shuffle = false;
    std::mt19937 random;
};
PlayQueue Queue;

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

// The bundle, the one stream the tracks are decoded through in turn, and
// the track being decoded.
struct Decoding {
    OpenBundle bundle;
    std::unique_ptr<StreamReader> reader;
    // The track being decoded: its slot (-1 when every track is decoded),
    // its length and the frame its next batch begins at. newStretch: its
    // next batch begins a stretch.
    std::int32_t slot = -1;
    std::int64_t frame = 0;
    bool newStretch = false;
    std::uint64_t trackStarts = 0;
    // The gain of the track being decoded, chosen when it begins and kept
    // to its end, and the factor its samples are multiplied by with it.
    bool gained = false;
    double gain = 0;
    double factor = 1.0;
    std::vector<std::int64_t> trackFrames; // per queue position, once opened
    std::vector<bool> reported;            // per queue position: its damage has been told
    // Decoded samples not yet taken by the device.
    std::array<std::int16_t, SampleBatchSize> pending{};
    std::int32_t pendingFrames = 0;
    std::int32_t pendingOffset = 0;
    // Tracks skipped because the bundle holds nothing where they should be,
    // told in one line rather than one each.
    std::int32_t absentCount = 0;
    std::string absentLine;
};
Decoding Decode;

// What the device holds and what of it is heard.
struct DeviceTimeline {
    // Frames written since the device was last emptied, and the stretches
    // they come from, oldest first; the first is the one heard.
    std::uint64_t written = 0;
    std::deque<Stretch> stretches;
    // What is heard, as last worked out, and the device's delay then (kept
    // for when the device has gone and can no longer say).
    std::int64_t lastDelay = 0;
    std::int32_t heardSlot = -1;
    std::int64_t heardFrame = 0;
    std::uint64_t announcedStart = 0;
};
DeviceTimeline Timeline;

// What the program's loop is to be told.
struct PlayerNews {
    unsigned changes = 0;
    // The slots of tracks that began to be heard, for the loop's line per
    // track. A few are enough: the loop takes them every turn.
    std::array<std::int32_t, 8> startedTracks{};
    std::size_t startedCount = 0;
};
PlayerNews News;

// The device.
struct DeviceState {
    bool paused = false; // the device holds its frames
    bool lost = false;
    bool gone = false; // lost and not back in time
    bool room = true;  // the device said it has room for more (or has no way to say)
    DeviceLoss loss{};
};
DeviceState Device;

// What was asked of the player, and how playing went.
struct PlayingState {
    bool paused = false;
    bool stopped = false; // paused at the start of the track, as the bus's Stop asks
    bool quit = false;
    bool ended = false; // everything played out
    bool playedAnything = false;
    double volume = 1.0;
};
PlayingState Playing;

std::size_t entryOf(std::int32_t slot) {
    return static_cast<std::size_t>(Queue.order[static_cast<std::size_t>(slot)]);
}

std::int32_t numberOf(std::int32_t slot) {
    return Queue.options.tracks[entryOf(slot)];
}

const char* titleOf(std::int32_t slot) {
    return TrackCatalogue[static_cast<std::size_t>(rowOfNumber(numberOf(slot)))].title;
}

std::int64_t& framesOf(std::int32_t slot) {
    return Decode.trackFrames[entryOf(slot)];
}

std::string trackName(std::int32_t slot) {
    return "track " + std::to_string(numberOf(slot)) + " (" + titleOf(slot) + ")";
}

// Puts every slot that the player holds into Queue.newOrder, by the queue
// position each stands for, and makes Queue.newOrder the playing order.
void reorder() {
    for (std::size_t slot = 0; slot < Queue.newOrder.size(); ++slot) {
        Queue.slotOfEntry[static_cast<std::size_t>(Queue.newOrder[slot])] =
            static_cast<std::int32_t>(slot);
    }
    const auto move = [](std::int32_t& slot) {
        if (slot >= 0) {
            slot = Queue.slotOfEntry[entryOf(slot)];
        }
    };
    for (Stretch& stretch : Timeline.stretches) {
        move(stretch.slot);
    }
    for (std::size_t i = 0; i < News.startedCount; ++i) {
        move(News.startedTracks[i]);
    }
    move(Decode.slot);
    move(Timeline.heardSlot);
    std::swap(Queue.order, Queue.newOrder);
}

// A new shuffled order for the round after the one that ends with slot:
// it does not begin with the track just heard, where another can begin it.
void newRound(std::int32_t lastSlot) {
    Queue.newOrder = Queue.order;
    std::shuffle(Queue.newOrder.begin(), Queue.newOrder.end(), Queue.random);
    const std::int32_t last = numberOf(lastSlot);
    const auto other =
        std::find_if(Queue.newOrder.begin(), Queue.newOrder.end(), [&](std::int32_t entry) {
            return Queue.options.tracks[static_cast<std::size_t>(entry)] != last;
        });
    if (other != Queue.newOrder.end()) {
        std::iter_swap(Queue.newOrder.begin(), other);
    }
    reorder();
}

// The slot after slot: as the end of a track leads on (natural) or as
// Next asks. The end of a round with Playlist looping begins the next
// round, in a new order when shuffled; -1 when there is none.
std::int32_t advance(std::int32_t slot, bool natural) {
    if (natural && Queue.loop == LoopMode::Track) {
        return slot;
    }
    if (slot + 1 < slotCount()) {
        return slot + 1;
    }
    if (Queue.loop != LoopMode::Playlist) {
        return -1;
    }
    if (Queue.shuffle && slotCount() > 1) {
        newRound(slot);
    }
    return 0;
}

std::int32_t slotBefore(std::int32_t slot) {
    if (slot > 0) {
        return slot - 1;
    }
    return Queue.loop == LoopMode::Playlist ? slotCount() - 1 : -1;
}

void tellAbsent() {
    if (Decode.absentCount == 1) {
        printMessage(Decode.absentLine);
    } else if (Decode.absentCount > 1) {
        printMessage(std::to_string(Decode.absentCount) +
                     " tracks skipped: the bundle ends, or holds zeros, where they should be");
    }
    Decode.absentCount = 0;
}

// Opens the track at slot for decoding from frame, passing over tracks that
// cannot be played (each told once); none left: Decode.slot is -1.
void openForDecoding(std::int32_t slot, std::int64_t frame, bool announce) {
    Decode.slot = -1;
    for (std::int32_t tried = 0; slot >= 0 && tried < slotCount(); ++tried) {
        const RowOpening opening =
            openRow(*Decode.reader, Decode.bundle, rowOfNumber(numberOf(slot)));
        const std::size_t entry = entryOf(slot);
        if (opening.state == RowState::Ready) {
            tellAbsent();
            const std::int64_t frames = opening.samples / 2;
            const std::int64_t whole =
                samplesRemaining(*Decode.reader, Decode.reader->track.blocks.count) / 2;
            if (frames < whole && !Decode.reported[entry]) {
                Decode.reported[entry] = true;
                printMessage(trackName(slot) + " is cut short: the bundle ends " +
                             timeText(frames) + " into its " + timeText(whole));
            }
            framesOf(slot) = frames;
            frame = std::clamp<std::int64_t>(frame, 0, frames);
            if (frame > 0) {
                seekStream(*Decode.reader, frame);
            }
            Decode.slot = slot;
            Decode.frame = frame;
            Decode.newStretch = true;
            Decode.gain = 0;
            Decode.gained = trackGain(numberOf(slot), Queue.shuffle, Decode.gain);
            Decode.factor = Decode.gained ? std::pow(10.0, Decode.gain / 20.0) : 1.0;
            Decode.trackStarts += announce ? 1 : 0;
            return;
        }
        if (!Decode.reported[entry]) {
            Decode.reported[entry] = true;
            const std::string line = trackName(slot) + " skipped: " + openingProblem(opening);
            if (opening.state == RowState::NoTrack) {
                Decode.absentLine = line;
                ++Decode.absentCount;
            } else {
                printMessage(line);
            }
        }
        slot = advance(slot, false);
        frame = 0;
        announce = true;
    }
    // Nothing of the queue at all is for the caller to tell.
    if (Decode.absentCount < slotCount()) {
        tellAbsent();
    }
}

// The volume and the track's loudness gain, in one multiplication; at unity
// the samples stay as decoded, bit for bit.
void scale(std::int16_t* samples, std::int32_t count) {
    const double factor = Playing.volume * Decode.factor;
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

// Decodes the next batch into Decode.pending (which is empty); false when every
// track has been decoded.
bool decodeBatch() {
    while (Decode.slot >= 0) {
        if (Decode.newStretch) {
            Timeline.stretches.push_back({Timeline.written, Decode.slot, Decode.frame,
                                          Decode.trackStarts, Decode.gained, Decode.gain});
            Decode.newStretch = false;
            Playing.playedAnything = true;
        }
        const std::int32_t count = fillBatch(*Decode.reader);
        if (count > 0) {
            std::copy_n(Decode.reader->SampleBuffer.begin(), count, Decode.pending.begin());
            scale(Decode.pending.data(), count);
            Decode.pendingFrames = count / 2;
            Decode.pendingOffset = 0;
            Decode.frame += Decode.pendingFrames;
        }
        if (count < SampleBatchSize) {
            openForDecoding(advance(Decode.slot, true), 0, true);
        }
        if (count > 0) {
            return true;
        }
    }
    return false;
}

void announce(const Stretch& stretch) {
    if (stretch.start == Timeline.announcedStart) {
        return;
    }
    Timeline.announcedStart = stretch.start;
    News.changes |= ChangedTrack | ChangedCanGo | ChangedShown;
    if (News.startedCount < News.startedTracks.size()) {
        News.startedTracks[News.startedCount++] = stretch.slot;
    }
}

// Works out what is heard from what the device says it still holds. The
// track heard is set before its change is flagged: the loop tells the bus
// only after this, so listeners read the new track.
void followDevice() {
    std::int64_t delay = Timeline.lastDelay;
    if (pcmIsOpen() && !Device.lost) {
        delay = pcmDelay();
        if (delay < 0) {
            delay = Timeline.lastDelay;
        }
    }
    Timeline.lastDelay = delay;
    const std::uint64_t heard =
        Timeline.written -
        std::min<std::uint64_t>(Timeline.written, static_cast<std::uint64_t>(delay));
    while (Timeline.stretches.size() > 1 && Timeline.stretches[1].deviceStart <= heard) {
        announce(Timeline.stretches.front());
        Timeline.stretches.pop_front();
    }
    if (Timeline.stretches.empty()) {
        return;
    }
    const Stretch& now = Timeline.stretches.front();
    Timeline.heardSlot = now.slot;
    Timeline.heardFrame = std::min(
        now.trackFrame + static_cast<std::int64_t>(heard - now.deviceStart), framesOf(now.slot));
    announce(now);
}

bool feedDevice();
void loseDevice();

// Empties the device and goes on from frame of the track at slot: a track
// that starts (announceIt), or a move within the track heard.
void moveTo(std::int32_t slot, std::int64_t frame, bool announceIt) {
    const std::uint64_t heardStart =
        Timeline.stretches.empty() ? 0 : Timeline.stretches.front().start;
    const bool heardGained = !Timeline.stretches.empty() && Timeline.stretches.front().gained;
    const double heardGain = Timeline.stretches.empty() ? 0 : Timeline.stretches.front().gain;
    if (pcmIsOpen() && !Device.lost) {
        pcmDrop();
        // An emptied device has room: the new position goes out at once.
        Device.room = true;
    }
    Device.paused = false;
    Timeline.written = 0;
    Timeline.lastDelay = 0;
    Timeline.stretches.clear();
    Decode.pendingFrames = 0;
    Decode.pendingOffset = 0;
    openForDecoding(slot, frame, announceIt);
    if (Decode.slot < 0) {
        // Nothing playable from there on: the end.
        Playing.quit = true;
        return;
    }
    // The new stretch stands for what is heard at once, also while paused.
    const bool sameStart = !announceIt && Decode.slot == slot;
    if (sameStart) {
        // A move within the track heard keeps its level.
        Decode.gained = heardGained;
        Decode.gain = heardGain;
        Decode.factor = Decode.gained ? std::pow(10.0, Decode.gain / 20.0) : 1.0;
    }
    Timeline.stretches.push_back({0, Decode.slot, Decode.frame,
                                  sameStart ? heardStart : Decode.trackStarts, Decode.gained,
                                  Decode.gain});
    Decode.newStretch = false;
    Timeline.heardSlot = Decode.slot;
    Timeline.heardFrame = Decode.frame;
    Playing.playedAnything = true;
    announce(Timeline.stretches.front());
    News.changes |= ChangedSeeked | ChangedShown;
    // The new sound goes to the device at once, before anything is shown.
    if (!Playing.paused && !Device.lost && !feedDevice()) {
        loseDevice();
    }
}

// Feeds the device until it is full or the tracks are all decoded; false
// when the device has gone.
bool feedDevice() {
    for (;;) {
        if (Decode.pendingOffset >= Decode.pendingFrames && !decodeBatch()) {
            return true;
        }
        const long put =
            pcmWrite(Decode.pending.data() + static_cast<std::ptrdiff_t>(Decode.pendingOffset) * 2,
                     Decode.pendingFrames - Decode.pendingOffset);
        if (put < 0) {
            return false;
        }
        if (put == 0) {
            return true;
        }
        Decode.pendingOffset += static_cast<std::int32_t>(put);
        Timeline.written += static_cast<std::uint64_t>(put);
    }
}

bool allWritten() {
    return Decode.slot < 0 && Decode.pendingOffset >= Decode.pendingFrames;
}

void loseDevice() {
    followDevice();
    pcmClose();
    Device.lost = true;
    Device.loss = deviceLost(Clock::now());
}

// Looks for the device again; when it is back, plays on from what was heard.
void reopenDevice() {
    const auto now = Clock::now();
    if (!reopenDue(Device.loss, now)) {
        return;
    }
    reopenTried(Device.loss, now);
    std::string error;
    if (pcmOpen(Queue.options.device, error)) {
        Device.lost = false;
        moveTo(Timeline.heardSlot, Timeline.heardFrame, false);
        return;
    }
    if (reopenGivenUp(Device.loss, now)) {
        printMessage(pcmOutputName() + " has gone and did not come back");
        Playing.quit = true;
        Device.gone = true;
    }
}

// After the order or the looping changed: what follows the track heard is
// decided again. Frames of a following track that the device already holds
// are dropped and the track heard goes on from where it is heard.
void requeue() {
    if (Timeline.heardSlot < 0 || Playing.quit || Playing.ended) {
        return;
    }
    followDevice();
    const bool decodingHeard =
        Timeline.stretches.size() == 1 && !Decode.newStretch && Decode.slot >= 0;
    if (decodingHeard) {
        return;
    }
    if (Timeline.stretches.size() == 1 && Decode.slot < 0) {
        // Everything decoded, and the track heard is the last: what now
        // follows it joins on without a gap.
        openForDecoding(advance(Timeline.heardSlot, true), 0, true);
        return;
    }
    moveTo(Timeline.heardSlot, Timeline.heardFrame, false);
}

// Queue.newOrder: the queue's own order.
void queueOrder() {
    Queue.newOrder.resize(Queue.options.tracks.size());
    std::iota(Queue.newOrder.begin(), Queue.newOrder.end(), 0);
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
    Queue.options = options;
    Queue.loop = options.loop;
    Queue.shuffle = options.shuffle;
    Queue.random.seed(std::random_device{}());
    Queue.order = options.order;
    if (Queue.order.size() != Queue.options.tracks.size()) {
        queueOrder();
        Queue.order = Queue.newOrder;
        if (Queue.shuffle) {
            std::shuffle(Queue.order.begin(), Queue.order.end(), Queue.random);
        }
    }
    Queue.newOrder.reserve(Queue.order.size());
    Queue.slotOfEntry.assign(Queue.order.size(), 0);
    Decode.trackFrames.assign(Queue.options.tracks.size(), 0);
    Decode.reported.assign(Queue.options.tracks.size(), false);
    std::string error;
    if (Decode.reader == nullptr) {
        Decode.reader = std::make_unique<StreamReader>();
    }
    if (!openBundle(Decode.bundle, Queue.options.bundle, error)) {
        printMessage(error);
        return false;
    }
    const std::int32_t first = std::clamp<std::int32_t>(options.startSlot, 0, slotCount() - 1);
    openForDecoding(first, options.startFrame, true);
    if (Decode.slot == first && options.startFrame > framesOf(first)) {
        printMessage("the start " + timeText(options.startFrame) + " lies past the end of " +
                     trackName(first) + ", " + timeText(framesOf(first)) +
                     " long: playing from the track after it");
        openForDecoding(advance(first, false), 0, true);
    }
    if (Decode.slot < 0) {
        if (Decode.absentCount == slotCount()) {
            Decode.absentCount = 0;
            printMessage(Queue.options.bundle +
                         " holds none of the tracks asked for: nothing to play");
        } else {
            tellAbsent();
            printMessage("nothing to play");
        }
        closeBundle(Decode.bundle);
        return false;
    }
    if (!pcmOpen(Queue.options.device, error)) {
        printMessage(error);
        closeBundle(Decode.bundle);
        return false;
    }
    Timeline.heardSlot = Decode.slot;
    Timeline.heardFrame = Decode.frame;
    return true;
}

void playerClose() {
    // Held first, so that the position worked out is the frame heard last.
    if (pcmIsOpen() && !Device.lost && !Playing.paused && !Playing.ended) {
        followDevice();
        pcmPause(true);
    }
    if (!Playing.ended) {
        followDevice();
    }
    pcmClose();
    closeBundle(Decode.bundle);
}

void playerWork() {
    if (!Device.lost && !Playing.paused && Device.room && !feedDevice()) {
        loseDevice();
    }
    if (Device.lost && !Playing.quit) {
        reopenDevice();
    }
    if (!Device.lost && !Playing.paused && allWritten()) {
        pcmStartIfWaiting();
    }
    followDevice();
    if (!Playing.quit && !Device.lost && !Playing.paused && allWritten() && pcmPlayedOut()) {
        followDevice();
        Playing.ended = true;
    }
}

void playerFollow() {
    followDevice();
}

int playerPollDescriptors(pollfd* fds, int room, int& timeout) {
    int count = 0;
    if (!Device.lost) {
        // Watched while paused and while playing out too: a sound server's
        // connection has its own traffic to answer.
        const bool wantRoom = !Playing.paused && !allWritten();
        count = pcmPollDescriptors(fds, room, wantRoom, timeout);
        if (!Playing.paused && !wantRoom) {
            // Playing out the last frames: look at the device now and then.
            timeout = std::min(timeout, 20);
        }
    } else {
        timeout = std::min(timeout, 100);
    }
    return count;
}

void playerPollEvents(pollfd* fds, int count) {
    Device.room = Device.lost || pcmPollEvents(fds, count);
}

bool playerFinished() {
    return Playing.quit || Playing.ended;
}

bool playerEnded() {
    return Playing.ended && !Playing.quit;
}

int playerExitStatus() {
    if (Device.gone) {
        return PlayFailure;
    }
    return Playing.playedAnything ? 0 : PlayFailure;
}

unsigned takeChanges() {
    const unsigned changes = News.changes;
    News.changes = 0;
    return changes;
}

bool takeStartedTrack(std::int32_t& slot) {
    if (News.startedCount == 0) {
        return false;
    }
    slot = News.startedTracks[0];
    std::copy(News.startedTracks.begin() + 1,
              News.startedTracks.begin() + static_cast<std::ptrdiff_t>(News.startedCount),
              News.startedTracks.begin());
    --News.startedCount;
    return true;
}

PlayState playState() {
    if (Playing.stopped) {
        return PlayState::Stopped;
    }
    return Playing.paused ? PlayState::Paused : PlayState::Playing;
}

std::int32_t heardSlot() {
    return Timeline.heardSlot;
}

std::int64_t heardFrame() {
    return Timeline.heardFrame;
}

std::int32_t slotCount() {
    return static_cast<std::int32_t>(Queue.options.tracks.size());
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
    return Timeline.heardSlot >= 0 &&
           (Timeline.heardSlot + 1 < slotCount() || Queue.loop == LoopMode::Playlist);
}

bool hasPreviousTrack() {
    return Timeline.heardSlot >= 0;
}

double volume() {
    return Playing.volume;
}

bool heardGain(double& decibels) {
    if (Timeline.stretches.empty() || !Timeline.stretches.front().gained) {
        return false;
    }
    decibels = Timeline.stretches.front().gain;
    return true;
}

LoopMode loopMode() {
    return Queue.loop;
}

bool shuffled() {
    return Queue.shuffle;
}

const std::vector<std::int32_t>& playingOrder() {
    return Queue.order;
}

const PlayOptions& playOptions() {
    return Queue.options;
}

void pausePlaying() {
    if (Playing.paused || Playing.quit) {
        return;
    }
    followDevice();
    Playing.paused = true;
    if (Device.lost || pcmPause(true)) {
        Device.paused = pcmIsOpen() && !Device.lost;
    } else {
        // A device that cannot hold its frames drops them; playing goes on
        // from the first frame not heard.
        moveTo(Timeline.heardSlot, Timeline.heardFrame, false);
    }
    News.changes |= ChangedStatus | ChangedShown;
}

void resumePlaying() {
    if (!Playing.paused || Playing.quit) {
        return;
    }
    if (Device.paused && !pcmPause(false)) {
        followDevice();
        moveTo(Timeline.heardSlot, Timeline.heardFrame, false);
    }
    Device.paused = false;
    Playing.paused = false;
    Playing.stopped = false;
    News.changes |= ChangedStatus | ChangedShown;
}

void playOrPause() {
    if (Playing.paused) {
        resumePlaying();
    } else {
        pausePlaying();
    }
}

void stopPlaying() {
    if (Timeline.heardSlot < 0 || Playing.quit) {
        return;
    }
    Playing.paused = true;
    Playing.stopped = true;
    moveTo(Timeline.heardSlot, 0, false);
    News.changes |= ChangedStatus | ChangedShown;
}

void seekBy(std::int64_t frames) {
    if (Timeline.heardSlot < 0 || Playing.quit) {
        return;
    }
    followDevice();
    // Both within a few days' worth of frames: the sum cannot overflow.
    const std::int64_t limit = std::int64_t{1} << 52;
    const std::int64_t target = Timeline.heardFrame + std::clamp(frames, -limit, limit);
    if (target >= framesOf(Timeline.heardSlot)) {
        nextTrack();
        return;
    }
    moveTo(Timeline.heardSlot, std::max<std::int64_t>(0, target), false);
}

void seekTo(std::int32_t slot, std::int64_t frame) {
    if (Timeline.heardSlot < 0 || Playing.quit || slot != Timeline.heardSlot || frame < 0 ||
        frame > framesOf(Timeline.heardSlot)) {
        return;
    }
    moveTo(Timeline.heardSlot, frame, false);
}

void nextTrack() {
    if (!hasNextTrack() || Playing.quit) {
        return;
    }
    moveTo(advance(Timeline.heardSlot, false), 0, true);
}

void previousTrack() {
    if (Timeline.heardSlot < 0 || Playing.quit) {
        return;
    }
    followDevice();
    std::int32_t slot = Timeline.heardSlot;
    if (Timeline.heardFrame <= RestartFrames && slotBefore(Timeline.heardSlot) >= 0) {
        slot = slotBefore(Timeline.heardSlot);
    }
    moveTo(slot, 0, slot != Timeline.heardSlot);
}

void setVolume(double level) {
    if (std::isnan(level)) {
        return;
    }
    level = std::clamp(level, 0.0, 1.0);
    if (level != Playing.volume) {
        Playing.volume = level;
        News.changes |= ChangedVolume;
    }
}

void setLoopMode(LoopMode mode) {
    if (mode == Queue.loop) {
        return;
    }
    Queue.loop = mode;
    News.changes |= ChangedLoop | ChangedCanGo;
    requeue();
}

void setShuffle(bool on) {
    if (on == Queue.shuffle) {
        return;
    }
    Queue.shuffle = on;
    queueOrder();
    if (on && Timeline.heardSlot >= 0) {
        // The track heard goes on and begins the shuffled order.
        const std::int32_t heard = static_cast<std::int32_t>(entryOf(Timeline.heardSlot));
        std::iter_swap(Queue.newOrder.begin(), Queue.newOrder.begin() + heard);
        std::shuffle(Queue.newOrder.begin() + 1, Queue.newOrder.end(), Queue.random);
    } else if (on) {
        std::shuffle(Queue.newOrder.begin(), Queue.newOrder.end(), Queue.random);
    }
    reorder();
    News.changes |= ChangedShuffle | ChangedCanGo;
    requeue();
}

void quitPlaying() {
    Playing.quit = true;
}
