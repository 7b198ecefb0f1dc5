// The ALSA device handling the player and zelvor-play share: when a device
// that went away is tried again and given up, and what a failed open says.
// Opens go through ALSA's own configuration (tests/support/alsa).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/alsa_device.h"
#include "platform/device_reopen.h"
#include "tests/support/alsa/alsa_test_config.h"

namespace {

using namespace std::chrono_literals;

// The moments, in milliseconds after the loss, at which a loop tries the
// device again until it gives up; the device never comes back. A loop that
// wakes every tick looks whether a try is due (zelvor-play's poll loop); one
// with no tick sleeps until the next try is due and wakes late by late (the
// player's device thread).
std::vector<long> triesOf(std::chrono::milliseconds tick, std::chrono::milliseconds late) {
    const DeviceClock::time_point lost = DeviceClock::now();
    DeviceLoss loss = deviceLost(lost);
    std::vector<long> tries;
    // Bounded, so that a schedule that never advances fails instead of hanging.
    auto now = lost;
    for (int wake = 0; wake < 10000 && now < lost + 30s; ++wake) {
        if (reopenDue(loss, now)) {
            reopenTried(loss, now);
            tries.push_back(static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lost).count()));
            if (reopenGivenUp(loss, now)) {
                break;
            }
        }
        now += tick > 0ms ? DeviceClock::duration(tick) : reopenWait(loss, now) + late;
    }
    return tries;
}

TEST(DeviceReopen, TriedEveryHalfSecondFromTheLossAndGivenUpAtNineSeconds) {
    std::vector<long> onTime;
    for (long at = 500; at <= 9000; at += 500) {
        onTime.push_back(at);
    }
    // Each try half a second after the one before, as it came: 18 of them,
    // the last the first at or past nine seconds.
    std::vector<long> late;
    for (long at = 503; at - 503 < 9000; at += 503) {
        late.push_back(at);
    }
    const struct {
        const char* name;
        std::chrono::milliseconds tick;
        std::chrono::milliseconds late;
        const std::vector<long>& tries;
    } cases[] = {
        {"a loop waking every 10 ms", 10ms, 0ms, onTime},
        {"a thread sleeping until the next try", 0ms, 0ms, onTime},
        {"a thread that wakes 3 ms late", 0ms, 3ms, late},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(triesOf(c.tick, c.late), c.tries);
    }
}

TEST(AlsaDevice, AFailedOpenSaysWhyInPlainWordsAndPrintsNothingItself) {
    constexpr AlsaFormat Format{SND_PCM_FORMAT_S16_LE, 2, 22050, 250000};
    const struct {
        const char* name;
        const char* config;
        const char* pcm;
        bool formatRefused;
        const char* says;
    } cases[] = {
        {"an unknown PCM", CaptureConfig, "nosuchpcm", false,
         "cannot open the audio device nosuchpcm: No such file or directory"},
        {"a device that takes only mu-law", RefusingConfig, "default", true,
         "the audio device default refuses 16-bit stereo at 22050 Hz: Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useAlsaConfig(c.config);
        testing::internal::CaptureStderr();
        const AlsaOpening opening = alsaDeviceOpen(c.pcm, Format);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "ALSA's own complaint";
        EXPECT_EQ(opening.pcm, nullptr);
        EXPECT_LT(opening.failure, 0);
        EXPECT_EQ(opening.formatRefused, c.formatRefused);
        EXPECT_EQ(alsaOpenFailureText(c.pcm, Format, opening), c.says);
        alsaDeviceClose(opening.pcm);
    }

    // Nothing was left behind: a device that plays opens as usual and says
    // how it buffers.
    useAlsaConfig(CaptureConfig);
    const AlsaOpening opening = alsaDeviceOpen("default", Format);
    ASSERT_NE(opening.pcm, nullptr);
    EXPECT_GT(opening.periodFrames, 0u);
    EXPECT_GE(opening.bufferFrames, opening.periodFrames);
    alsaDeviceClose(opening.pcm);
}

} // namespace
