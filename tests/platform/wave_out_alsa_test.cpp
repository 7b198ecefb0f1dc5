// The ALSA wave-out layer for real, through ALSA's own configuration: the
// default PCM is a file plugin over a null slave (tests/support/alsa).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/wave_out.h"
#include "tests/support/alsa/alsa_test_config.h"

namespace {

// PCM, 2 channels, 22050 Hz, 16 bits: 2 × 16 / 8 = 4 bytes a frame, and 22050 × 4 = 88200 bytes a
// second. So a 44100-byte buffer is half a second and 16384 bytes about 0.19 s.
constexpr WAVEFORMATEX PlayerFormat{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};

// One record for each call of the completion function, kept in the order of the calls.
struct Notification {
    UINT message;
    WAVEHDR* header;
    bool onCallerThread;
    MMRESULT unprepareResult;
};

// What the completion function saw, shared with the device thread.
std::mutex NotificationLock;
// Woken on each record, so waitForDone can recheck its count.
std::condition_variable NotificationArrived;
std::vector<Notification> Notifications;
// Set in SetUp to the test's thread; recordNotification compares against it.
std::thread::id CallerThread;
// Reset to false in each SetUp, so only the test that sets it unprepares from the callback.
bool UnprepareInCallback = false;

// The unprepare is made before NotificationLock is taken, so the device call never runs with the
// lock held.
void CALLBACK recordNotification(HWAVEOUT device, UINT message, DWORD_PTR, DWORD_PTR param1,
                                 DWORD_PTR) {
    // Only a WOM_DONE header is passed to the device. The pointer is recorded for every message,
    // but doneHeaders reads it only for WOM_DONE.
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    // The completion function may call back into the device.
    const MMRESULT unprepared = message == WOM_DONE && UnprepareInCallback
                                    ? waveOutUnprepareHeader(device, header, sizeof(WAVEHDR))
                                    : MMSYSERR_NOERROR;
    const std::lock_guard lock(NotificationLock);
    Notifications.push_back(
        {message, header, std::this_thread::get_id() == CallerThread, unprepared});
    NotificationArrived.notify_all();
}

// Returns a copy, so callers can go through it without holding the lock while callbacks keep
// arriving.
std::vector<Notification> notifications() {
    const std::lock_guard lock(NotificationLock);
    return Notifications;
}

// The WOM_DONE headers in the order the callbacks came, which the tests compare with the queue
// order.
std::vector<WAVEHDR*> doneHeaders() {
    std::vector<WAVEHDR*> done;
    for (const Notification& n : notifications()) {
        if (n.message == WOM_DONE) {
            done.push_back(n.header);
        }
    }
    return done;
}

// Waits in real time; the null device finishes long before the limit.
bool waitForDone(std::size_t count) {
    // The predicate recounts the WOM_DONE records on each wake. It gives false if fewer than count
    // have come after 10 s.
    std::unique_lock lock(NotificationLock);
    return NotificationArrived.wait_for(lock, std::chrono::seconds(10), [count] {
        std::size_t done = 0;
        for (const Notification& n : Notifications) {
            done += n.message == WOM_DONE ? 1 : 0;
        }
        return done >= count;
    });
}

// Buffers of distinct bytes, each a whole number of frames.
struct TestBuffers {
    std::vector<std::vector<char>> data;
    std::vector<WAVEHDR> headers;
};

// Byte b of buffer i is (b × 31 + i × 17 + seed) & 0xFF; for example buffer 1, byte 2, seed 1
// gives 62 + 17 + 1 = 80. The headers point into the inner vectors, which are not resized
// afterwards, and moving the outer vectors on return keeps that storage in place.
TestBuffers makeBuffers(const std::vector<DWORD>& lengths, int seed) {
    TestBuffers buffers;
    buffers.data.resize(lengths.size());
    buffers.headers.resize(lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        buffers.data[i].resize(lengths[i]);
        for (std::size_t b = 0; b < lengths[i]; ++b) {
            buffers.data[i][b] =
                static_cast<char>((b * 31 + i * 17 + static_cast<std::size_t>(seed)) & 0xFF);
        }
        buffers.headers[i] = WAVEHDR{};
        buffers.headers[i].lpData = buffers.data[i].data();
        buffers.headers[i].dwBufferLength = lengths[i];
    }
    return buffers;
}

// What the capture file must hold when every buffer is played, in queue order.
std::vector<char> joined(const TestBuffers& buffers) {
    std::vector<char> all;
    for (const auto& data : buffers.data) {
        all.insert(all.end(), data.begin(), data.end());
    }
    return all;
}

class WaveOutAlsaTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps the capture name apart between processes sharing TempDir.
        capturePath = testing::TempDir() + "zelvor_wave_out_" + std::to_string(getpid()) + ".raw";
        // Must come before waveOutOpen, so that the open goes through the capture configuration.
        useAlsaConfig(CaptureConfig, capturePath);
        const std::lock_guard lock(NotificationLock);
        Notifications.clear();
        CallerThread = std::this_thread::get_id();
        UnprepareInCallback = false;
    }

    void TearDown() override { std::remove(capturePath.c_str()); }

    void open() {
        ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &PlayerFormat,
                              reinterpret_cast<DWORD_PTR>(&recordNotification), 0,
                              CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }

    // Prepares and writes each header in turn; an ASSERT failure here leaves only this helper, not
    // the test.
    void queue(TestBuffers& buffers) {
        for (WAVEHDR& header : buffers.headers) {
            ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }

    // Header addresses in queue order, the expected value of doneHeaders.
    static std::vector<WAVEHDR*> addresses(TestBuffers& buffers) {
        std::vector<WAVEHDR*> all;
        for (WAVEHDR& header : buffers.headers) {
            all.push_back(&header);
        }
        return all;
    }

    std::string capturePath;
    HWAVEOUT device = nullptr;
};

