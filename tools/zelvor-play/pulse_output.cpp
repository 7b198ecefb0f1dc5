#include "tools/zelvor-play/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include "tools/zelvor-play/pcm_output.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t FrameBytes = 2 * PlayChannels;
// What the server holds for the stream rides out a busy moment; a seek or
// pause does not wait for it, the server drops or holds it. The sink's
// latency is left to the server: fitting it to the stream's target made
// PipeWire's pulse server leave gaps. Each request for more wakes the
// player and the server both, so the server asks for three tenths of a
// second at a time, with four tenths still queued. It plays once a
// twentieth of a second is there (at the start, after a seek, after running
// dry). How these were found: docs/performance.md, "Playing through a
// sound server".
constexpr std::uint32_t TargetFrames = SampleRate * 7 / 10;
constexpr std::uint32_t RequestFrames = SampleRate * 3 / 10;
constexpr std::uint32_t StartFrames = SampleRate / 20;
// A server that takes longer than this to take a stream is not used.
constexpr auto ConnectFor = std::chrono::seconds(3);
// How far the server has played is asked for here, not by libpulse's
// automatic updates: those restart at every ten milliseconds each time the
// server says the stream started or ran dry, which PipeWire's pulse server
// says about once a second. After the player's own flush, cork, trigger or
// (re)start it asks as libpulse does, at once and then after 10, 20,
// 40 ... ms, or PipeWire leaves gaps after some seeks; in steady playback
// once a second, and pulseDelay() works out what was played in between.
constexpr auto TimingFirst = std::chrono::milliseconds(10);
constexpr auto TimingEvery = std::chrono::seconds(1);

// What the player wrote, sent as one piece when the loop next runs: the
// server asks for three tenths of a second at a time, more than one of the
// player's batches, and every piece sent is a message that wakes it.
std::array<std::int16_t, std::size_t{TargetFrames} * PlayChannels> Staged{};
std::uint32_t StagedFrames = 0;
bool SendFailed = false;

pa_mainloop* Loop = nullptr;
pa_context* Context = nullptr;
pa_stream* Stream = nullptr;

// libpulse's loop runs in steps (prepare, poll, dispatch) whose poll goes
// through pollLoop. Mostly it polls at once; when Handing, it hands its
// descriptors to the program's own poll instead (Handed), and the step is
// finished (Waiting: dispatched) once that poll has filled in their events.
bool Handing = false;
bool Handed = false;
bool Waiting = false;
pollfd* LoopFds = nullptr;
unsigned long LoopFdCount = 0;
int LoopTimeout = -1;
// The caller's poll watches the connection: what the server says is taken
// after it, not looked for before.
bool Watched = false;

bool Corked = false;
// The timing answer came after the server held the stream: it says where
// the stream stopped.
bool CorkTimed = false;
// How long a pause waits for that answer.
constexpr auto HeldAnswerWithin = std::chrono::milliseconds(200);
std::int64_t FramesSinceDrop = 0;
// Drains asked and not yet answered; a drain answer from before the last
// write or drop is stale.
std::uintptr_t Generation = 0;
bool DrainAsked = false;
bool Drained = false;
// The server found the stream empty while playing it: PulseAudio says so
// when a gap is heard. (PipeWire's pulse server also says it now and then
// while every frame is heard in order.) Running dry at the end, once a
// drain is asked, is what playing out means, not a gap; so is the moment
// between a flush or cork and the new sound starting, which is the seek's
// or the resume's own (Started: the server has said it plays again).
std::uint64_t Underflows = 0;
bool Started = true;
// One question about the timing is out at a time (TimingAsked); the next
// is due at TimingDue, and the one after that TimingStep later.
bool TimingAsked = false;
Clock::time_point TimingDue{};
Clock::duration TimingStep = TimingFirst;
// The question due is one of the early ones, which wake the loop; the
// steady ones wait until it runs anyway, for a request for more sound.
bool TimingEarly = false;

