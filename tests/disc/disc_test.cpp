// The bundle where users keep it: in CD images of every usual kind, in a
// folder copied from the CD, on a drive; played, exported and found by the
// programs as from the bundle file itself. The images are made here from a
// small bundle.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "media/bundle_search.h"
#include "tests/export/export_support.h"
#include "tests/support/run_program.h"
#include "tests/support/suite_setup.h"
#include "tests/support/test_bundle.h"
#include "tools/common/bundle_identity.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t DataSize = 2048;
constexpr std::size_t RawSize = 2352;

std::string Folder;     // everything made for the tests
std::string BundlePath; // the bundle file itself
std::string UpperRoot;  // ZELVOR/ZELVORMUSIC.BUN, as on the CD
std::string LowerRoot;  // zelvor/zelvormusic.bun
std::string FlatRoot;   // zelvormusic.bun in the root folder

std::string at(const std::string& name) {
    return Folder + "/" + name;
}

void run(const std::vector<std::string>& command) {
    const ProgramRun made =
        runProgram(command.front(), {command.begin() + 1, command.end()}, {{}, 120});
    if (made.status != 0) {
        throw std::runtime_error(command.front() + " failed: " + made.err);
    }
}

void makeIso(const std::string& name, const std::vector<std::string>& options,
             const std::string& root) {
    std::vector<std::string> command{"/usr/bin/genisoimage", "-quiet", "-o", at(name)};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(root);
    run(command);
}