TEST_F(WaveOutAlsaTest, PlaysEveryBufferCompleteAndInOrderAtFullSpeed) {
    // Each WOM_DONE now unprepares its own header from inside the callback. The flag check below
    // then expects WHDR_PREPARED to be cleared.
    UnprepareInCallback = true;
    // About 2.4 s of sound, in buffers of every size the ring may hand over.
    TestBuffers buffers =
        makeBuffers({16384, 44100, 4, 16384, 10000, 16384, 44100, 8, 16384, 44100, 16384}, 1);
    const auto start = std::chrono::steady_clock::now();
    open();
    queue(buffers);
    // All buffers must be back before the close, which refuses with WAVERR_STILLPLAYING while any
    // are queued.
    ASSERT_TRUE(waitForDone(buffers.headers.size()));
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    const auto took = std::chrono::steady_clock::now() - start;

    // Byte for byte, so a lost, repeated, reordered or cut buffer all fail here.
    EXPECT_EQ(readCapture(capturePath), joined(buffers));
    EXPECT_EQ(doneHeaders(), addresses(buffers));
    const std::vector<Notification> seen = notifications();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().message, WOM_OPEN);
    EXPECT_EQ(seen.back().message, WOM_CLOSE);
    for (const Notification& n : seen) {
        EXPECT_FALSE(n.onCallerThread) << "completions come from the device's thread";
        EXPECT_EQ(n.unprepareResult, MMSYSERR_NOERROR);
    }
    for (const WAVEHDR& header : buffers.headers) {
        // Of the three flags, only WHDR_DONE may remain: the header is out of the queue and
        // unprepared.
        EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE);
    }
    // The null slave does not wait for the sound to be heard.
    EXPECT_LT(took, std::chrono::milliseconds(1200));
}

// The null slave takes frames far faster than they play, so the layer hands
// buffers to it a few at a time; a buffer written on its own, with no other
// to follow it, must still come back promptly rather than wait for the close.
TEST_F(WaveOutAlsaTest, ABufferWrittenAloneToADeviceFasterThanPlaybackComesBackPromptly) {
    // 21 × 16384 = 344064 bytes, about 3.9 s of sound, which the null slave takes far faster than
    // real time.
    TestBuffers burst = makeBuffers(std::vector<DWORD>(21, 16384), 5);
    TestBuffers alone = makeBuffers({16384, 4, 44100}, 6);
    open();
    queue(burst);
    ASSERT_TRUE(waitForDone(burst.headers.size()));
    for (std::size_t i = 0; i < alone.headers.size(); ++i) {
        WAVEHDR& header = alone.headers[i];
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        // The count is cumulative: the whole burst plus this buffer and those before it.
        ASSERT_TRUE(waitForDone(burst.headers.size() + i + 1)) << "buffer " << i;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
            << "buffer " << i;
    }
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    std::vector<char> expected = joined(burst);
    const std::vector<char> tail = joined(alone);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(readCapture(capturePath), expected);
}

