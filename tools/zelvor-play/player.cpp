#include "tools/zelvor-play/player.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "driver/catalogue.h"
#include "stream/stream_reader.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-play/bus.h"
#include "tools/zelvor-play/pcm_output.h"
#include "tools/zelvor-play/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t FramesPerSecond = PlayRate;
// Previous goes back to the start of the track heard when this far in.
constexpr std::int64_t RestartFrames = 3 * FramesPerSecond;
// A device that went away is looked for again this often, and given up
// after this long.
constexpr auto ReopenEvery = std::chrono::milliseconds(500);
constexpr auto ReopenFor = std::chrono::seconds(9);
constexpr auto StatusEvery = std::chrono::milliseconds(250);
// The rest of an arrow key's sequence comes with its Escape or right after.
constexpr int EscapeWaitMilliseconds = 50;

PlayOptions Options;

// A stretch of the device's frames that comes from one track: the frames
// written from deviceStart on are the track's from trackFrame on.
struct Stretch {
    std::uint64_t deviceStart;
    std::int32_t slot; // index into Options.tracks
    std::int64_t trackFrame;
    // Which start of a track the stretch belongs to: a seek within the
    // track keeps it, playing a track (again) takes the next.
    std::uint64_t start;
};

// Frames written since the device was last emptied, and the stretches they
// come from, oldest first; the first is the one heard.
std::uint64_t Written = 0;
std::deque<Stretch> Stretches;

// The track being decoded: its slot (-1 when every track is decoded), its
// length and the frame its next batch begins at. NewStretch: its next batch
// begins a stretch.
std::int32_t DecodeSlot = -1;
std::int64_t DecodeFrames = 0;
std::int64_t DecodeFrame = 0;
bool NewStretch = false;
std::uint64_t TrackStarts = 0;
std::vector<std::int64_t> TrackFrames; // per slot, once opened
std::vector<bool> Reported;            // per slot: its damage has been told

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
bool PlayedAnything = false;
int QuitSignal = 0;

bool DeviceLost = false;
bool DeviceGone = false; // lost and not back in time
Clock::time_point LostAt{};
Clock::time_point LastReopen{};

// The status line: shown on a terminal, redrawn a few times a second.
bool StatusLine = false;
bool StatusShown = false;
std::string LastStatus;
Clock::time_point LastStatusAt{};

std::int32_t numberOf(std::int32_t slot) {
    return Options.tracks[static_cast<std::size_t>(slot)];
}

const char* titleOf(std::int32_t slot) {
    return TrackCatalogue[static_cast<std::size_t>(rowOfNumber(numberOf(slot)))].title;
}

std::int32_t slotCount() {
    return static_cast<std::int32_t>(Options.tracks.size());
}

std::int32_t slotAfter(std::int32_t slot) {
    if (slot + 1 < slotCount()) {
        return slot + 1;
    }
    return Options.repeat ? 0 : -1;
}

std::int32_t slotBefore(std::int32_t slot) {
    if (slot > 0) {
        return slot - 1;
    }
    return Options.repeat ? slotCount() - 1 : -1;
}

std::string timeText(std::int64_t frames) {
    const std::int64_t seconds = frames / FramesPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string trackLabel(std::int32_t slot) {
    char text[64];
    std::snprintf(text, sizeof text, "[%2d/%2d] %s", numberOf(slot) + 1, visibleCount(),
                  titleOf(slot));
    return text;
}

void clearStatus() {
    if (StatusShown) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        StatusShown = false;
        LastStatus.clear();
    }
}

void complain(const std::string& message) {
    clearStatus();
    std::fprintf(stderr, "zelvor-play: %s\n", message.c_str());
}

