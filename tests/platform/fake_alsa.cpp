// The real-time PCM of fake_alsa.h: the ALSA calls the wave-out layer makes.
#include "tests/platform/fake_alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <thread>

// Guards every piece of device state in this file, as well as FakeAlsa and FakeAlsaPlayed; tests
// take it before reading FakeAlsaPlayed.
std::mutex FakeAlsaLock;
FakeAlsaSettings FakeAlsa;
FakeAlsaRecord FakeAlsaPlayed;

// Gives snd_pcm_t a definition so that the single ThePcm can be handed out as the open device.
struct _snd_pcm {
    int unused;
};

namespace {

using Clock = std::chrono::steady_clock;
// Playback always runs at this rate with 4-byte frames (16-bit stereo), because snd_pcm_set_params
// ignores what it is asked for.
constexpr std::uint64_t FramesPerSecond = 22050;
constexpr std::size_t FrameBytes = 4;

_snd_pcm ThePcm{};
snd_pcm_state_t State = SND_PCM_STATE_OPEN;
// Bytes written and not yet played, oldest first.
std::vector<char> Pending;
// Written and Taken count frames since the last prepare, and their difference is what is queued;
// TakenAtRun is Taken at the last start, the base from which the clock counts.
std::uint64_t Written = 0;
std::uint64_t Taken = 0;
std::uint64_t TakenAtRun = 0;
Clock::time_point RunningSince{};
// Frames taken over the whole life of the device, for failAfterFrames.
std::uint64_t TakenInAll = 0;
// OpensLeftToFail is the number of opens to refuse after a failure; a negative value refuses every
// open.
bool Failed = false;
int OpensLeftToFail = 0;
// Opened (or since set) to wait in a write until every frame has been taken.
bool Blocking = false;

// Sleeps a uniform 0 to maxMicroseconds; each thread gets its own engine, so threads never share
// one.
void randomDelay(std::uint32_t maxMicroseconds) {
    if (maxMicroseconds == 0) {
        return;
    }
    thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<std::uint32_t> pick(0, maxMicroseconds);
    std::this_thread::sleep_for(std::chrono::microseconds(pick(random)));
}

// Reads the delay under the lock but sleeps without it, so a slow call does not hold up other
// calls.
void slowCall() {
    std::uint32_t delay = 0;
    {
        const std::lock_guard lock(FakeAlsaLock);
        delay = FakeAlsa.callDelayMicroseconds;
    }
    randomDelay(delay);
}

// Under the lock: moves the clock on to now.
void catchUp() {
    // Nothing plays unless the device is running and has not failed; a paused or prepared device
    // keeps its counters still.
    if (State != SND_PCM_STATE_RUNNING || Failed) {
        return;
    }
    const auto elapsed = Clock::now() - RunningSince;
    // Frames the clock says should be played by now. For example, 0.5 s after start gives 500000 *
    // 22050 / 1000000 = 11025 frames past TakenAtRun.
    const std::uint64_t due =
        TakenAtRun + static_cast<std::uint64_t>(
                         std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) *
                         FramesPerSecond / 1000000;
    // The last holdBackFrames written are never played.
    const std::uint64_t playable =
        Written > FakeAlsa.holdBackFrames ? Written - FakeAlsa.holdBackFrames : 0;
    std::uint64_t target = std::min(due, playable);
    // Caps playback at the failure point. For example, with failAfterFrames 1000 and TakenInAll
    // 900, at most 100 more frames are taken.
    if (FakeAlsa.failAfterFrames != 0) {
        target = std::min(target, Taken + (FakeAlsa.failAfterFrames -
                                           std::min(FakeAlsa.failAfterFrames, TakenInAll)));
    }
    // Played bytes move, oldest first, from Pending into the record.
    if (target > Taken) {
        const std::size_t bytes = static_cast<std::size_t>(target - Taken) * FrameBytes;
        FakeAlsaPlayed.played.insert(FakeAlsaPlayed.played.end(), Pending.begin(),
                                     Pending.begin() + static_cast<std::ptrdiff_t>(bytes));
        Pending.erase(Pending.begin(), Pending.begin() + static_cast<std::ptrdiff_t>(bytes));
        TakenInAll += target - Taken;
        Taken = target;
    }
    // Reaching the limit marks the device gone and arms the refused opens from failedOpens.
    if (FakeAlsa.failAfterFrames != 0 && TakenInAll >= FakeAlsa.failAfterFrames) {
        Failed = true;
        OpensLeftToFail = FakeAlsa.failedOpens;
        return;
    }
    // An underrun happens only when the clock wants more than was written and everything written
    // has played; held-back frames keep Taken below Written and so prevent it.
    if (due > Written && Taken == Written) {
        State = SND_PCM_STATE_XRUN;
    }
}

// Under the lock: the frames the device has room for now, or its error.
snd_pcm_sframes_t roomOrError() {
    // A lost device (-ENODEV) is reported before an underrun (-EPIPE); otherwise the room is the
    // buffer less what is queued.
    catchUp();
    if (Failed) {
        return -ENODEV;
    }
    if (State == SND_PCM_STATE_XRUN) {
        return -EPIPE;
    }
    return static_cast<snd_pcm_sframes_t>(FakeAlsa.bufferFrames - (Written - Taken));
}

// Clears the queue and per-run counters but not TakenInAll, so failAfterFrames counts across
// recoveries.
void prepare() {
    Pending.clear();
    Written = 0;
    Taken = 0;
    State = SND_PCM_STATE_PREPARED;
}

// Restarts the clock from now, so time spent stopped or paused is never counted as played.
void start() {
    State = SND_PCM_STATE_RUNNING;
    RunningSince = Clock::now();
    TakenAtRun = Taken;
}

} // namespace