int pollLoop(pollfd* fds, unsigned long count, int timeout, void*) {
    if (!Handing) {
        return poll(fds, count, timeout);
    }
    Handed = true;
    LoopFds = fds;
    LoopFdCount = count;
    LoopTimeout = timeout;
    for (unsigned long i = 0; i < count; ++i) {
        fds[i].revents = 0;
    }
    // Each descriptor may have events: the loop looks at every one's.
    return static_cast<int>(count);
}

void finishWait() {
    if (Waiting) {
        Waiting = false;
        pa_mainloop_dispatch(Loop);
    }
}

// Does what the loop has to do now, without waiting: sends what was written
// or asked for, takes what the server has said.
void sendStaged();

void runNow() {
    sendStaged();
    finishWait();
    for (int round = 0; round < 8 && pa_mainloop_iterate(Loop, 0, nullptr) > 0; ++round) {
    }
}

// Runs the loop until done() or until; false then.
template <typename Done> bool runWithin(Clock::time_point until, Done done) {
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
        if (left.count() <= 0 || pa_mainloop_prepare(Loop, static_cast<int>(left.count())) < 0 ||
            pa_mainloop_poll(Loop) < 0 || pa_mainloop_dispatch(Loop) < 0) {
            return false;
        }
    }
    return true;
}

// Runs the loop until done() or the time is up; false then.
template <typename Done> bool runUntil(Done done) {
    return runWithin(Clock::now() + ConnectFor, done);
}

void forget(pa_operation* operation) {
    if (operation != nullptr) {
        pa_operation_unref(operation);
    }
}

bool streamGood() {
    return Stream != nullptr && pa_stream_get_state(Stream) == PA_STREAM_READY;
}

void sendStaged() {
    if (StagedFrames == 0) {
        return;
    }
    const std::size_t bytes = std::size_t{StagedFrames} * FrameBytes;
    StagedFrames = 0;
    if (!streamGood() ||
        pa_stream_write(Stream, Staged.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        SendFailed = true;
    }
}

// Room for the player's frames, in frames: what the server asked for (room,
// in bytes) and the staging buffer holds, less what is staged already.
std::uint32_t roomFrames(std::size_t room) {
    const auto frames = static_cast<std::uint32_t>(
        std::min<std::size_t>(room / FrameBytes, Staged.size() / PlayChannels));
    return frames > StagedFrames ? frames - StagedFrames : 0;
}

// Questions about the timing sent, and the last answered (answers come in
// order).
std::uintptr_t TimingSent = 0;
std::uintptr_t TimingAnswered = 0;

void timingCame(pa_stream*, int, void* question) {
    TimingAnswered = reinterpret_cast<std::uintptr_t>(question);
    TimingAsked = TimingAnswered != TimingSent;
}

void askTiming() {
    TimingAsked = true;
    ++TimingSent;
    forget(pa_stream_update_timing_info(Stream, timingCame, reinterpret_cast<void*>(TimingSent)));
}

// Asks when the next question is due; called wherever the loop runs.
void askTimingIfDue() {
    // A held stream does not move: nothing to ask until it plays again.
    if (TimingAsked || Corked || !streamGood() || Clock::now() < TimingDue) {
        return;
    }
    askTiming();
    TimingDue = Clock::now() + TimingStep;
    TimingEarly = TimingStep < TimingEvery;
    TimingStep = std::min<Clock::duration>(TimingStep * 2, TimingEvery);
}

// What is heard is about to change by the player's own doing: asks at once
// (even with a question out, as its answer may predate the change) and
// starts the early questions again.
void askTimingNow() {
    if (!streamGood()) {
        return;
    }
    askTiming();
    TimingStep = TimingFirst;
    TimingDue = Clock::now() + TimingStep;
    TimingEarly = true;
}

void drained(pa_stream*, int success, void* generation) {
    if (success != 0 && reinterpret_cast<std::uintptr_t>(generation) == Generation) {
        Drained = true;
    }
}

void underflowed(pa_stream*, void*) {
    if (Started && !DrainAsked) {
        ++Underflows;
    }
}

void started(pa_stream*, void*) {
    // The start that follows the player's own flush or cork is when the
    // new sound begins: asked about as closely as the flush. The others
    // are PipeWire's, each after it said the stream ran dry: an answer
    // from between may say the stream is not playing, which would hold
    // pulseDelay()'s line still; one answer sets it right again.
    if (!Started) {
        askTimingNow();
    } else if (!TimingAsked) {
        askTiming();
    }
    Started = true;
}

// The server's volume for a level, on both channels.
pa_cvolume volumeOf(double level) {
    pa_cvolume volume;
    pa_cvolume_set(&volume, PlayChannels, pa_sw_volume_from_linear(level));
    return volume;
}

// The stream's volume as the server set it: what a stream of this player
// was last played at (PulseAudio's and PipeWire's stream restore), or what
// the desktop's mixer set.
struct VolumeAsked {
    bool done = false;
    bool known = false;
    double level = 1.0;
};

void volumeCame(pa_context*, const pa_sink_input_info* info, int last, void* asked) {
    auto& answer = *static_cast<VolumeAsked*>(asked);
    if (last != 0 || info == nullptr) {
        answer.done = true;
        return;
    }
    answer.known = true;
    answer.level = std::clamp(pa_sw_volume_to_linear(pa_cvolume_avg(&info->volume)), 0.0, 1.0);
}

// What is written from now on is not covered by a drain asked before.
void newFrames() {
    if (DrainAsked) {
        DrainAsked = false;
        Drained = false;
        ++Generation;
    }
}

} // namespace