// Opens the track at slot for decoding from frame, passing over tracks that
// cannot be played (each told once); none left: DecodeSlot is -1.
void openForDecoding(std::int32_t slot, std::int64_t frame, bool announce) {
    DecodeSlot = -1;
    for (std::int32_t tried = 0; slot >= 0 && tried < slotCount(); ++tried) {
        const RowOpening opening = openRow(rowOfNumber(numberOf(slot)));
        if (opening.state == RowState::Ready) {
            const std::int64_t frames = opening.samples / 2;
            TrackFrames[static_cast<std::size_t>(slot)] = frames;
            frame = std::clamp<std::int64_t>(frame, 0, frames);
            if (frame > 0) {
                seekStream(frame);
            }
            DecodeSlot = slot;
            DecodeFrames = frames;
            DecodeFrame = frame;
            NewStretch = true;
            TrackStarts += announce ? 1 : 0;
            return;
        }
        if (!Reported[static_cast<std::size_t>(slot)]) {
            Reported[static_cast<std::size_t>(slot)] = true;
            complain("track " + std::to_string(numberOf(slot)) + " (" + titleOf(slot) +
                     ") skipped: " + openingProblem(opening));
        }
        slot = slotAfter(slot);
        frame = 0;
        announce = true;
    }
}

// Decodes the next batch into Pending (which is empty); false when every
// track has been decoded.
bool decodeBatch() {
    while (DecodeSlot >= 0) {
        if (NewStretch) {
            Stretches.push_back({Written, DecodeSlot, DecodeFrame, TrackStarts});
            NewStretch = false;
            PlayedAnything = true;
        }
        const std::int32_t count = fillBatch();
        if (count > 0) {
            std::copy_n(SampleBuffer.begin(), count, Pending.begin());
            PendingFrames = count / 2;
            PendingOffset = 0;
            DecodeFrame += PendingFrames;
        }
        if (count < SampleBatchSize) {
            openForDecoding(slotAfter(DecodeSlot), 0, true);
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
    busTrackChanged();
    if (!StatusLine && !Options.quiet) {
        std::printf("%s   %s\n", trackLabel(stretch.slot).c_str(),
                    timeText(TrackFrames[static_cast<std::size_t>(stretch.slot)]).c_str());
        std::fflush(stdout);
    }
}

// Works out what is heard from what the device says it still holds.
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
    announce(now);
    HeardSlot = now.slot;
    HeardFrame = std::min(now.trackFrame + static_cast<std::int64_t>(heard - now.deviceStart),
                          TrackFrames[static_cast<std::size_t>(now.slot)]);
}

void showStatus(bool now) {
    if (!StatusLine || HeardSlot < 0) {
        return;
    }
    const auto at = Clock::now();
    if (!now && at - LastStatusAt < StatusEvery) {
        return;
    }
    LastStatusAt = at;
    std::string text = trackLabel(HeardSlot) + "   " + timeText(HeardFrame) + " / " +
                       timeText(TrackFrames[static_cast<std::size_t>(HeardSlot)]);
    if (Stopped) {
        text += "   [stopped]";
    } else if (Paused) {
        text += "   [paused]";
    }
    if (text != LastStatus) {
        std::printf("\r%s\033[K", text.c_str());
        std::fflush(stdout);
        LastStatus = text;
        StatusShown = true;
    }
}

bool feedDevice();
void loseDevice();

// Empties the device and goes on from frame of the track at slot: a track
// that starts (announceIt), or a move within the track heard.
void moveTo(std::int32_t slot, std::int64_t frame, bool announceIt) {
    const std::uint64_t heardStart = Stretches.empty() ? 0 : Stretches.front().start;
    if (pcmIsOpen() && !DeviceLost) {
        pcmDrop();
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
    Stretches.push_back({0, DecodeSlot, DecodeFrame, sameStart ? heardStart : TrackStarts});
    NewStretch = false;
    HeardSlot = DecodeSlot;
    HeardFrame = DecodeFrame;
    PlayedAnything = true;
    announce(Stretches.front());
    busSeeked();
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
    LostAt = LastReopen = Clock::now();
}

// Looks for the device again; when it is back, plays on from what was heard.
void reopenDevice() {
    const auto now = Clock::now();
    if (now - LastReopen < ReopenEvery) {
        return;
    }
    LastReopen = now;
    std::string error;
    if (pcmOpen(Options.device, error)) {
        DeviceLost = false;
        moveTo(HeardSlot, HeardFrame, false);
        return;
    }
    if (now - LostAt > ReopenFor) {
        complain(pcmOutputName() + " has gone and did not come back");
        Quit = true;
        DeviceGone = true;
    }
}

void handleKey(Key key) {
    switch (key) {
    case Key::PlayPause:
        playOrPause();
        break;
    case Key::Back10:
        seekBy(-10 * FramesPerSecond);
        break;
    case Key::Forward10:
        seekBy(10 * FramesPerSecond);
        break;
    case Key::Back60:
        seekBy(-60 * FramesPerSecond);
        break;
    case Key::Forward60:
        seekBy(60 * FramesPerSecond);
        break;
    case Key::Next:
        nextTrack();
        break;
    case Key::Previous:
        previousTrack();
        break;
    case Key::Quit:
        quitPlaying();
        break;
    case Key::None:
        break;
    }
}

std::string KeyBytes;

void readKeys() {
    char bytes[64];
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (got <= 0) {
        // The terminal has gone (hung up): no more keys to wait for.
        leaveKeyMode();
        return;
    }
    std::string keys;
    parseKeys(KeyBytes, std::string(bytes, static_cast<std::size_t>(got)), keys);
    if (!KeyBytes.empty()) {
        pollfd more{STDIN_FILENO, POLLIN, 0};
        if (poll(&more, 1, EscapeWaitMilliseconds) > 0) {
            const ssize_t rest = read(STDIN_FILENO, bytes, sizeof bytes);
            if (rest > 0) {
                parseKeys(KeyBytes, std::string(bytes, static_cast<std::size_t>(rest)), keys);
            }
        }
        if (!KeyBytes.empty()) {
            escapeTimedOut(KeyBytes, keys);
        }
    }
    for (const char code : keys) {
        followDevice();
        handleKey(keyOf(code));
        if (Quit) {
            return;
        }
    }
}

int SignalFd = -1;

void takeSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT}) {
        sigaddset(&signals, signal);
    }
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    SignalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
}