void fakeAlsaCatchUp() {
    const std::lock_guard lock(FakeAlsaLock);
    catchUp();
}

// Brings back the state of a closed, never-failed device under the new settings and empties the
// record.
void resetFakeAlsa(const FakeAlsaSettings& settings) {
    const std::lock_guard lock(FakeAlsaLock);
    FakeAlsa = settings;
    FakeAlsaPlayed = FakeAlsaRecord{};
    State = SND_PCM_STATE_OPEN;
    Pending.clear();
    Written = Taken = TakenAtRun = TakenInAll = 0;
    Failed = false;
    OpensLeftToFail = 0;
}

extern "C" {

int snd_lib_error_set_handler(snd_lib_error_handler_t) {
    return 0;
}

const char* snd_strerror(int) {
    return "fake device error";
}

int snd_pcm_format_width(snd_pcm_format_t format) {
    return format == SND_PCM_FORMAT_U8 ? 8 : 16;
}

// A device of its own, not one that ALSA lists.
int snd_device_name_hint(int, const char*, void***) {
    return -ENOENT;
}

char* snd_device_name_get_hint(const void*, const char*) {
    return nullptr;
}

int snd_device_name_free_hint(void**) {
    return 0;
}

// While the device is failed, opens are refused until OpensLeftToFail runs out, then the device
// comes back with failAfterFrames cleared. For example, failedOpens 2 refuses two opens and lets
// the third succeed.
int snd_pcm_open(snd_pcm_t** pcm, const char*, snd_pcm_stream_t, int mode) {
    slowCall();
    const std::lock_guard lock(FakeAlsaLock);
    if (Failed) {
        if (OpensLeftToFail < 0 || OpensLeftToFail-- > 0) {
            return -ECONNREFUSED;
        }
        // Back, and for good this time.
        Failed = false;
        FakeAlsa.failAfterFrames = 0;
    }
    ++FakeAlsaPlayed.opens;
    FakeAlsaPlayed.open = true;
    Blocking = (mode & SND_PCM_NONBLOCK) == 0;
    prepare();
    *pcm = &ThePcm;
    return 0;
}

// Leaves Pending alone; the next open's prepare clears it.
int snd_pcm_close(snd_pcm_t*) {
    const std::lock_guard lock(FakeAlsaLock);
    FakeAlsaPlayed.open = false;
    State = SND_PCM_STATE_OPEN;
    return 0;
}

// Accepts any format and rate without recording them.
int snd_pcm_set_params(snd_pcm_t*, snd_pcm_format_t, snd_pcm_access_t, unsigned int, unsigned int,
                       int, unsigned int) {
    return 0;
}

// Buffer and period sizes come straight from the settings.
int snd_pcm_get_params(snd_pcm_t*, snd_pcm_uframes_t* bufferSize, snd_pcm_uframes_t* periodSize) {
    const std::lock_guard lock(FakeAlsaLock);
    *bufferSize = FakeAlsa.bufferFrames;
    *periodSize = FakeAlsa.periodFrames;
    return 0;
}

size_t snd_pcm_hw_params_sizeof() {
    return 64;
}

// Returns success without writing to the parameters.
int snd_pcm_hw_params_current(snd_pcm_t*, snd_pcm_hw_params_t*) {
    return 0;
}

int snd_pcm_hw_params_can_pause(const snd_pcm_hw_params_t*) {
    return 1;
}

// Switches whether later writes wait for room.
int snd_pcm_nonblock(snd_pcm_t*, int nonblock) {
    const std::lock_guard lock(FakeAlsaLock);
    Blocking = nonblock == 0;
    return 0;
}

// A lost device reports DISCONNECTED whatever its last state was.
snd_pcm_state_t snd_pcm_state(snd_pcm_t*) {
    const std::lock_guard lock(FakeAlsaLock);
    catchUp();
    return Failed ? SND_PCM_STATE_DISCONNECTED : State;
}

// Writes as much as there is room for. A non-blocking write returns after one pass, and a blocking
// one waits 1 ms at a time, unlocked, until all is taken. The first write that fills the buffer of
// a prepared device starts it. An error after some frames were taken returns the count; with none
// taken, it returns the error, or -EAGAIN when there was no room.
snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t*, const void* buffer, snd_pcm_uframes_t size) {
    slowCall();
    std::unique_lock lock(FakeAlsaLock);
    const char* bytes = static_cast<const char*>(buffer);
    std::uint64_t taken = 0;
    for (;;) {
        const snd_pcm_sframes_t room = roomOrError();
        if (room < 0) {
            return taken > 0 ? static_cast<snd_pcm_sframes_t>(taken) : room;
        }
        const std::uint64_t frames =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(room), size - taken);
        Pending.insert(Pending.end(), bytes + taken * FrameBytes,
                       bytes + (taken + frames) * FrameBytes);
        Written += frames;
        taken += frames;
        if (State == SND_PCM_STATE_PREPARED && Written >= FakeAlsa.bufferFrames) {
            start();
        }
        if (taken == size || !Blocking) {
            break;
        }
        // As ALSA's blocking write: wait for the device to take more.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    return taken > 0 ? static_cast<snd_pcm_sframes_t>(taken) : -EAGAIN;
}

