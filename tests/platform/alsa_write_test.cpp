// Writing to an ALSA PCM as both players do, against the real-time stand-in
// for ALSA (fake_alsa.h): a full device takes what it has room for and
// returns at once, one that ran dry is got over within the same write, and
// one that has gone says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/alsa_device.h"
#include "tests/platform/fake_alsa.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr AlsaFormat Format{SND_PCM_FORMAT_S16_LE, 2, 22050, 100000};

// Frames that say their own number in both channels.
std::vector<std::uint16_t> numbered(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint16_t> samples;
    for (std::uint32_t i = 0; i < count; ++i) {
        samples.push_back(static_cast<std::uint16_t>(first + i));
        samples.push_back(static_cast<std::uint16_t>(first + i));
    }
    return samples;
}

std::size_t playedFrames() {
    fakeAlsaCatchUp();
    const std::lock_guard lock(FakeAlsaLock);
    return FakeAlsaPlayed.played.size() / 4;
}

// Waits until the device has played frames, and a tenth of a second more:
// it has then run dry (played everything a while ago), not merely run out.
bool waitUntilRanDry(std::size_t frames) {
    const auto limit = Clock::now() + 2s;
    while (playedFrames() < frames) {
        if (Clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(100ms);
    return true;
}

TEST(AlsaWrite, ADeviceThatRanDryTakesTheSameWriteAndOneThatWentAwaySaysSo) {
    FakeAlsaSettings settings;
    resetFakeAlsa(settings);
    const AlsaOpening opening = alsaDeviceOpen("default", Format);
    ASSERT_NE(opening.pcm, nullptr);
    ASSERT_EQ(opening.bufferFrames, settings.bufferFrames);

    // A full buffer starts the device.
    const long bufferFrames = settings.bufferFrames;
    const auto first = numbered(0, settings.bufferFrames);
    AlsaWriting writing = alsaDeviceWrite(opening.pcm, first.data(), settings.bufferFrames);
    EXPECT_EQ(writing.frames, bufferFrames);
    EXPECT_EQ(writing.underruns, 0u);
    EXPECT_FALSE(writing.restarted);

    // Run dry: the next write is taken whole, the underrun counted, and the
    // device is the same one, not opened again.
    ASSERT_TRUE(waitUntilRanDry(settings.bufferFrames));
    const auto more = numbered(settings.bufferFrames, 100);
    writing = alsaDeviceWrite(opening.pcm, more.data(), 100);
    EXPECT_EQ(writing.frames, 100);
    EXPECT_EQ(writing.underruns, 1u);
    EXPECT_TRUE(writing.restarted);
    {
        const std::lock_guard lock(FakeAlsaLock);
        EXPECT_EQ(FakeAlsaPlayed.opens, 1u);
        EXPECT_TRUE(FakeAlsaPlayed.open);
    }
    alsaDeviceClose(opening.pcm);

    // A device that went away takes nothing and cannot be got over.
    settings.failAfterFrames = 1000;
    resetFakeAlsa(settings);
    const AlsaOpening lost = alsaDeviceOpen("default", Format);
    ASSERT_NE(lost.pcm, nullptr);
    ASSERT_EQ(alsaDeviceWrite(lost.pcm, first.data(), settings.bufferFrames).frames, bufferFrames);
    ASSERT_TRUE(waitUntilRanDry(1000));
    writing = alsaDeviceWrite(lost.pcm, more.data(), 100);
    EXPECT_EQ(writing.frames, -1);
    EXPECT_FALSE(writing.restarted);
    alsaDeviceClose(lost.pcm);
}

TEST(AlsaWrite, AWriteToAFullDeviceReturnsAtOnce) {
    // A player's loop and the device thread must never wait in a write:
    // keys, a stop and a close would wait with them. Asked for three
    // buffers' worth, a write that does not wait takes at most one buffer,
    // however long it is held up; one that waits takes all three.
    FakeAlsaSettings settings;
    resetFakeAlsa(settings);
    const AlsaOpening opening = alsaDeviceOpen("default", Format);
    ASSERT_NE(opening.pcm, nullptr);
    const long bufferFrames = settings.bufferFrames;
    const auto samples = numbered(0, 4 * settings.bufferFrames);
    ASSERT_EQ(alsaDeviceWrite(opening.pcm, samples.data(), settings.bufferFrames).frames,
              bufferFrames);
    const AlsaWriting writing = alsaDeviceWrite(
        opening.pcm, samples.data() + 2 * settings.bufferFrames, 3 * settings.bufferFrames);
    EXPECT_GE(writing.frames, 0);
    EXPECT_LE(writing.frames, bufferFrames);
    alsaDeviceClose(opening.pcm);
}

} // namespace