void handleSignals() {
    signalfd_siginfo info{};
    while (read(SignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signal = static_cast<int>(info.ssi_signo);
        if (signal == SIGINT) {
            quitPlaying();
        } else if (signal == SIGTSTP) {
            // The shell gets its terminal back as it was; the sound holds.
            const bool wasPaused = Paused;
            if (!Paused) {
                pausePlaying();
            }
            clearStatus();
            const bool keys = inKeyMode();
            leaveKeyMode();
            kill(getpid(), SIGSTOP);
            if (keys) {
                enterKeyMode();
            }
            if (!wasPaused) {
                resumePlaying();
            }
        } else if (signal == SIGCONT) {
            enterKeyMode();
        } else {
            QuitSignal = signal;
            Quit = true;
        }
    }
}

void finish() {
    if (StatusShown) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        StatusShown = false;
    }
    leaveKeyMode();
    busClose();
    pcmClose();
    closeBundle();
}

} // namespace

PlayState playState() {
    if (Stopped) {
        return PlayState::Stopped;
    }
    return Paused ? PlayState::Paused : PlayState::Playing;
}

bool heardTrack(std::int32_t& number, std::int64_t& frames, std::int64_t& position) {
    if (HeardSlot < 0) {
        return false;
    }
    number = numberOf(HeardSlot);
    frames = TrackFrames[static_cast<std::size_t>(HeardSlot)];
    position = HeardFrame;
    return true;
}

bool hasNextTrack() {
    return HeardSlot >= 0 && slotAfter(HeardSlot) >= 0;
}

bool hasPreviousTrack() {
    return HeardSlot >= 0;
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
    busStateChanged();
    showStatus(true);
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
    busStateChanged();
    showStatus(true);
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
    busStateChanged();
    showStatus(true);
}

void seekBy(std::int64_t frames) {
    if (HeardSlot < 0 || Quit) {
        return;
    }
    followDevice();
    const std::int64_t target = HeardFrame + frames;
    if (target >= TrackFrames[static_cast<std::size_t>(HeardSlot)]) {
        nextTrack();
        return;
    }
    moveTo(HeardSlot, std::max<std::int64_t>(0, target), false);
    showStatus(true);
}