bool pulseOpen(std::string& error, bool& serverAnswered, bool setVolume, double& volume) {
    pulseClose();
    serverAnswered = false;
    Loop = pa_mainloop_new();
    if (Loop == nullptr) {
        error = "cannot start talking to a sound server";
        return false;
    }
    pa_mainloop_set_poll_func(Loop, pollLoop, nullptr);
    pa_proplist* const properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "zelvor-play");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "zelvor-play");
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    Context = pa_context_new_with_proplist(pa_mainloop_get_api(Loop), "zelvor-play", properties);
    pa_proplist_free(properties);
    // A player never starts a server of its own: without one it uses ALSA.
    if (Context == nullptr ||
        pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || !runUntil([] {
            const pa_context_state_t state = pa_context_get_state(Context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        }) ||
        pa_context_get_state(Context) != PA_CONTEXT_READY) {
        error = "no sound server answers";
        pulseClose();
        return false;
    }
    serverAnswered = true;

    const pa_sample_spec format{PA_SAMPLE_S16LE, SampleRate, PlayChannels};
    Stream = pa_stream_new(Context, "Music", &format, nullptr);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = TargetFrames * FrameBytes;
    buffer.prebuf = StartFrames * FrameBytes;
    buffer.minreq = RequestFrames * FrameBytes;
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = PA_STREAM_NOFLAGS;
    if (Stream != nullptr) {
        pa_stream_set_underflow_callback(Stream, underflowed, nullptr);
        pa_stream_set_started_callback(Stream, started, nullptr);
    }
    const pa_cvolume level = volumeOf(volume);
    if (Stream == nullptr ||
        pa_stream_connect_playback(Stream, nullptr, &buffer, flags, setVolume ? &level : nullptr,
                                   nullptr) < 0 ||
        !runUntil([] {
            const pa_stream_state_t state = pa_stream_get_state(Stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        }) ||
        pa_stream_get_state(Stream) != PA_STREAM_READY) {
        const int failure = pa_context_errno(Context);
        if (failure == PA_ERR_NOENTITY) {
            error = "the sound server has no sink to play to";
        } else if (pa_context_get_state(Context) != PA_CONTEXT_READY) {
            error = "the sound server went away while the stream was set up";
        } else {
            error = std::string("the sound server does not take the stream: ") +
                    (failure == PA_OK ? "it does not answer" : pa_strerror(failure));
        }
        pulseClose();
        return false;
    }
    if (!setVolume) {
        // Unanswered, the volume stays as the player had it.
        VolumeAsked asked;
        pa_operation* const operation = pa_context_get_sink_input_info(
            Context, pa_stream_get_index(Stream), volumeCame, &asked);
        if (operation != nullptr && runUntil([&] { return asked.done; }) && asked.known) {
            volume = asked.level;
        }
        forget(operation);
    }
    Corked = false;
    CorkTimed = false;
    Started = true;
    FramesSinceDrop = 0;
    DrainAsked = false;
    Drained = false;
    TimingAsked = false;
    askTimingNow();
    return true;
}

void pulseClose() {
    if (Loop != nullptr) {
        finishWait();
    }
    if (Stream != nullptr) {
        pa_stream_disconnect(Stream);
        pa_stream_unref(Stream);
        Stream = nullptr;
    }
    if (Context != nullptr) {
        pa_context_disconnect(Context);
        pa_context_unref(Context);
        Context = nullptr;
    }
    if (Loop != nullptr) {
        pa_mainloop_free(Loop);
        Loop = nullptr;
    }
    Waiting = false;
    Watched = false;
    StagedFrames = 0;
    SendFailed = false;
}

bool pulseIsOpen() {
    return Stream != nullptr;
}

void pulseSetVolume(double level) {
    if (!streamGood()) {
        return;
    }
    const pa_cvolume volume = volumeOf(level);
    forget(pa_context_set_sink_input_volume(Context, pa_stream_get_index(Stream), &volume, nullptr,
                                            nullptr));
    // Sent now, not when the loop next sleeps.
    runNow();
}

long pulseWrite(const std::int16_t* samples, long frames) {
    if (SendFailed || !streamGood()) {
        return -1;
    }
    const std::size_t room = pa_stream_writable_size(Stream);
    if (room == static_cast<std::size_t>(-1)) {
        return -1;
    }
    const long put = std::min<long>(frames, roomFrames(room));
    if (put <= 0) {
        return 0;
    }
    // Sent when the loop next runs, before the program sleeps.
    std::copy_n(samples, put * PlayChannels, Staged.begin() + StagedFrames * PlayChannels);
    StagedFrames += static_cast<std::uint32_t>(put);
    newFrames();
    FramesSinceDrop += put;
    return put;
}

std::int64_t pulseDelay() {
    if (Stream == nullptr) {
        return -1;
    }
    if (!Watched) {
        runNow();
    }
    Watched = false;
    // Frames staged count as written: the server's write index has them.
    sendStaged();
    askTimingIfDue();
    if (SendFailed || !streamGood()) {
        return -1;
    }
    // What the server held at its last answer (the write index counts what
    // was written since), less what it has played since while playing: a
    // straight line from the server's own figures (libpulse's interpolation
    // ran ahead after some seeks). Until it has answered since the last
    // drop, nothing written since has been heard.
    const pa_timing_info* const timing = pa_stream_get_timing_info(Stream);
    if (timing == nullptr || timing->write_index_corrupt != 0 || timing->read_index_corrupt != 0) {
        return FramesSinceDrop;
    }
    std::int64_t frames = (timing->write_index - timing->read_index) / FrameBytes;
    // Held, what the server had passed on to the sink by then is played out
    // (or taken back by a rewind, which moves the read index back too): the
    // read index is the end of what is heard.
    if (!(Corked && CorkTimed)) {
        frames += static_cast<std::int64_t>(timing->sink_usec * SampleRate / 1000000);
    }
    if (timing->playing != 0 && !Corked) {
        frames -=
            static_cast<std::int64_t>(pa_timeval_age(&timing->timestamp) * SampleRate / 1000000);
    }
    return std::clamp<std::int64_t>(frames, 0, FramesSinceDrop);
}

void pulsePause(bool hold) {
    if (!streamGood() || hold == Corked) {
        return;
    }
    CorkTimed = false;
    sendStaged();
    finishWait();
    pa_operation* const cork = pa_stream_cork(Stream, hold ? 1 : 0, nullptr, nullptr);
    Corked = hold;
    Started = false;
    if (hold && cork != nullptr) {
        // Where the held stream stopped is asked once the server has held
        // it, and waited for: the last answer may be a second old, and the
        // position shown and saved is taken from it from now on. A round
        // trip or two; a server that does not answer in time leaves the
        // older figure.
        const auto until = Clock::now() + HeldAnswerWithin;
        const auto answered = [&] {
            return pa_operation_get_state(cork) != PA_OPERATION_RUNNING || !streamGood() ||
                   Clock::now() >= until;
        };
        runWithin(until, answered);
        if (streamGood() && pa_operation_get_state(cork) == PA_OPERATION_DONE) {
            askTiming();
            const std::uintptr_t question = TimingSent;
            runWithin(until, [&] { return TimingAnswered == question || !streamGood(); });
            CorkTimed = TimingAnswered == question;
        }
    } else {
        askTimingNow();
    }
    forget(cork);
    runNow();
}

void pulseDrop() {
    if (!streamGood()) {
        return;
    }
    StagedFrames = 0;
    // Asked before the flush too, as libpulse does: the answer tells where
    // the old sound was when it was dropped.
    askTimingNow();
    forget(pa_stream_flush(Stream, nullptr, nullptr));
    askTimingNow();
    Started = false;
    CorkTimed = false;
    if (Corked) {
        // Nothing is held now; what is written next starts once the
        // server has enough of it.
        forget(pa_stream_cork(Stream, 0, nullptr, nullptr));
        Corked = false;
    }
    newFrames();
    ++Generation;
    FramesSinceDrop = 0;
    runNow();
}

void pulseStartIfWaiting() {
    if (!streamGood() || DrainAsked) {
        return;
    }
    // Less than the start amount may be all there is: play it, and say
    // when it has been heard. What is staged goes first, or the drain would
    // be over before the last frames came.
    sendStaged();
    DrainAsked = true;
    Drained = false;
    forget(pa_stream_trigger(Stream, nullptr, nullptr));
    forget(pa_stream_drain(Stream, drained, reinterpret_cast<void*>(Generation)));
    askTimingNow();
    runNow();
}

bool pulsePlayedOut() {
    if (Stream == nullptr) {
        return true;
    }
    runNow();
    return !streamGood() || (DrainAsked && Drained);
}

std::uint64_t pulseUnderruns() {
    return Underflows;
}

int pulsePollDescriptors(pollfd* fds, int room, int& timeout) {
    if (Loop == nullptr) {
        return 0;
    }
    sendStaged();
    finishWait();
    // Work the loop has waiting (sending what was written) is done first;
    // then it would sleep, and hands its descriptors over instead.
    for (int round = 0; round < 8; ++round) {
        if (pa_mainloop_prepare(Loop, -1) < 0) {
            break;
        }
        Handing = true;
        Handed = false;
        pa_mainloop_poll(Loop);
        Handing = false;
        if (!Handed) {
            pa_mainloop_dispatch(Loop);
            continue;
        }
        if (LoopFdCount > static_cast<unsigned long>(std::max(room, 0))) {
            pa_mainloop_dispatch(Loop);
            break;
        }
        Waiting = true;
        Watched = true;
        for (unsigned long i = 0; i < LoopFdCount; ++i) {
            fds[i] = {LoopFds[i].fd, LoopFds[i].events, 0};
        }
        if (LoopTimeout >= 0) {
            timeout = std::min(timeout, LoopTimeout);
        }
        // Woken when an early question about the timing is due; not while
        // one is out, as the answer wakes the loop.
        if (TimingEarly && !TimingAsked && !Corked && streamGood()) {
            const auto due = std::chrono::ceil<std::chrono::milliseconds>(TimingDue - Clock::now());
            timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(due.count(), 0)));
        }
        return static_cast<int>(LoopFdCount);
    }
    // Still busy (or too many descriptors): look again soon.
    timeout = std::min(timeout, 10);
    return 0;
}

bool pulsePollEvents(pollfd* fds, int count) {
    if (Waiting && count >= 0 && static_cast<unsigned long>(count) == LoopFdCount) {
        for (unsigned long i = 0; i < LoopFdCount; ++i) {
            LoopFds[i].revents = fds[i].revents;
        }
    }
    finishWait();
    askTimingIfDue();
    if (SendFailed || !streamGood()) {
        return true;
    }
    const std::size_t room = pa_stream_writable_size(Stream);
    return room == static_cast<std::size_t>(-1) || room >= FrameBytes;
}