std::uint8_t bcd(std::size_t value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

// The image in raw 2352-byte sectors as a CD carries them: sync, header
// with the sector's address, (for Mode 2 the Form 1 subheader), the data,
// and error-correction fields left zero.
void widen(const std::string& from, const std::string& to, int mode) {
    const Bytes cooked = readFile(from);
    Bytes raw;
    raw.reserve(cooked.size() / DataSize * RawSize);
    for (std::size_t sector = 0; sector < cooked.size() / DataSize; ++sector) {
        Bytes frame(RawSize, 0);
        std::fill(frame.begin() + 1, frame.begin() + 11, 0xFF);
        const std::size_t address = sector + 150; // the two-second lead-in
        frame[12] = bcd(address / (75 * 60));
        frame[13] = bcd(address / 75 % 60);
        frame[14] = bcd(address % 75);
        frame[15] = static_cast<std::uint8_t>(mode);
        std::size_t data = 16;
        if (mode == 2) {
            for (std::size_t copy = 0; copy < 2; ++copy) {
                frame[18 + copy * 4] = 0x08; // submode: data, Form 1
            }
            data = 24;
        }
        std::copy_n(cooked.begin() + static_cast<std::ptrdiff_t>(sector * DataSize), DataSize,
                    frame.begin() + static_cast<std::ptrdiff_t>(data));
        raw.insert(raw.end(), frame.begin(), frame.end());
    }
    writeFile(to, raw);
}

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

void writeCue(const std::string& name, const std::string& bin, const std::string& mode) {
    writeText(at(name),
              "FILE \"" + bin + "\" BINARY\n  TRACK 01 " + mode + "\n    INDEX 01 00:00:00\n");
}

// The directory record of name in an image of plain ISO 9660 names, to
// damage it: its start in the image.
std::size_t recordOf(const Bytes& image, const std::string& name) {
    for (std::size_t i = 33; i + name.size() < image.size(); ++i) {
        if (image[i - 1] == name.size() &&
            std::equal(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(i))) {
            return i - 33;
        }
    }
    throw std::runtime_error("no record of " + name);
}

// Sets a both-byte-order 32-bit field (little-endian first, then big).
void putBoth(Bytes& image, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        image[at + 7 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
constexpr std::size_t ExtentField = 2;
constexpr std::size_t SizeField = 10;
constexpr std::size_t NameLengthField = 32;

class DiscImages : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        SetUpError = suiteSetUpError([] {
            Folder = makeTempDir();
            BundlePath = at("zelvormusic.bun");
            writeRows(BundlePath, {{0, encodedPiece(7, 4.0)}, {2, encodedPiece(8, 2.0)}});
            UpperRoot = at("upper");
            LowerRoot = at("lower");
            FlatRoot = at("flat");
            fs::create_directories(UpperRoot + "/ZELVOR");
            fs::create_directories(LowerRoot + "/zelvor");
            fs::create_directories(FlatRoot);
            fs::copy_file(BundlePath, UpperRoot + "/ZELVOR/ZELVORMUSIC.BUN");
            fs::copy_file(BundlePath, LowerRoot + "/zelvor/zelvormusic.bun");
            fs::copy_file(BundlePath, FlatRoot + "/zelvormusic.bun");
            writeText(UpperRoot + "/README.TXT", "the game\n");

            // -l keeps the long name in plain ISO 9660 (level 1 would cut it to 8.3).
            makeIso("plain.iso", {"-l"}, UpperRoot);
            // Level 1 alone: the bundle is ZELVORMU.BUN on the disc.
            makeIso("level1.iso", {}, UpperRoot);
            widen(at("level1.iso"), at("level1.bin"), 1);
            fs::create_directories(at("short/ZELVOR"));
            fs::copy_file(BundlePath, at("short/ZELVOR/ZELVORMU.BUN"));
            makeIso("joliet.iso", {"-J"}, UpperRoot);
            makeIso("rockridge.iso", {"-R"}, LowerRoot);
            makeIso("flat.iso", {"-J", "-R"}, FlatRoot);
            run({"/usr/bin/xorriso", "-outdev", at("xorriso.iso"), "-map", LowerRoot, "/"});
            widen(at("plain.iso"), at("mode1.bin"), 1);
            writeCue("mode1.cue", "mode1.bin", "MODE1/2352");
            widen(at("joliet.iso"), at("mode2.bin"), 2);
            writeCue("mode2.cue", "mode2.bin", "MODE2/2352");
            widen(at("rockridge.iso"), at("alone.bin"), 1); // no cue sheet beside it
            fs::copy_file(at("plain.iso"), at("cooked.bin"));
            writeCue("cooked.cue", "cooked.bin", "MODE1/2048");
        });
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }
    void SetUp() override { ASSERT_EQ(SetUpError, ""); }

    static std::string SetUpError;
};

std::string DiscImages::SetUpError;

Bytes played(const std::string& source, const std::string& number, ProgramRun* run = nullptr) {
    const std::string capture = at("played.raw");
    std::remove(capture.c_str());
    const ProgramRun ran = runProgram(
        ZELVOR_PLAYER, {source, number},
        {{"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF, "ZELVOR_CAPTURE_FILE=" + capture}, 60});
    if (run != nullptr) {
        *run = ran;
    }
    return readFile(capture);
}

Bytes exported(const std::string& source, const std::string& folder) {
    const ProgramRun ran =
        runProgram(ZELVOR_EXPORT, {"export", source, "0", "-o", folder}, {{}, 60});
    EXPECT_EQ(ran.status, 0) << ran.err;
    return readFile(folder + "/01 Abbey (Cloister).flac");
}

const std::vector<std::string> Sources = {
    "upper",     "upper/ZELVOR", "lower",      "plain.iso",  "joliet.iso", "rockridge.iso",
    "flat.iso",  "xorriso.iso",  "mode1.cue",  "mode1.bin",  "mode2.cue",  "mode2.bin",
    "alone.bin", "cooked.cue",   "cooked.bin", "level1.iso", "level1.bin", "short"};

TEST_F(DiscImages, PlayerAndExporterReadEveryKindAsTheBundleItself) {
    ProgramRun plainRun;
    const Bytes expected = played(BundlePath, "0", &plainRun);
    ASSERT_EQ(plainRun.status, 0) << plainRun.out;
    ASSERT_GT(expected.size(), 100000U); // four seconds of sound
    const Bytes expectedFlac = exported(BundlePath, at("export-plain"));
    ASSERT_FALSE(expectedFlac.empty());

    for (const std::string& name : Sources) {
        SCOPED_TRACE(name);
        ProgramRun run;
        const Bytes samples = played(at(name), "0", &run);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, plainRun.out);
        EXPECT_TRUE(samples == expected) << "the samples differ";
        EXPECT_TRUE(exported(at(name), at("export-" + name)) == expectedFlac)
            << "the FLAC file differs";
    }
}

TEST_F(DiscImages, PlayerPrintsWhatItPrintsForTheBundle) {
    ProgramRun fromFile;
    played(BundlePath, "1", &fromFile);
    ProgramRun fromImage;
    played(at("mode2.cue"), "1", &fromImage);
    EXPECT_EQ(fromImage.out, fromFile.out);
    EXPECT_EQ(fromImage.status, fromFile.status);
}

TEST_F(DiscImages, ZelvorPlayFindsTheBundleInTheCurrentFolder) {
    const std::string capture = at("zelvor-play.raw");
    const auto playIn = [&](const std::string& folder, const std::vector<std::string>& words) {
        std::vector<std::string> arguments{"-c", "cd \"$0\" && exec \"$@\"", folder, ZELVOR_PLAY,
                                           "-q"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return runProgram(
            "/bin/sh", arguments,
            {{"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF, "ZELVOR_CAPTURE_FILE=" + capture}, 60});
    };
    const ProgramRun named = playIn(Folder, {BundlePath, "0"});
    ASSERT_EQ(named.status, 0) << named.err;
    const Bytes expected = readFile(capture);

    // The CD's root folder as the current folder, as after "cd /media/user/ZELVOR".
    const ProgramRun found = playIn(UpperRoot, {"0"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.err.find("zelvor-play: using the bundle in .\n"), std::string::npos)
        << found.err;
    EXPECT_TRUE(readFile(capture) == expected);

    // An empty folder on a machine without the CD.
    const std::string empty = at("empty");
    fs::create_directories(empty);
    const ProgramRun none = playIn(empty, {});
    if (findBundleCandidates().empty()) {
        EXPECT_EQ(none.status, 1);
        EXPECT_NE(none.err.find("no zelvormusic.bun found"), std::string::npos) << none.err;
    }
}

TEST_F(DiscImages, SearchLooksOnMountedMediaAndListsEveryPlace) {
    const std::string root = at("system");
    fs::create_directories(root + "/media/ann/ZELVOR_CD");
    fs::create_directories(root + "/run/media/bob/USB/zelvor");
    fs::create_directories(root + "/mnt/empty");
    fs::create_directories(root + "/cdrom");
    fs::copy(UpperRoot, root + "/media/ann/ZELVOR_CD", fs::copy_options::recursive);
    fs::copy_file(BundlePath, root + "/run/media/bob/USB/zelvor/ZelvorMusic.BUN");
    fs::copy_file(BundlePath, root + "/cdrom/zelvormusic.bun");
    // Debian's CD mount point and its link; a disc mounted straight at
    // /media/NAME, and one at /mnt itself.
    fs::create_directories(root + "/media/cdrom0");
    fs::copy(UpperRoot, root + "/media/cdrom0", fs::copy_options::recursive);
    fs::create_directory_symlink("cdrom0", root + "/media/cdrom");
    fs::create_directories(root + "/media/zelvor_disc");
    fs::copy(LowerRoot, root + "/media/zelvor_disc", fs::copy_options::recursive);
    fs::copy(LowerRoot, root + "/mnt", fs::copy_options::recursive);

    const std::vector<std::string> found = findBundleCandidates(root);
    const std::vector<std::string> mounted(
        std::find_if(found.begin(), found.end(),
                     [&](const std::string& place) { return place.starts_with(root); }),
        found.end());
    EXPECT_EQ(mounted,
              (std::vector<std::string>{root + "/media/ann/ZELVOR_CD", root + "/media/cdrom",
                                        root + "/media/zelvor_disc", root + "/run/media/bob/USB",
                                        root + "/mnt", root + "/cdrom"}));

    // A disc in a drive that is not mounted, reached by two names (a loop
    // device stands in for the drive, where the tests run as root).
    const ProgramRun attached =
        geteuid() == 0
            ? runProgram("/usr/sbin/losetup", {"--find", "--show", "--read-only", at("joliet.iso")})
            : ProgramRun{};
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    if (attached.status == 0 && !device.empty()) {
        fs::create_directories(root + "/dev");
        fs::create_symlink(device, root + "/dev/sr0");
        fs::create_symlink("sr0", root + "/dev/cdrom");
        const std::vector<std::string> withDrive = findBundleCandidates(root);
        runProgram("/usr/sbin/losetup", {"--detach", device});
        ASSERT_FALSE(withDrive.empty());
        EXPECT_EQ(std::vector<std::string>(withDrive.begin(), withDrive.end() - 1), found);
        EXPECT_EQ(withDrive.back(), root + "/dev/cdrom");
    } else {
        std::cout << "[ SKIPPED  ] the unmounted drive: no loop device here\n";
    }

    // A Redump set: its cue sheet is offered, not its track files.
    const std::string redump = at("redump-here");
    fs::create_directories(redump);
    fs::copy_file(at("mode1.bin"), redump + "/Zelvor (Europe) (Track 1).bin");
    writeFile(redump + "/Zelvor (Europe) (Track 2).bin", Bytes(RawSize * 300, 0));
    writeText(redump + "/Zelvor (Europe).cue",
              "FILE \"Zelvor (Europe) (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n"
              "    INDEX 01 00:00:00\nFILE \"Zelvor (Europe) (Track 2).bin\" BINARY\n"
              "  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    const ProgramRun set = runProgram(
        "/bin/sh", {"-c", "cd \"$0\" && exec \"$@\"", redump, ZELVOR_EXPORT, "list"}, {{}, 60});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.err.find("zelvor-export: using the bundle in ./Zelvor (Europe).cue\n"),
              std::string::npos)
        << set.err;
    EXPECT_EQ(set.err.find("Track 1"), std::string::npos) << set.err;

    // A folder holding images offers the images that hold the bundle, a
    // .bin only where no cue sheet stands beside it.
    const ProgramRun listed = runProgram(
        "/bin/sh", {"-c", "cd \"$0\" && exec \"$@\"", Folder, ZELVOR_EXPORT, "list"}, {{}, 60});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.err.find("places:\n  .\n  ./alone.bin\n"), std::string::npos) << listed.err;
    EXPECT_EQ(listed.err.find("./mode1.bin"), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find("zelvor-export: using the bundle in .\n"), std::string::npos);

    // Names as a DOS or Windows tool writes them: the extensions in upper
    // case are images all the same.
    const std::string upper = at("UPPER-NAMES");
    fs::create_directories(upper);
    fs::copy_file(at("plain.iso"), upper + "/ZELVOR.ISO");
    fs::copy_file(at("mode1.bin"), upper + "/GAME.BIN");
    writeCue("UPPER-NAMES/GAME.CUE", "GAME.BIN", "MODE1/2352");
    const ProgramRun shouted = runProgram(
        "/bin/sh", {"-c", "cd \"$0\" && exec \"$@\"", upper, ZELVOR_EXPORT, "list"}, {{}, 60});
    EXPECT_EQ(shouted.status, 0) << shouted.err;
    EXPECT_NE(shouted.err.find("places:\n  ./GAME.CUE\n  ./ZELVOR.ISO\n"), std::string::npos)
        << shouted.err;
}

// Cue sheets as dumping programs write them, each made here around the
// same raw image: the player must play from each what it plays from the
// bundle file.
struct CueForm {
    const char* name;
    std::string cue;                                       // relative to Folder
    std::string text;                                      // the sheet
    std::vector<std::pair<std::string, std::string>> bins; // file made, from which image
};

TEST_F(DiscImages, EveryCueSheetFormPlaysAsTheBundle) {
    const std::string audio = at("audio.raw");
    writeFile(audio, Bytes(RawSize * 300, 0x11)); // four seconds of "audio"
    // One file holding the data track, then audio tracks with pregaps.
    {
        Bytes joined = readFile(at("mode1.bin"));
        const Bytes tail = readFile(audio);
        joined.insert(joined.end(), tail.begin(), tail.end());
        joined.insert(joined.end(), tail.begin(), tail.end());
        writeFile(at("joined.bin"), joined);
    }
    const std::size_t dataFrames = readFile(at("mode1.bin")).size() / RawSize;
    const auto joinFiles = [](const std::string& to, const std::vector<std::string>& parts) {
        Bytes joined;
        for (const std::string& part : parts) {
            const Bytes bytes = readFile(part);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        writeFile(to, joined);
    };
    // CD-Extra: the data in a later session, whose file system counts its
    // sectors from the disc's start (300 frames of audio before it in one
    // file; or its own file after a two-second pregap, past the 11400
    // sectors between sessions).
    writeFile(at("pregap.raw"), Bytes(RawSize * 150, 0));
    makeIso("extra300.iso", {"-l", "-C", "0,300"}, UpperRoot);
    widen(at("extra300.iso"), at("extra300.bin"), 1);
    joinFiles(at("cdextra.bin"), {audio, at("extra300.bin")});
    makeIso("extra11700.iso", {"-J", "-C", "0,11700"}, UpperRoot);
    widen(at("extra11700.iso"), at("extra11700.bin"), 1);
    joinFiles(at("extra-data.bin"), {at("pregap.raw"), at("extra11700.bin")});
    joinFiles(at("pregap-data.bin"), {at("pregap.raw"), at("mode2.bin")});
    const auto msf = [](std::size_t frames) {
        char text[64];
        std::snprintf(text, sizeof text, "%02zu:%02zu:%02zu", frames / 4500, frames / 75 % 60,
                      frames % 75);
        return std::string(text);
    };
    fs::create_directories(at("rel/bins"));
    fs::create_directories(at("sub"));
    fs::create_directories(at("win/bins"));
    const std::string redump = "REM Redump set\n"
                               "CATALOG 0000000000000\n"
                               "FILE \"Zelvor (Europe) (Track 1).bin\" BINARY\n"
                               "  TRACK 01 MODE1/2352\n"
                               "    INDEX 01 00:00:00\n"
                               "FILE \"Zelvor (Europe) (Track 2).bin\" BINARY\n"
                               "  TRACK 02 AUDIO\n"
                               "    FLAGS DCP\n"
                               "    INDEX 00 00:00:00\n"
                               "    INDEX 01 00:02:00\n"
                               "FILE \"Zelvor (Europe) (Track 3).bin\" BINARY\n"
                               "  TRACK 03 AUDIO\n"
                               "    ISRC GBAAA9700001\n"
                               "    INDEX 00 00:00:00\n"
                               "    INDEX 01 00:02:00\n";
    const std::string oneBin = "FILE \"joined.bin\" BINARY\n"
                               "  TRACK 01 MODE1/2352\n"
                               "    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n"
                               "    INDEX 00 " +
                               msf(dataFrames) + "\n    INDEX 01 " + msf(dataFrames + 150) +
                               "\n  TRACK 03 AUDIO\n    INDEX 00 " + msf(dataFrames + 300) +
                               "\n    INDEX 01 " + msf(dataFrames + 450) + "\n";
    const auto single = [](const std::string& file, const std::string& mode) {
        return "FILE " + file + " BINARY\n  TRACK 01 " + mode + "\n    INDEX 01 00:00:00\n";
    };
    // Every line ended by CR LF, after a UTF-8 byte-order mark.
    std::string crlf = "\xEF\xBB\xBF";
    for (const char* line :
         {"REM GENRE Game", "TITLE \"Zelvor\"", "PERFORMER \"Studio\"", "FILE \"bom.bin\" BINARY",
          "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00"}) {
        crlf += std::string(line) + "\r\n";
    }
    const std::vector<CueForm> forms = {
        {"Redump set, one file per track, pregaps",
         "Zelvor (Europe).cue",
         redump,
         {{"Zelvor (Europe) (Track 1).bin", "mode1.bin"},
          {"Zelvor (Europe) (Track 2).bin", "audio.raw"},
          {"Zelvor (Europe) (Track 3).bin", "audio.raw"}}},
        {"one file, audio tracks after the data", "joined.cue", oneBin, {}},
        {"another name, unquoted",
         "Zelvor (1997).cue",
         single("zelvor.bin", "MODE1/2352"),
         {{"zelvor.bin", "mode1.bin"}}},
        {"another letter case",
         "Game.cue",
         single("\"game.bin\"", "MODE1/2352"),
         {{"Game.BIN", "mode1.bin"}}},
        {"a subfolder",
         "rel/game.cue",
         single("\"bins/game.bin\"", "MODE1/2352"),
         {{"rel/bins/game.bin", "mode1.bin"}}},
        {"the parent folder",
         "sub/m1e.cue",
         single("\"../m1e.bin\"", "MODE1/2352"),
         {{"m1e.bin", "mode1.bin"}}},
        {"an absolute path",
         "absolute.cue",
         single("\"" + at("abs data.bin") + "\"", "MODE1/2352"),
         {{"abs data.bin", "mode1.bin"}}},
        {"cooked sectors in an .img",
         "cooked-img.cue",
         single("disc.img", "MODE1/2048"),
         {{"disc.img", "plain.iso"}}},
        {"byte-order mark, CRLF, Mode 2", "bom.cue", crlf, {{"bom.bin", "mode2.bin"}}},
        {"CD-Extra in one file",
         "cdextra.cue",
         "FILE \"cdextra.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 MODE1/2352\n    INDEX 00 00:02:00\n    INDEX 01 00:04:00\n",
         {}},
        {"CD-Extra, one file per track, Joliet names",
         "Extra.cue",
         "REM SESSION 01\nFILE \"Extra (Track 1).bin\" BINARY\n  TRACK 01 AUDIO\n"
         "    INDEX 01 00:00:00\nREM LEAD-OUT 00:04:00\nREM SESSION 02\n"
         "FILE \"Extra (Track 2).bin\" BINARY\n  TRACK 02 MODE1/2352\n"
         "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
         {{"Extra (Track 1).bin", "audio.raw"}, {"Extra (Track 2).bin", "extra-data.bin"}}},
        {"a later session's data track alone in its file",
         "session2.cue",
         single("\"session2.bin\"", "MODE1/2352"),
         {{"session2.bin", "extra11700.bin"}}},
        {"a data track with its pregap in its file",
         "pregap.cue",
         "FILE \"pregap-data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 00 00:00:00\n"
         "    INDEX 01 00:02:00\n",
         {}},
        {"a sheet made on Windows",
         "win/game.cue",
         single("\"BINS\\Game.bin\"", "MODE1/2352"),
         {{"win/bins/game.bin", "mode1.bin"}}},
    };
    const Bytes expected = played(BundlePath, "0");
    ASSERT_GT(expected.size(), 100000U);
    for (const CueForm& form : forms) {
        SCOPED_TRACE(form.name);
        for (const auto& [file, from] : form.bins) {
            fs::copy_file(at(from), at(file), fs::copy_options::overwrite_existing);
        }
        writeText(at(form.cue), form.text);
        ProgramRun run;
        const Bytes samples = played(at(form.cue), "0", &run);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(samples == expected) << "the samples differ";
        const ProgramRun listed = runProgram(ZELVOR_EXPORT, {"list", at(form.cue)}, {{}, 60});
        EXPECT_EQ(listed.status, 0) << listed.err;
    }
}

struct Hostile {
    const char* name;
    std::string source; // made by the case
    std::string says;   // after the source's name
};

std::string damaged(const std::string& name, std::size_t record, std::size_t field,
                    std::uint32_t value, const std::string& from = "plain.iso") {
    Bytes image = readFile(at(from));
    putBoth(image, record + field, value);
    writeFile(at(name), image);
    return at(name);
}

std::string damagedByte(const std::string& name, std::size_t offset, std::uint8_t value) {
    Bytes image = readFile(at("plain.iso"));
    image[offset] = value;
    writeFile(at(name), image);
    return at(name);
}

// The identity zelvor-play keeps a bundle's position and loudness figures
// under is the bundle's own: its size and its first bytes, whichever way it
// is reached, never those of the folder, image or drive it was found in.
TEST_F(DiscImages, EveryKindOfPlaceGivesTheBundlesOwnIdentity) {
    const Bytes bytes = readFile(BundlePath);
    ASSERT_GT(bytes.size(), BundleIdentityBytes);
    const std::string own =
        std::to_string(bytes.size()) + "-" + hex64(fnv1a64(bytes.data(), BundleIdentityBytes));
    EXPECT_EQ(bundleIdentity(BundlePath), own);
    EXPECT_EQ(bundleIdentity(FlatRoot), own);
    for (const std::string& name : Sources) {
        EXPECT_EQ(bundleIdentity(at(name)), own) << name;
    }
    // The page reads the bundle's bytes itself, through a source of its own.
    EXPECT_EQ(bundleIdentityOf(memoryByteSource(bytes)), own);
}

// Bytes that cannot be read whole give no identity, which would otherwise be
// another bundle's.
TEST(BundleIdentityOfBytes, NoneForNoBytesOrAFailedRead) {
    const Bytes none;
    EXPECT_EQ(bundleIdentityOf(memoryByteSource(none)), "");
    const ByteSource failing{.readAt = [](const ByteSource&, std::int64_t, std::uint8_t*,
                                          std::size_t) -> std::size_t { return 0; },
                             .context = nullptr,
                             .size = 100000};
    EXPECT_EQ(bundleIdentityOf(failing), "");
    // A bundle shorter than the identity's bytes is hashed whole.
    const Bytes shortOne(1000, 0x5a);
    EXPECT_EQ(bundleIdentityOf(memoryByteSource(shortOne)),
              "1000-" + hex64(fnv1a64(shortOne.data(), shortOne.size())));
}

// Two discs, two bundles, two identities: the folder of each (its copy, its
// mount point) and its image agree with its own file, and never with the
// other's.
TEST_F(DiscImages, DifferentBundlesInFoldersGiveDifferentIdentities) {
    const std::string second = at("second");
    fs::create_directories(second + "/ZELVOR");
    writeRows(second + "/ZELVOR/ZELVORMUSIC.BUN",
              {{0, encodedPiece(9, 4.0)}, {2, encodedPiece(10, 2.0)}});
    makeIso("second.iso", {"-l"}, second);
    // A bundle of the same size that differs in one byte of its first ones.
    const std::string third = at("third");
    fs::create_directories(third);
    Bytes changed = readFile(BundlePath);
    changed[BundleIdentityBytes / 2] ^= 0x01;
    writeFile(third + "/zelvormusic.bun", changed);

    const std::string first = bundleIdentity(BundlePath);
    const std::string other = bundleIdentity(second + "/ZELVOR/ZELVORMUSIC.BUN");
    ASSERT_NE(first, "");
    ASSERT_NE(other, "");
    EXPECT_NE(other, first);
    EXPECT_EQ(bundleIdentity(second), other);
    EXPECT_EQ(bundleIdentity(at("second.iso")), other);
    EXPECT_EQ(bundleIdentity(UpperRoot), first);
    EXPECT_EQ(bundleIdentity(at("plain.iso")), first);
    EXPECT_NE(bundleIdentity(third), first);
    EXPECT_EQ(bundleIdentity(third).substr(0, first.find('-')), first.substr(0, first.find('-')));
}

// The old fault: a folder's identity was taken from the folder's path as a
// file, and every folder had the hash of no bytes at all. A folder now gives
// its bundle's, and a folder without one gives none.
TEST_F(DiscImages, AFolderIsNotTheHashOfNothing) {
    const std::string nothing = hex64(fnv1a64(nullptr, 0));
    EXPECT_EQ(nothing, "cbf29ce484222325");
    for (const std::string& folder : {UpperRoot, LowerRoot, FlatRoot, UpperRoot + "/ZELVOR"}) {
        const std::string identity = bundleIdentity(folder);
        EXPECT_EQ(identity, bundleIdentity(BundlePath)) << folder;
        EXPECT_FALSE(identity.ends_with(nothing)) << folder;
    }
    const std::string empty = at("no-bundle");
    fs::create_directories(empty);
    EXPECT_EQ(bundleIdentity(empty), "");
    EXPECT_EQ(bundleIdentity(at("not-there")), "");
}

TEST_F(DiscImages, HostileImagesEndWithOneLineAndStatusOne) {
    const Bytes plain = readFile(at("plain.iso"));
    const std::size_t folderRecord = recordOf(plain, "ZELVOR");
    const std::size_t bundleRecord = recordOf(plain, "ZELVORMUSIC.BUN;1");
    const std::size_t rootRecord = 16 * DataSize + 156; // in the volume descriptor
    const std::uint32_t rootSector = std::uint32_t{plain[rootRecord + 2]} |
                                     std::uint32_t{plain[rootRecord + 3]} << 8 |
                                     std::uint32_t{plain[rootRecord + 4]} << 16;

    writeCue("missing.cue", "gone.bin", "MODE1/2352");
    writeCue("audio.cue", "mode1.bin", "AUDIO");
    const std::string bigCue = at("big.cue");
    writeText(bigCue, "FILE \"mode1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n" +
                          std::string(70000, ' ') + "\n");
    {
        // 8 GiB of nothing, without using the space.
        const std::string huge = at("huge.bin");
        writeFile(huge, {});
        fs::resize_file(huge, std::uintmax_t{8} << 30);
        writeCue("huge.cue", "huge.bin", "MODE1/2352");
    }
    writeText(at("disorder.cue"), "FILE \"mode1.bin\" BINARY\n  TRACK 02 MODE1/2352\n"
                                  "    INDEX 01 00:00:00\n  TRACK 01 MODE1/2352\n"
                                  "    INDEX 01 00:02:00\n");
    {
        Bytes raw = readFile(at("mode1.bin"));
        raw.resize(raw.size() / 2);
        writeFile(at("cut.bin"), raw);
    }
    {
        fs::create_directories(at("folderroot/ZELVOR/ZELVORMUSIC.BUN"));
        makeIso("bundlefolder.iso", {"-l"}, at("folderroot"));
        // A folder of the bundle's name in the root, and a zelvor folder
        // without the bundle.
        fs::create_directories(at("rootfolder/ZELVORMUSIC.BUN"));
        fs::create_directories(at("rootfolder/ZELVOR"));
        makeIso("rootfolder.iso", {"-l"}, at("rootfolder"));
    }
    makeIso("nobundle.iso", {"-l"}, at("folderroot/ZELVOR/ZELVORMUSIC.BUN"));
    writeText(at("notimage.iso"), "this is no image\n");
    // A FIFO where the data should be: opened for a read, it would wait for
    // a writer forever.
    run({"/usr/bin/mkfifo", at("fifo.bin")});
    writeCue("fifo.cue", "fifo.bin", "MODE1/2352");
    fs::create_directories(at("nothing"));

    const std::vector<Hostile> cases = {
        {"cue naming a missing file", at("missing.cue"),
         ": the cue sheet's data file is missing: gone.bin"},
        {"cue naming a huge empty file", at("huge.cue"), ": not a readable CD image"},
        {"cue with its tracks out of order", at("disorder.cue"), ": not a readable cue sheet"},
        {"folder record looping back to the root",
         damaged("loop.iso", folderRecord, ExtentField, rootSector),
         ": no zelvormusic.bun on the disc"},
        {"folder claiming 4 GiB", damaged("bigfolder.iso", folderRecord, SizeField, 0xFFFFFFFF),
         ": no zelvormusic.bun on the disc"},
        {"folder outside the image",
         damaged("farfolder.iso", folderRecord, ExtentField, 0x00FFFFFF),
         ": no zelvormusic.bun on the disc"},
        {"bundle record whose name runs past its record",
         damagedByte("longname.iso", bundleRecord + NameLengthField, 255),
         ": no zelvormusic.bun on the disc"},
        {"bundle outside the image",
         damaged("farbundle.iso", bundleRecord, ExtentField, 0x00FFFFFF),
         ": zelvormusic.bun lies beyond the end of the image (cut short?)"},
        {"bundle claiming 4 GiB", damaged("bigbundle.iso", bundleRecord, SizeField, 0xFFFFFFFF),
         ": zelvormusic.bun lies beyond the end of the image (cut short?)"},
        {"bundle that is a folder", at("bundlefolder.iso"),
         ": zelvormusic.bun is a folder in the image"},
        {"bundle that is a folder in the root", at("rootfolder.iso"),
         ": zelvormusic.bun is a folder in the image"},
        {"image without the bundle", at("nobundle.iso"), ": no zelvormusic.bun on the disc"},
        {"truncated .bin", at("cut.bin"),
         ": zelvormusic.bun lies beyond the end of the image (cut short?)"},
        {"file named .iso that is none", at("notimage.iso"), ": not a readable CD image"},
        {"folder without the bundle", at("nothing"), ": no zelvormusic.bun there"},
        {"cue naming a FIFO", at("fifo.cue"),
         ": the cue sheet's data file is not a regular file: fifo.bin"},
        {"FIFO named as the image", at("fifo.bin"), ": not a file, folder, image or CD drive"},
        {"cue sheet larger than any real one", bigCue, ": not a readable cue sheet"},
        {"cue sheet of audio only", at("audio.cue"), ": not a readable cue sheet"},
        {"nothing at the path", at("gone.iso"), " not found"},
    };
    for (const Hostile& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        ProgramRun run;
        played(hostile.source, "0", &run);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 1);
        const std::string expected = hostile.source + hostile.says + "\n";
        const std::string tail = run.out.substr(run.out.rfind("\n\n") + 2);
        EXPECT_EQ(tail, expected) << run.out;
        EXPECT_EQ(run.err, "");

        // The companion programs say the same, after their names.
        const ProgramRun listed = runProgram(ZELVOR_EXPORT, {"list", hostile.source}, {{}, 60});
        EXPECT_EQ(listed.status, 1) << listed.out;
        EXPECT_EQ(listed.err, "zelvor-export: " + expected);
        EXPECT_EQ(listed.out, "");
        const ProgramRun playing =
            runProgram(ZELVOR_PLAY, {hostile.source, "0", "--gain", "off"}, {{}, 60});
        EXPECT_EQ(playing.status, 1) << playing.out;
        EXPECT_EQ(playing.err, "zelvor-play: " + expected);
    }
}

// An image that ends where the bundle's last sector ends (no padding after
// it, as a dump cut to the data may be) holds the whole bundle; one byte
// less of the data, and it is cut short. Cooked and raw.
TEST_F(DiscImages, AnImageEndingWithTheBundlesLastSectorIsWhole) {
    Bytes plain = readFile(at("plain.iso"));
    const std::size_t record = recordOf(plain, "ZELVORMUSIC.BUN;1");
    const auto field = [&](std::size_t at) {
        return std::uint32_t{plain[record + at]} | std::uint32_t{plain[record + at + 1]} << 8 |
               std::uint32_t{plain[record + at + 2]} << 16 |
               std::uint32_t{plain[record + at + 3]} << 24;
    };
    const std::size_t sectors = (field(SizeField) + DataSize - 1) / DataSize;
    const std::size_t end = (field(ExtentField) + sectors) * DataSize;
    ASSERT_LT(end, plain.size()) << "the image is expected to be padded after the bundle";
    plain.resize(end);
    writeFile(at("exact.iso"), plain);
    widen(at("exact.iso"), at("exact.bin"), 1);
    const Bytes raw = readFile(at("exact.bin"));
    plain.pop_back();
    writeFile(at("short.iso"), plain);
    // A raw sector's last 288 bytes are its error codes: the cut takes the
    // last byte of its data.
    writeFile(at("short.bin"), Bytes(raw.begin(), raw.end() - 289));
    const Bytes expected = played(BundlePath, "2");
    for (const char* name : {"exact.iso", "exact.bin"}) {
        SCOPED_TRACE(name);
        const ProgramRun verified =
            runProgram(ZELVOR_EXPORT, {"verify", at(name), "0", "2"}, {{}, 60});
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
        EXPECT_TRUE(played(at(name), "2") == expected);
    }
    for (const char* name : {"short.iso", "short.bin"}) {
        SCOPED_TRACE(name);
        const ProgramRun verified = runProgram(ZELVOR_EXPORT, {"verify", at(name)}, {{}, 60});
        EXPECT_EQ(verified.status, 1);
        EXPECT_EQ(verified.err, "zelvor-export: " + at(name) +
                                    ": zelvormusic.bun lies beyond the end of the image (cut "
                                    "short?)\n");
    }
}

// A folder record claiming far more than any folder holds, in an image
// large enough to hold it (sparse, 5 GiB): the lookup must not read or keep
// what it claims. Run under a 1 GiB address-space limit, and measured.
TEST_F(DiscImages, FolderClaimingGigabytesIsNotRead) {
#ifdef ZELVOR_SANITIZED
    // AddressSanitizer reserves terabytes of address space at start-up, so
    // no program of this build runs under the limit; the plain build runs
    // this test.
    GTEST_SKIP() << "the address-space limit leaves no room for the sanitizers' shadow memory";
#endif
    const Bytes plain = readFile(at("plain.iso"));
    const std::size_t folderRecord = recordOf(plain, "ZELVOR");
    for (const std::uint32_t claimed : {0xFFFFFFFFU, 0x20000000U}) {
        SCOPED_TRACE(claimed);
        const std::string image = damaged("claims.iso", folderRecord, SizeField, claimed);
        fs::resize_file(image, std::uintmax_t{5} << 30);
        const std::string measured = at("rss.txt");
        const ProgramRun ran = runProgram("/usr/bin/prlimit",
                                          {"--as=1073741824", "/usr/bin/time", "-f", "%M", "-o",
                                           measured, ZELVOR_PLAYER, image, "0"},
                                          {{}, 60});
        EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
        EXPECT_TRUE(ran.out.ends_with(image + ": no zelvormusic.bun on the disc\n")) << ran.out;
        // time's last line is the largest resident size in KiB (after a line
        // on the exit status).
        const Bytes bytes = readFile(measured);
        std::string text(bytes.begin(), bytes.end());
        text.erase(text.find_last_not_of('\n') + 1);
        const long kilobytes = std::stol(text.substr(text.rfind('\n') + 1));
        EXPECT_LT(kilobytes, 64 * 1024) << "the player held " << kilobytes << " KiB";
        std::cout << "[ MEASURED ] a folder claiming " << claimed << " bytes: the player held "
                  << kilobytes << " KiB at most\n";
    }
}

// Who may not read the image, its data file or the drive is told so, with
// the file or the drive's group; run as "nobody", so only where the tests
// run as root.
TEST_F(DiscImages, PermissionDeniedIsNamed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the player as another user";
    }
    const std::string shared = makeTempDir();
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(at("plain.iso"), shared + "/locked.iso");
    fs::copy_file(at("mode1.bin"), shared + "/locked.bin");
    fs::copy_file(BundlePath, shared + "/locked.bun");
    for (const char* name : {"/locked.iso", "/locked.bin", "/locked.bun"}) {
        fs::permissions(shared + name, fs::perms::owner_read | fs::perms::owner_write);
    }
    writeText(shared + "/open.cue",
              "FILE \"locked.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    std::vector<std::pair<std::string, std::string>> cases = {
        {shared + "/locked.iso", "permission denied"},
        {shared + "/locked.bun", "permission denied"},
        {shared + "/open.cue", "permission denied (locked.bin)"},
    };
    // A drive as Debian makes it: read and written by the group "cdrom"
    // (here a loop device given that group for the test, then given back).
    const ProgramRun attached =
        runProgram("/usr/sbin/losetup", {"--find", "--show", "--read-only", at("plain.iso")});
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    struct stat original {};
    const group* const cdrom = getgrnam("cdrom");
    const bool drive = attached.status == 0 && !device.empty() && cdrom != nullptr &&
                       stat(device.c_str(), &original) == 0 &&
                       chown(device.c_str(), 0, cdrom->gr_gid) == 0 &&
                       chmod(device.c_str(), 0660) == 0;
    if (drive) {
        cases.emplace_back(device,
                           "permission denied (the drive is read by the group cdrom: add the "
                           "user to it)");
    } else {
        std::cout << "[ SKIPPED  ] the drive's case: no loop device or no cdrom group here\n";
    }
    for (const auto& [path, problem] : cases) {
        SCOPED_TRACE(path);
        const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534",
                                                   "--clear-groups"};
        std::vector<std::string> player = asNobody;
        player.insert(player.end(), {ZELVOR_PLAYER, path, "0"});
        const ProgramRun played = runProgram("/usr/bin/setpriv", player, {{}, 60});
        EXPECT_EQ(played.status, 1);
        EXPECT_TRUE(played.out.ends_with(path + ": " + problem + "\n")) << played.out;
        std::vector<std::string> lister = asNobody;
        lister.insert(lister.end(), {ZELVOR_EXPORT, "list", path});
        const ProgramRun listed = runProgram("/usr/bin/setpriv", lister, {{}, 60});
        EXPECT_EQ(listed.status, 1);
        EXPECT_EQ(listed.err, "zelvor-export: " + path + ": " + problem + "\n");
        std::vector<std::string> listener = asNobody;
        listener.insert(listener.end(), {ZELVOR_PLAY, path, "0", "--gain", "off"});
        const ProgramRun heard = runProgram("/usr/bin/setpriv", listener, {{}, 60});
        EXPECT_EQ(heard.status, 1);
        EXPECT_EQ(heard.err, "zelvor-play: " + path + ": " + problem + "\n");
    }
    if (drive) {
        chown(device.c_str(), original.st_uid, original.st_gid);
        chmod(device.c_str(), original.st_mode & 07777);
    }
    if (attached.status == 0 && !device.empty()) {
        runProgram("/usr/sbin/losetup", {"--detach", device});
    }
    std::error_code ignored;
    fs::remove_all(shared, ignored);
}

// A drive with no disc in it opens without waiting and holds no bytes: a
// loop device with nothing attached is such a drive (minor 250, far above
// the ones the other tests attach with losetup --find).
TEST_F(DiscImages, ADriveWithNoDiscIsNamed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a device node";
    }
    const std::string drive = at("emptydrive");
    if (mknod(drive.c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0) {
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    }
    const std::string says = drive + ": no disc in the drive\n";
    ProgramRun run;
    played(drive, "0", &run);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with(says)) << run.out;
    const ProgramRun listed = runProgram(ZELVOR_EXPORT, {"list", drive}, {{}, 60});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err, "zelvor-export: " + says);
    const ProgramRun heard = runProgram(ZELVOR_PLAY, {drive, "0", "--gain", "off"}, {{}, 60});
    EXPECT_EQ(heard.status, 1);
    EXPECT_EQ(heard.err, "zelvor-play: " + says);
}

TEST_F(DiscImages, DriveDeviceThroughLoopDevice) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a loop device needs root: the drive's device is not tested";
    }
    const ProgramRun attached =
        runProgram("/usr/sbin/losetup", {"--find", "--show", "--read-only", at("joliet.iso")});
    if (attached.status != 0 || attached.out.empty()) {
        GTEST_SKIP() << "no loop device could be made here: " << attached.err;
    }
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    ProgramRun run;
    const Bytes samples = played(device, "0", &run);
    runProgram("/usr/sbin/losetup", {"--detach", device});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(samples == played(BundlePath, "0"));
}

} // namespace
