// The zelvor-pack program: its arguments, errors and exit status, and audio
// files read through libsndfile.
#include <gtest/gtest.h>

#include <chrono>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "encoder/audio_input.h"
#include "encoder/bundle_write.h"
#include "tests/pack/pack_support.h"
#include "tests/pack/stored_track.h"

namespace {

// Samples are interleaved, so frames are values divided by channels: 6000 values in 2 channels
// make 3000 frames; false if libsndfile cannot open the file or writes fewer frames.
bool writeWave(const std::filesystem::path& path, std::int32_t rate, std::int32_t channels,
               std::int32_t format, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
    sf_close(file);
    return ok;
}

// values counts samples, not frames, so callers pass channels times frames; amplitude 0.5 keeps
// every value inside -1 to 1, and step is the phase advance per value in radians.
std::vector<float> tone(std::size_t values, double step) {
    std::vector<float> out(values);
    for (std::size_t i = 0; i < values; ++i) {
        out[i] = static_cast<float>(0.5 * std::sin(step * static_cast<double>(i)));
    }
    return out;
}

class PackProgram : public testing::Test {
  protected:
    void SetUp() override {
        folder = makeScratchFolder("cli");
        // A float stereo file at 22050 Hz of 3000 frames, one second of 16-bit mono at 44100 Hz, a
        // three-channel file that packing must refuse, and a text file that is not audio.
        ASSERT_TRUE(writeWave(at("stereo.wav"), 22050, 2, SF_FORMAT_FLOAT, tone(2 * 3000, 0.05)));
        ASSERT_TRUE(writeWave(at("mono44k.wav"), 44100, 1, SF_FORMAT_PCM_16, tone(44100, 0.03)));
        ASSERT_TRUE(writeWave(at("three.wav"), 22050, 3, SF_FORMAT_PCM_16, tone(3 * 100, 0.1)));
        FILE* text = std::fopen(at("notes.txt").c_str(), "w");
        ASSERT_NE(text, nullptr);
        std::fputs("not audio\n", text);
        std::fclose(text);
    }
    void TearDown() override { std::filesystem::remove_all(folder.path); }
    std::string at(const std::string& name) const { return (folder.path / name).string(); }