// Only an underrun or suspend (-EPIPE, -ESTRPIPE) on a device that has not failed is recovered, by
// preparing again; any other error is returned as given.
int snd_pcm_recover(snd_pcm_t*, int error, int) {
    const std::lock_guard lock(FakeAlsaLock);
    if (Failed || (error != -EPIPE && error != -ESTRPIPE)) {
        return error;
    }
    prepare();
    return 0;
}

// Delay is the number of frames queued and not yet played.
int snd_pcm_delay(snd_pcm_t*, snd_pcm_sframes_t* delay) {
    slowCall();
    const std::lock_guard lock(FakeAlsaLock);
    catchUp();
    if (Failed) {
        return -ENODEV;
    }
    *delay = static_cast<snd_pcm_sframes_t>(Written - Taken);
    return 0;
}

snd_pcm_sframes_t snd_pcm_avail_update(snd_pcm_t*) {
    const std::lock_guard lock(FakeAlsaLock);
    return roomOrError();
}

// Starting is allowed only from PREPARED; any other state gives -EBADFD.
int snd_pcm_start(snd_pcm_t*) {
    const std::lock_guard lock(FakeAlsaLock);
    if (Failed) {
        return -ENODEV;
    }
    if (State != SND_PCM_STATE_PREPARED) {
        return -EBADFD;
    }
    start();
    return 0;
}

// The pause delay is taken outside the lock. Pausing acts only on a running device and resuming
// only on a paused one, and resuming goes through start, so the paused time is not played.
int snd_pcm_pause(snd_pcm_t*, int enable) {
    std::uint32_t delay = 0;
    {
        const std::lock_guard lock(FakeAlsaLock);
        delay = FakeAlsa.pauseDelayMicroseconds;
    }
    randomDelay(delay);
    const std::lock_guard lock(FakeAlsaLock);
    catchUp();
    if (Failed) {
        return -ENODEV;
    }
    if (enable != 0 && State == SND_PCM_STATE_RUNNING) {
        State = SND_PCM_STATE_PAUSED;
    } else if (enable == 0 && State == SND_PCM_STATE_PAUSED) {
        start();
    }
    return 0;
}

// Drops the queue; Written = Taken keeps the room at a full buffer. Writes after this queue frames
// but never start, because the state is SETUP and not PREPARED.
int snd_pcm_drop(snd_pcm_t*) {
    slowCall();
    const std::lock_guard lock(FakeAlsaLock);
    catchUp();
    Pending.clear();
    Written = Taken;
    State = SND_PCM_STATE_SETUP;
    return 0;
}

int snd_pcm_prepare(snd_pcm_t*) {
    const std::lock_guard lock(FakeAlsaLock);
    if (Failed) {
        return -ENODEV;
    }
    prepare();
    return 0;
}

// Polls every 2 ms until the device fails, stops running or plays everything, or 2 s pass; it
// returns 0 in every case.
int snd_pcm_drain(snd_pcm_t*) {
    const auto limit = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        {
            const std::lock_guard lock(FakeAlsaLock);
            catchUp();
            if (Failed || State != SND_PCM_STATE_RUNNING || Taken == Written ||
                Clock::now() > limit) {
                State = SND_PCM_STATE_SETUP;
                return 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int snd_pcm_poll_descriptors_count(snd_pcm_t*) {
    return 0;
}

int snd_pcm_poll_descriptors(snd_pcm_t*, struct pollfd*, unsigned int) {
    return 0;
}

// Reports no events on the descriptors it was given.
int snd_pcm_poll_descriptors_revents(snd_pcm_t*, struct pollfd*, unsigned int,
                                     unsigned short* revents) {
    *revents = 0;
    return 0;
}

} // extern "C"