TEST_F(WaveOutAlsaTest, ResetDropsTheQueueAndTheDevicePlaysOnAfterIt) {
    TestBuffers dropped = makeBuffers({16384, 16384, 16384, 16384, 16384}, 2);
    TestBuffers played = makeBuffers({16384, 4000}, 3);
    open();
    // Paused, the device holds the buffers without playing them.
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    // Queued while paused, so none of these buffers can reach the device before the reset.
    queue(dropped);
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    // Every queued buffer has come back before the reset returned.
    EXPECT_EQ(doneHeaders(), addresses(dropped));

    queue(played);
    ASSERT_TRUE(waitForDone(dropped.headers.size() + played.headers.size()));
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // Only the buffers queued after the reset appear in the capture; any byte of the dropped ones
    // would break the match.
    EXPECT_EQ(readCapture(capturePath), joined(played));
}

TEST_F(WaveOutAlsaTest, QueuedBufferKeepsTheDeviceOpenAndItsHeaderPrepared) {
    TestBuffers buffers = makeBuffers({16384}, 4);
    WAVEHDR& header = buffers.headers[0];
    open();
    HWAVEOUT second = nullptr;
    // Only one device may be open at a time; the second open is refused while the first is still
    // open.
    EXPECT_EQ(waveOutOpen(&second, WAVE_MAPPER, &PlayerFormat, 0, 0, CALLBACK_NULL),
              MMSYSERR_ALLOCATED);
    // Writing before preparing is refused, and so is preparing with a header size one byte short.
    EXPECT_EQ(waveOutWrite(device, &header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(device, &header, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    queue(buffers);

    // With the paused buffer still queued, close, unprepare and a second write are all refused,
    // and the header stays WHDR_INQUEUE.
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutWrite(device, &header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(header.dwFlags & WHDR_INQUEUE, WHDR_INQUEUE);

    // The reset returns the buffer, after which unprepare and close succeed.
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // The handle is not cleared by the close, so a second close on it reports an invalid handle.
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOutAlsaTest, ProgramEndingWithTheDeviceOpenExitsWithItsStatus) {
    // The threadsafe style reruns the test binary in the child instead of forking a process that
    // already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits while paused with buffers queued; the open device must not block the exit or
    // change its code of 3.
    EXPECT_EXIT(
        {
            TestBuffers buffers = makeBuffers({16384, 16384}, 5);
            open();
            waveOutPause(device);
            queue(buffers);
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
}

struct OpenFailureCase {
    const char* name;
    const char* config;
    WORD bitsPerSample;
    MMRESULT expected;
};

// Makes gtest print the case by its name, not as raw bytes.
void PrintTo(const OpenFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class WaveOutAlsaOpenFailure : public WaveOutAlsaTest,
                               public testing::WithParamInterface<OpenFailureCase> {};

TEST_P(WaveOutAlsaOpenFailure, FailsQuietlyAndLeavesNothingOpen) {
    const OpenFailureCase& c = GetParam();
    useAlsaConfig(c.config, capturePath);
    WAVEFORMATEX format = PlayerFormat;
    format.wBitsPerSample = c.bitsPerSample;
    // Recomputed from the bits: 24-bit stereo gives 2 × 24 / 8 = 6. nAvgBytesPerSec is left at
    // 88200.
    format.nBlockAlign = static_cast<WORD>(format.nChannels * c.bitsPerSample / 8);
    // Captures stderr, so any line printed during the failed open, ALSA's own included, fails the
    // test.
    testing::internal::CaptureStderr();
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format,
                          reinterpret_cast<DWORD_PTR>(&recordNotification), 0, CALLBACK_FUNCTION),
              c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A failed open leaves the handle null and sends no WOM_OPEN.
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(notifications().empty());

    // Nothing was left behind: the capture device opens as usual.
    useAlsaConfig(CaptureConfig, capturePath);
    open();
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

// The last argument names each instance after its case, for example
// Cases/WaveOutAlsaOpenFailure.FailsQuietlyAndLeavesNothingOpen/NoDevice.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveOutAlsaOpenFailure,
    testing::Values(OpenFailureCase{"NoDevice", NoDeviceConfig, 16, MMSYSERR_NODRIVER},
                    OpenFailureCase{"UnplayableFormat", CaptureConfig, 24, WAVERR_BADFORMAT}),
    [](const testing::TestParamInfo<OpenFailureCase>& test) { return test.param.name; });

} // namespace