    // Runs zelvor-pack in the scratch folder; returns its exit status.
    // With as, setpriv's options, it runs as the user and groups they name.
    int run(const std::string& arguments, const std::string& as = "") {
        // setpriv wraps the program only when as is given; otherwise it runs as the test's own
        // user.
        const std::string user = as.empty() ? "" : "/usr/bin/setpriv " + as + " ";
        // Changing into the folder makes relative names such as out.bun land there; stdout and
        // stderr go to out.txt and err.txt, which errors() reads after each run.
        const std::string command = "cd '" + folder.path.string() + "' && " + user +
                                    "'" ZELVOR_PACK_PATH "' " + arguments + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        // A program ended by a signal gives -1, which matches no expected status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() const {
        const std::vector<std::uint8_t> b = fileBytes(folder.path / "err.txt");
        return std::string(b.begin(), b.end());
    }
    ScratchFolder folder;
};

struct BadArguments {
    const char* arguments;
    // 2 for a mistake on the command line, 1 for a failure while running.
    int status;          // 2 for a mistake on the command line, 1 for a failure
    const char* message; // part of the error text
};

TEST_F(PackProgram, BadArgumentsAndFailuresWriteNothing) {
    // An empty message is found at position 0 in any error text, so the "-1=stereo.wav" case
    // checks only its status and the rest.
    const std::vector<BadArguments> cases{
        {"", 2, "name the bundle"},
        {"out.bun", 2, "name the bundle"},
        {"--demo", 2, "--demo"},
        {"--demo out.bun extra", 2, "excludes"},
        {"--demo out.bun --whole-batches", 2, "no meaning for --demo"},
        {"--bogus out.bun 0=stereo.wav", 2, "--bogus"},
        {"out.bun 62=stereo.wav", 2, "TRACK from 0 to 61"},
        {"out.bun -1=stereo.wav", 2, ""},
        {"out.bun x=stereo.wav", 2, "TRACK from 0 to 61"},
        {"out.bun stereo.wav", 2, "TRACK from 0 to 61"},
        {"out.bun 0=synth:1", 2, "synth:SEED:SECONDS"},
        {"out.bun 0=synth:1:601", 2, "synth:SEED:SECONDS"},
        {"out.bun 0=stereo.wav 0=stereo.wav", 2, "given twice"},
        // A mistake after a good argument is found before anything is read.
        {"out.bun 0=missing.wav 70=stereo.wav", 2, "TRACK from 0 to 61"},
        {"out.bun 0=missing.wav", 1, "cannot read"},
        {"out.bun 0=notes.txt", 1, "cannot read"},
        {"out.bun 0=three.wav", 1, "3 channels"},
        // Track 30 is row 41, with 389743 bytes before the next row.
        {"out.bun 30=synth:1:12", 1, "would run into the next row"},
    };
    for (const BadArguments& c : cases) {
        // For each case: the status, the message in stderr, a --help pointer exactly when the
        // status is 2, and no out.bun created.
        EXPECT_EQ(run(c.arguments), c.status) << c.arguments;
        EXPECT_NE(errors().find(c.message), std::string::npos) << c.arguments << ": " << errors();
        // The pointer to --help is for mistakes on the command line only.
        const bool pointsToHelp = errors().find("--help") != std::string::npos;
        EXPECT_EQ(pointsToHelp, c.status == 2) << c.arguments << ": " << errors();
        EXPECT_FALSE(std::filesystem::exists(at("out.bun"))) << c.arguments;
    }
    // --help and --version succeed with status 0.
    EXPECT_EQ(run("--help"), 0);
    EXPECT_EQ(run("--version"), 0);
}

// A FIFO and a directory stand in the bundle's place; each run must be refused within 5 seconds,
// so the check comes before any audio is read or synthesised.
TEST_F(PackProgram, RefusesATargetThatIsNotARegularFileBeforeAnyWork) {
    ASSERT_EQ(mkfifo(at("pipe.bun").c_str(), 0644), 0);
    std::filesystem::create_directory(at("folder.bun"));
    // Synthesising the demo takes a minute: a refusal after it would time out here.
    for (const char* arguments :
         {"--demo pipe.bun", "--demo folder.bun", "pipe.bun 0=synth:1:600"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(arguments), 1) << arguments;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << arguments;
        EXPECT_NE(errors().find("is not a regular file"), std::string::npos) << errors();
    }
}

TEST_F(PackProgram, AFullDiskFailsWithoutPointingToHelp) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root; not tested";
    }
    std::filesystem::create_directory(at("small"));
    // A 128 KiB tmpfs fills up while the bundle is written.
    if (mount("tmpfs", at("small").c_str(), "tmpfs", 0, "size=128k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    const int status = run("small/out.bun 0=synth:1:20");
    // The folder is listed before unmounting, since after a detached unmount the path shows the
    // empty directory beneath.
    const std::vector<std::string> left = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(at("small"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }();
    umount2(at("small").c_str(), MNT_DETACH);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors().find("--help"), std::string::npos) << errors();
    // The text strerror gives for ENOSPC must reach stderr, with no --help pointer and no file
    // left in the full mount.
    EXPECT_NE(errors().find("No space left on device"), std::string::npos) << errors();
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
}

TEST_F(PackProgram, AnUpdateKeepsTheBundlesOwnerGroupAndPermissions) {
    if (geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "giving a file to another owner takes root (and setpriv)";
    }
    // An owner and a group whose numbers differ, so that the one is never
    // taken for the other; the update made by root, by the owner, and by
    // other users in the group or not (who can give the file away to no one,
    // but keep its group when they belong to it).
    constexpr unsigned Owner = 4001;
    constexpr unsigned Group = 4002;
    constexpr unsigned Other = 4003;
    const struct {
        const char* name;
        std::string as; // setpriv's options; empty for root
        unsigned mode;
        unsigned uid;
        unsigned gid;
    } cases[] = {
        {"root", "", 0640, Owner, Group},
        {"the owner, in the group", "--reuid=4001 --regid=4001 --groups=4002", 0640, Owner, Group},
        {"another user in the group", "--reuid=4003 --regid=4003 --groups=4002", 0660, Other,
         Group},
        {"another user outside it", "--reuid=4003 --regid=4003 --clear-groups", 0644, Other, Other},
    };
    // Lets the users setpriv switches to create files in the folder as well.
    ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins from a fresh bundle written by the test's own user.
        std::filesystem::remove(at("out.bun"));
        ASSERT_EQ(run("out.bun 0=stereo.wav"), 0) << errors();
        // The bundle gets the case's starting owner, group and mode before the update runs.
        ASSERT_EQ(chown(at("out.bun").c_str(), Owner, Group), 0);
        ASSERT_EQ(chmod(at("out.bun").c_str(), c.mode), 0);
        const std::string update = "out.bun 1=synth:3:2";
        // The update runs as the case's user; the bundle must then have the owner, group and mode
        // the case expects.
        ASSERT_EQ(run(update, c.as), 0) << errors();
        struct stat status {};
        ASSERT_EQ(stat(at("out.bun").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, c.uid);
        EXPECT_EQ(status.st_gid, c.gid);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
    }
}

TEST_F(PackProgram, WritesAndUpdatesTracks) {
    // Track 61 is read back at row 83; the first 16 bytes there are kept to compare after later
    // updates.
    ASSERT_EQ(run("out.bun 0=stereo.wav 61=mono44k.wav"), 0) << errors();
    std::vector<StoredBlock> last;
    std::string error;
    ASSERT_TRUE(readTrack(at("out.bun"), 83, last, error)) << error;
    const std::vector<std::uint8_t> before =
        fileRange(at("out.bun"), TrackCatalogue[83].streamOffset, 16);

    // Refused: the bundle stays as it was.
    const std::uintmax_t size = std::filesystem::file_size(at("out.bun"));
    // Track 30 of 12 seconds does not fit its row, so the whole run is refused, and track 1 is not
    // written either: the size is unchanged and row 1 stays unreadable.
    EXPECT_EQ(run("out.bun 1=stereo.wav 30=synth:2:12"), 1);
    EXPECT_EQ(std::filesystem::file_size(at("out.bun")), size);
    std::vector<StoredBlock> blocks;
    EXPECT_FALSE(readTrack(at("out.bun"), 1, blocks, error));

    // A valid update adds row 1 while row 0 and the start of row 83 stay as they were.
    ASSERT_EQ(run("out.bun 1=synth:3:2"), 0) << errors();
    EXPECT_TRUE(readTrack(at("out.bun"), 1, blocks, error)) << error;
    EXPECT_TRUE(readTrack(at("out.bun"), 0, blocks, error)) << error;
    EXPECT_EQ(fileRange(at("out.bun"), TrackCatalogue[83].streamOffset, 16), before);
}

TEST(AudioInput, StereoAt22050IsQuantisedAsIs) {
    const ScratchFolder folder = makeScratchFolder("audio");
    // Values past full scale, 2.0 and -2.0, are included; in stereo the eight values make 4
    // frames, each channel passed through quantiseSample.
    const std::vector<float> samples{0.0f, -1.0f, 0.999f, 0.25f, -0.5f, 8.0f / 32768, 2.0f, -2.0f};
    ASSERT_TRUE(writeWave(folder.path / "s.wav", 22050, 2, SF_FORMAT_FLOAT, samples));
    ASSERT_TRUE(writeWave(folder.path / "m.wav", 22050, 1, SF_FORMAT_FLOAT, samples));
    ASSERT_TRUE(writeWave(folder.path / "m44.wav", 44100, 1, SF_FORMAT_PCM_16, tone(44100, 0.01)));
    std::vector<StereoValue> frames;
    std::string error;
    ASSERT_TRUE(readAudioFile((folder.path / "s.wav").string(), frames, error)) << error;
    ASSERT_EQ(frames.size(), 4u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].left, quantiseSample(samples[2 * i]));
        EXPECT_EQ(frames[i].right, quantiseSample(samples[2 * i + 1]));
    }
    // The same eight values as mono give eight frames with the right channel equal to the left.
    ASSERT_TRUE(readAudioFile((folder.path / "m.wav").string(), frames, error)) << error;
    ASSERT_EQ(frames.size(), samples.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].left, quantiseSample(samples[i]));
        EXPECT_EQ(frames[i].right, frames[i].left);
    }
    // One second at 44100 Hz becomes one second at 22050 Hz.
    ASSERT_TRUE(readAudioFile((folder.path / "m44.wav").string(), frames, error)) << error;
    // Resampling to 22050 Hz may leave the length up to two frames off.
    EXPECT_NEAR(static_cast<double>(frames.size()), 22050.0, 2.0);
    std::filesystem::remove_all(folder.path);
}

} // namespace