void seekTo(std::int32_t number, std::int64_t frame) {
    if (HeardSlot < 0 || Quit || number != numberOf(HeardSlot) || frame < 0 ||
        frame > TrackFrames[static_cast<std::size_t>(HeardSlot)]) {
        return;
    }
    moveTo(HeardSlot, frame, false);
    showStatus(true);
}

void nextTrack() {
    if (HeardSlot < 0 || Quit) {
        return;
    }
    const std::int32_t next = slotAfter(HeardSlot);
    if (next < 0) {
        Quit = true;
        return;
    }
    moveTo(next, 0, true);
    showStatus(true);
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
    showStatus(true);
}

void quitPlaying() {
    Quit = true;
}

int playTracks(const PlayOptions& options) {
    Options = options;
    TrackFrames.assign(Options.tracks.size(), 0);
    Reported.assign(Options.tracks.size(), false);
    std::string error;
    if (!openBundle(Options.bundle, error)) {
        complain(error);
        return PlayFailure;
    }
    openForDecoding(0, Options.startFrame, true);
    if (DecodeSlot < 0) {
        complain("nothing to play");
        closeBundle();
        return PlayFailure;
    }
    if (!pcmOpen(Options.device, error)) {
        complain(error);
        closeBundle();
        return PlayFailure;
    }
    takeSignals();
    StatusLine = !Options.quiet && isatty(STDOUT_FILENO) != 0;
    enterKeyMode();
    busOpen();

    // A write is tried when the device said it has room (or has no way to).
    bool room = true;
    for (;;) {
        if (!DeviceLost && !Paused && room && !feedDevice()) {
            loseDevice();
        }
        if (DeviceLost && !Quit) {
            reopenDevice();
        }
        if (!DeviceLost && !Paused && allWritten()) {
            pcmStartIfWaiting();
        }
        followDevice();
        showStatus(false);
        if (Quit) {
            break;
        }
        if (!DeviceLost && !Paused && allWritten() && pcmPlayedOut()) {
            followDevice();
            break;
        }

        std::array<pollfd, 16> fds{};
        int count = 0;
        int keyAt = -1;
        if (inKeyMode()) {
            keyAt = count;
            fds[static_cast<std::size_t>(count++)] = {STDIN_FILENO, POLLIN, 0};
        }
        const int signalAt = count;
        fds[static_cast<std::size_t>(count++)] = {SignalFd, POLLIN, 0};
        int timeout = static_cast<int>(StatusEvery.count());
        const bool busWatched = busPollDescriptor(fds[static_cast<std::size_t>(count)], timeout);
        if (busWatched) {
            ++count;
        }
        const bool waitForRoom = !DeviceLost && !Paused && !allWritten();
        const int pcmAt = count;
        int pcmCount = 0;
        if (!DeviceLost) {
            pcmCount = pcmPollDescriptors(fds.data() + count, static_cast<int>(fds.size()) - count,
                                          waitForRoom, timeout);
            count += pcmCount;
        }
        if (!DeviceLost && !Paused && !waitForRoom) {
            // Playing out the last frames: look at the device now and then.
            timeout = std::min(timeout, 20);
        } else if (DeviceLost) {
            timeout = std::min(timeout, 100);
        }
        if (poll(fds.data(), static_cast<nfds_t>(count), timeout) < 0 && errno != EINTR) {
            break;
        }
        // The output hears of its events before a key or call can use it.
        room = DeviceLost || pcmPollEvents(fds.data() + pcmAt, pcmCount);
        if (fds[static_cast<std::size_t>(signalAt)].revents != 0) {
            handleSignals();
        }
        if (keyAt >= 0 && fds[static_cast<std::size_t>(keyAt)].revents != 0) {
            readKeys();
        }
        if (busWatched) {
            busProcess();
        }
    }
    finish();
    if (QuitSignal != 0) {
        std::signal(QuitSignal, SIG_DFL);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, QuitSignal);
        sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        raise(QuitSignal);
    }
    if (DeviceGone) {
        return PlayFailure;
    }
    return PlayedAnything ? 0 : PlayFailure;
}
