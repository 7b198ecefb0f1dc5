// zelvor-export.exe under Wine against the Linux zelvor-export: the same
// FLAC files byte for byte and lossy files of the same decoded length and
// tags, written into folders whose names the Western code page cannot
// spell; Ctrl-C in the middle of an export of two tracks at once leaves no
// partial file.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <glob.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>
#include <vector>

#include "bundle/catalogue.h"
#include "encoder/bundle_write.h"
#include "tests/support/pty_session.h"
#include "tests/windows/wine_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Wine's ANSI code page from the locale: C.UTF-8 gives the Western one.
const std::vector<std::string> WesternCodePage{"LC_ALL=C.UTF-8"};

ProgramRun runLinuxExport(const std::vector<std::string>& arguments) {
    return runProgram(ZELVOR_EXPORT, arguments, {{}, 120});
}

// Without cacheSetting, a cache of its own, empty: the Windows build
// measures the loudness itself rather than read what the Linux build kept.
// Otherwise XDG_CACHE_HOME is cacheSetting ("" for none: the cache is then
// where Windows puts it).
ProgramRun runWindowsExport(const std::vector<std::string>& arguments,
                            const std::optional<std::string>& cacheSetting = std::nullopt) {
    std::vector<std::string> wineArguments{ZELVOR_WINDOWS_EXPORT};
    wineArguments.insert(wineArguments.end(), arguments.begin(), arguments.end());
    startWine();
    std::vector<std::string> environment = wineEnvironment("/dev/null");
    environment.insert(environment.end(), WesternCodePage.begin(), WesternCodePage.end());
    const std::string cache = cacheSetting ? *cacheSetting : makeTempDir();
    environment.push_back("XDG_CACHE_HOME=" + cache);
    ProgramRun run = runProgram(ZELVOR_WINE, wineArguments, {environment, 300});
    if (!cacheSetting) {
        fs::remove_all(cache);
    }
    return run;
}

// The files directly in each folder that pattern's glob names.
std::vector<fs::path> filesIn(const std::string& pattern) {
    std::vector<fs::path> files;
    glob_t found{};
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            for (const fs::directory_entry& entry : fs::directory_iterator(found.gl_pathv[i])) {
                files.push_back(entry.path());
            }
        }
    }
    globfree(&found);
    return files;
}

// Windows's console runtime ends lines with CR LF.
std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The Linux build's paths as the Windows build shows them: every slash a
// backslash (no title has a slash).
std::string withBackslashes(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// The lines of text, sorted.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A path as Windows programs see it under Wine: on drive Z:, which is /.
std::string windowsPath(const std::string& path) {
    return withBackslashes("Z:" + path);
}

// zelvor-export.exe run by console_screen in a console window of its own
// on display (not a pipe): what the console showed once it ended, and its
// code page before and after. Ctrl-C comes once the console shows
// interruptAt, unless it is empty; with closing, the window is closed then
// instead.
ProgramRun runExportInConsole(const VirtualDisplay& display,
                              const std::vector<std::string>& arguments,
                              const std::string& interruptAt = {}, bool closing = false) {
    std::vector<std::string> wineArguments{ZELVOR_CONSOLE_SCREEN, closing ? "--close" : "--run",
                                           interruptAt, ZELVOR_WINDOWS_EXPORT};
    wineArguments.insert(wineArguments.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = wineEnvironment("/dev/null");
    environment.push_back("DISPLAY=" + display.name);
    environment.insert(environment.end(), WesternCodePage.begin(), WesternCodePage.end());
    return runProgram(ZELVOR_WINE, wineArguments, {environment, 300});
}

// The console's rows as one text (a long line wraps onto the next row).
std::string joinedRows(const std::string& screen) {
    std::string text = screen;
    std::erase(text, '\n');
    return text;
}

// "code page BEFORE AFTER", the last line of runExportInConsole's output.
std::pair<std::string, std::string> codePages(const std::string& screen) {
    const std::size_t at = screen.rfind("code page ");
    if (at == std::string::npos) {
        return {"none", "none"};
    }
    std::istringstream words(screen.substr(at + 10));
    std::pair<std::string, std::string> pages;
    words >> pages.first >> pages.second;
    return pages;
}

// The names in folder and what each file holds.
std::map<std::string, Bytes> folderFiles(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = readFile(entry.path().string());
    }
    return files;
}

// Every tag as mutagen reads it, one "KEY=VALUE" a line, sorted.
std::string tagsOf(const std::string& path) {
    const char* const script = R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
lines = sorted('%s=%s' % (key, value) for key, value in f.tags.items())
sys.stdout.buffer.write(('\n'.join(lines) + '\n').encode('utf-8'))
)";
    const ProgramRun run = runProgram("/usr/bin/python3", {"-c", script, path});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The samples ffmpeg decodes from path: their count per channel, -1 when
// it cannot decode it.
long long decodedFrames(const std::string& path) {
    const ProgramRun run = runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-f", "s16le", "-ac", "2", "-"}, {{}, 60});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.status == 0 ? static_cast<long long>(run.out.size() / 4) : -1;
}

class WindowsExport : public testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = windowsRunMissing();
        ASSERT_TRUE(missing.empty()) << missing;
        ASSERT_EQ(access(ZELVOR_WINDOWS_EXPORT, X_OK), 0)
            << ZELVOR_WINDOWS_EXPORT
            << " is missing: scripts/windows-libs, then cmake --preset windows && cmake --build "
               "--preset windows (scripts/test does)";
        directory = makeTempDir();
        previous = fs::current_path();
        fs::current_path(directory);
    }
    void TearDown() override {
        if (!previous.empty()) {
            fs::current_path(previous);
            fs::remove_all(directory);
        }
    }

    // Two synthesised tracks, made by the Linux zelvor-pack.
    void packBundle() {
        const ProgramRun packed =
            runProgram(ZELVOR_PACK, {"zelvormusic.bun", "0=synth:11:3", "5=synth:12:2"}, {{}, 120});
        ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    }

    // Exports tracks 0 and 5 (or tracks) of bundle with both builds into folder, the
    // Linux files moved to a folder beside it; the same printed lines and
    // status from both.
    fs::path exportBoth(const std::string& bundle, const std::string& folder,
                        const std::vector<std::string>& options, const std::string& tracks = {}) {
        std::vector<std::string> arguments{"export", bundle};
        if (tracks.empty()) {
            arguments.insert(arguments.end(), {"0", "5"});
        } else {
            arguments.push_back(tracks);
        }
        arguments.insert(arguments.end(), {"-o", folder});
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ProgramRun linuxRun = runLinuxExport(arguments);
        EXPECT_EQ(linuxRun.status, 0) << linuxRun.out << linuxRun.err;
        const fs::path linuxFolder = folder + " (Linux)";
        fs::rename(folder, linuxFolder);
        const ProgramRun windowsRun = runWindowsExport(arguments);
        EXPECT_FALSE(windowsRun.timedOut);
        EXPECT_EQ(windowsRun.status, 0) << windowsRun.out << windowsRun.err;
        // Several jobs print each file as it is finished, in any order.
        EXPECT_EQ(sortedLines(withoutCarriageReturns(windowsRun.out)),
                  sortedLines(withBackslashes(linuxRun.out)));
        EXPECT_EQ(withoutCarriageReturns(windowsRun.err), linuxRun.err);
        return linuxFolder;
    }

    std::string directory;
    fs::path previous;
};

TEST_F(WindowsExport, CommandLinesGiveTheLinuxTextsAndStatuses) {
    packBundle();
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {"the version", {"--version"}, 0},
        {"the help", {"--help"}, 0},
        {"the list", {"list", "zelvormusic.bun"}, 0},
        {"the list of the bundle found in the folder", {"list"}, 0},
        {"a verify", {"verify", "zelvormusic.bun", "0", "5"}, 0},
        {"a verify of every row, the empty ones damaged", {"verify", "zelvormusic.bun"}, 1},
        {"a missing bundle", {"export", "missing.bun", "0"}, 1},
        {"a track past the last", {"export", "zelvormusic.bun", "99"}, 2},
        {"a format it does not write", {"export", "zelvormusic.bun", "0", "-f", "aiff"}, 2},
        {"a track without music", {"export", "zelvormusic.bun", "3", "-o", "out"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun linuxRun = runLinuxExport(c.arguments);
        const ProgramRun windowsRun = runWindowsExport(c.arguments);
        EXPECT_EQ(linuxRun.status, c.status) << linuxRun.out << linuxRun.err;
        EXPECT_EQ(windowsRun.status, linuxRun.status) << windowsRun.err;
        EXPECT_EQ(withoutCarriageReturns(windowsRun.out), linuxRun.out);
        EXPECT_EQ(withoutCarriageReturns(windowsRun.err), linuxRun.err);
    }
}

TEST_F(WindowsExport, WritesTheLinuxFlacFilesByteForByteIntoFoldersOutsideTheCodePage) {
    packBundle();
    // The bundle read from such a folder too, several jobs at once, and the
    // album in one file with its cue sheet.
    const struct {
        const char* name;
        const char* bundleFolder;
        const char* folder;
        std::vector<std::string> options;
    } cases[] = {
        {"Cyrillic", "", "Музыка/Зельвор", {}},
        {"Japanese, four jobs", "音楽", "音楽/ゼルヴォル", {"-j", "4"}},
        {"accented Latin, one file", "Grüße", "Grüße/Musique à écouter", {"--single-file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bundle = "zelvormusic.bun";
        if (*c.bundleFolder != '\0') {
            fs::create_directories(c.bundleFolder);
            bundle = std::string(c.bundleFolder) + "/" + bundle;
            fs::copy_file("zelvormusic.bun", bundle);
        }
        const fs::path linuxFolder = exportBoth(bundle, c.folder, c.options);
        const std::map<std::string, Bytes> linuxFiles = folderFiles(linuxFolder);
        ASSERT_GE(linuxFiles.size(), 2u)
            << "the tracks and the playlist, or the album and its cues";
        const std::map<std::string, Bytes> windowsFiles = folderFiles(c.folder);
        ASSERT_EQ(windowsFiles.size(), linuxFiles.size());
        for (const auto& [name, bytes] : linuxFiles) {
            SCOPED_TRACE(name);
            ASSERT_EQ(windowsFiles.count(name), 1u);
            EXPECT_TRUE(windowsFiles.at(name) == bytes)
                << "differs: " << windowsFiles.at(name).size() << " bytes, Linux " << bytes.size();
        }
    }
}

TEST_F(WindowsExport, WritesLossyFilesOfTheLinuxLengthAndTags) {
    packBundle();
    const char* const formats[] = {"opus", "mp3", "ogg"};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        const std::string folder = std::string("Музыка ") + format;
        const fs::path linuxFolder = exportBoth("zelvormusic.bun", folder, {"-f", format});
        for (const fs::directory_entry& entry : fs::directory_iterator(linuxFolder)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".m3u8")) {
                EXPECT_EQ(readFile(folder + "/" + name), readFile(entry.path().string()));
                continue;
            }
            SCOPED_TRACE(name);
            const std::string windowsFile = folder + "/" + name;
            ASSERT_TRUE(fs::exists(windowsFile));
            const long long frames = decodedFrames(entry.path().string());
            EXPECT_GT(frames, 0);
            EXPECT_EQ(decodedFrames(windowsFile), frames);
            const std::string tags = tagsOf(entry.path().string());
            // The gains are the tags most easily lost: R128_TRACK_GAIN in
            // Opus, REPLAYGAIN_TRACK_GAIN elsewhere, in either case.
            std::string lowerTags = tags;
            std::transform(lowerTags.begin(), lowerTags.end(), lowerTags.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            EXPECT_NE(lowerTags.find("track_gain"), std::string::npos) << tags;
            EXPECT_EQ(tagsOf(windowsFile), tags);
        }
    }
}

// The console shows the names as they are, whatever its code page, with
// the system's separator; the console's code page is the shell's again
// afterwards, also after a Ctrl-C; a window closed mid-export leaves no
// file the next export keeps.
TEST_F(WindowsExport, TheConsoleShowsNamesOutsideTheCodePageAndKeepsItsCodePage) {
    const VirtualDisplay display;
    ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
    restartWine("DISPLAY=" + display.name);
    packBundle();
    // A short line, and lines longer than a console row and than the
    // writer's pieces of 1024 bytes (five folders of 120 Cyrillic letters).
    std::string longFolder = "Ж";
    for (int level = 0; level < 5; ++level) {
        std::string name;
        for (int letter = 0; letter < 120; ++letter) {
            name += "Ж";
        }
        longFolder += "/" + name;
    }
    const std::string folder = "音楽/Зельвор";
    for (const std::string& into : {folder, longFolder}) {
        SCOPED_TRACE(into.size());
        const std::vector<std::string> arguments{"export", "zelvormusic.bun", "0", "5", "-o",
                                                 into,     "--no-replaygain"};
        const ProgramRun linuxRun = runLinuxExport(arguments);
        ASSERT_EQ(linuxRun.status, 0) << linuxRun.err;
        fs::remove_all(into);
        const ProgramRun shown = runExportInConsole(display, arguments);
        EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
        // Each printed path, the playlist's too, on the console; a row cut
        // at a space loses it, and spaces are not compared.
        const auto withoutSpaces = [](std::string text) {
            std::erase(text, ' ');
            return text;
        };
        std::istringstream lines(linuxRun.out);
        std::string line;
        int paths = 0;
        while (std::getline(lines, line)) {
            ++paths;
            EXPECT_NE(
                withoutSpaces(joinedRows(shown.out)).find(withoutSpaces(withBackslashes(line))),
                std::string::npos)
                << withBackslashes(line) << " not shown:\n"
                << shown.out;
        }
        EXPECT_EQ(paths, 3);
        const auto [before, after] = codePages(shown.out);
        EXPECT_EQ(after, before) << shown.out;
    }

    // Ctrl-C in the middle of a long export of one track (as many raw
    // blocks as its row holds), once its progress bar shows.
    const auto row = static_cast<std::int32_t>(&rowForNumber(20) - TrackCatalogue.data());
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(4000, (rowCapacity(row) - 16 - 4096 * 16) / 8192));
    std::vector<TestBlock> blocks(count, TestBlock{patterned(8192, 900), 0});
    putTag(blocks[0].stored, 0);
    Bytes track;
    placeTrack(track, 0, blocks);
    std::string failure;
    const std::vector<TrackUpdate> updates{{row, track}};
    ASSERT_TRUE(writeBundle("long.bun", updates, BundleMode::Fresh, failure)) << failure;
    const std::vector<std::string> longExport{"export", "long.bun", "20",
                                              "-o",     folder,     "--no-replaygain"};
    const ProgramRun interrupted = runExportInConsole(display, longExport, "%");
    // The status Windows gives a Ctrl-C, 0xC000013A, of which Wine passes
    // the low byte on: the export was under way.
    EXPECT_EQ(interrupted.status, 0x3A) << interrupted.out;
    const auto [beforeKey, afterKey] = codePages(interrupted.out);
    EXPECT_EQ(afterKey, beforeKey) << interrupted.out;

    // The window closed in the middle of that export: the file is not
    // there, and whatever unfinished file is left (Wine sends the program
    // no close event) goes with the next export into the folder.
    const std::string exported = folder + "/20 " + rowForNumber(20).title + ".flac";
    fs::remove(exported);
    runExportInConsole(display, longExport, "%", true);
    EXPECT_FALSE(fs::exists(exported));
    int left = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        left += entry.path().filename().string().ends_with(".part") ? 1 : 0;
    }
    std::printf("the window closed mid-export left %d unfinished file(s)\n", left);
    const ProgramRun next = runExportInConsole(
        display, {"export", "zelvormusic.bun", "0", "-o", folder, "--no-replaygain"});
    EXPECT_EQ(next.status, 0) << next.out;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
    stopWine();
}

// The metadata blocks of a FLAC file ("fLaC" and every block up to the
// first audio frame) as bytes; empty when it is no FLAC file.
std::string flacMetadata(const Bytes& file) {
    if (file.size() < 4 || std::string(file.begin(), file.begin() + 4) != "fLaC") {
        return {};
    }
    std::size_t at = 4;
    for (bool last = false; !last && at + 4 <= file.size();) {
        last = (file[at] & 0x80) != 0;
        at += 4 + (static_cast<std::size_t>(file[at + 1]) << 16 |
                   static_cast<std::size_t>(file[at + 2]) << 8 | file[at + 3]);
    }
    return std::string(file.begin(),
                       file.begin() + static_cast<std::ptrdiff_t>(std::min(at, file.size())));
}

// The samples ffmpeg decodes from path, as 16-bit stereo.
std::string decodedSamples(const std::string& path) {
    const ProgramRun run = runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-f", "s16le", "-ac", "2", "-"}, {{}, 60});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// Every track of a bundle exported as FLAC by both builds on this machine:
// the same bytes. libFLAC rounds through the C runtime's cosf and lround,
// which zelvor-export.exe takes from glibc as Linux does
// (tools/zelvor-export/maths_windows.cpp); with MinGW-w64's, a rare frame's
// LPC coefficients came out apart. Where a file differs, the message tells
// whether its metadata blocks and samples still agree.
TEST_F(WindowsExport, FlacFilesOfEveryTrackAreTheLinuxBytes) {
    std::vector<std::string> pack{"zelvormusic.bun"};
    for (std::int32_t number = 0; number < visibleCount(); ++number) {
        // Up to 8 seconds, as many as the row holds (about 52 KB a second).
        const auto row = static_cast<std::int32_t>(&rowForNumber(number) - TrackCatalogue.data());
        const std::int64_t seconds = std::clamp<std::int64_t>(rowCapacity(row) / 60000, 1, 8);
        pack.push_back(std::to_string(number) + "=synth:" + std::to_string(number + 1) + ":" +
                       std::to_string(seconds));
    }
    const ProgramRun packed = runProgram(ZELVOR_PACK, pack, {{}, 600});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    const fs::path linuxFolder = exportBoth("zelvormusic.bun", "FLAC", {}, "all");
    int flacFiles = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(linuxFolder)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const Bytes linuxBytes = readFile(entry.path().string());
        const Bytes windowsBytes = readFile("FLAC/" + name);
        ASSERT_FALSE(windowsBytes.empty());
        flacFiles += name.ends_with(".flac") ? 1 : 0;
        if (windowsBytes == linuxBytes) {
            continue;
        }
        ADD_FAILURE() << "differs from Linux's; metadata blocks "
                      << (flacMetadata(windowsBytes) == flacMetadata(linuxBytes) ? "equal"
                                                                                 : "different")
                      << ", samples "
                      << (decodedSamples("FLAC/" + name) == decodedSamples(entry.path().string())
                              ? "equal"
                              : "different");
    }
    EXPECT_EQ(flacFiles, visibleCount());
}

// A folder given as \\?\C:\..., as programs and scripts may give it for
// long paths, made where missing; every path shown with backslashes.
TEST_F(WindowsExport, ExportsIntoAnExtendedLengthFolder) {
    packBundle();
    const std::string folder = directory + "/Новая/папка";
    const std::string extended = "\\\\?\\" + windowsPath(folder);
    const ProgramRun run =
        runWindowsExport({"export", "zelvormusic.bun", "0", "5", "-o", extended, "-j", "1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Named by the track numbers they are tagged with, counted from 1.
    const std::string expected = extended + "\\" + "01 " + rowForNumber(0).title + ".flac\n" +
                                 extended + "\\" + "06 " + rowForNumber(5).title + ".flac\n" +
                                 extended + "\\Zelvor Soundtrack.m3u8\n";
    EXPECT_EQ(withoutCarriageReturns(run.out), expected);
    EXPECT_TRUE(fs::exists(folder + "/01 " + rowForNumber(0).title + ".flac"));
    EXPECT_TRUE(fs::exists(folder + "/Zelvor Soundtrack.m3u8"));
    // No temporary file left beside them.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
    // A file in the way is reported, not taken for the folder.
    writeFile(directory + "/taken", Bytes(4, 1));
    const ProgramRun blocked = runWindowsExport(
        {"export", "zelvormusic.bun", "0", "-o", "\\\\?\\" + windowsPath(directory + "/taken")});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("cannot create"), std::string::npos) << blocked.err;
}

TEST_F(WindowsExport, RemovesWhatAKilledExportLeftBehindAndNothingElse) {
    packBundle();
    // A temporary file of a process that is gone (no Windows process has so
    // high an id), and files that only look like one.
    const std::string folder = "Музыка";
    fs::create_directory(folder);
    const std::string stale = folder + "/.00 Abbey (Cloister).flac.999999996-0.part";
    const std::vector<std::string> kept{folder + "/.notes.part", folder + "/.x.12-a.part",
                                        folder + "/notes.txt"};
    writeFile(stale, Bytes(100, 1));
    for (const std::string& path : kept) {
        writeFile(path, Bytes(10, 2));
    }
    const ProgramRun run = runWindowsExport({"export", "zelvormusic.bun", "0", "-o", folder});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(stale));
    for (const std::string& path : kept) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_TRUE(fs::exists(folder + "/01 Abbey (Cloister).flac"));
}

// Where no XDG variable is set, as on Windows itself, the album's loudness
// is kept under the user's local application data: the figures the Linux
// build keeps (the export reads them back as it does there). An
// XDG_CACHE_HOME that names a Windows folder outside the code page is
// taken instead.
TEST_F(WindowsExport, KeepsTheLoudnessUnderTheUsersLocalApplicationData) {
    packBundle();
    const std::string kept = ZELVOR_WINE_PREFIX "/drive_c/users/*/AppData/Local/zelvortrack";
    for (const fs::path& file : filesIn(kept)) {
        fs::remove(file);
    }
    const ProgramRun run = runWindowsExport({"export", "zelvormusic.bun", "0", "-o", "out"}, "");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<fs::path> files = filesIn(kept);
    ASSERT_EQ(files.size(), 1U) << "no single file in " << kept;

    const std::string linuxCache = makeTempDir();
    const ProgramRun linuxRun =
        runProgram(ZELVOR_EXPORT, {"export", "zelvormusic.bun", "0", "-o", "linux"},
                   {{"XDG_CACHE_HOME=" + linuxCache}, 120});
    ASSERT_EQ(linuxRun.status, 0) << linuxRun.err;
    const fs::path linuxFile = fs::path(linuxCache) / "zelvortrack" / files[0].filename();
    EXPECT_TRUE(fs::exists(linuxFile)) << files[0].filename();
    EXPECT_EQ(readFile(files[0].string()), readFile(linuxFile.string()));
    fs::remove_all(linuxCache);
    fs::remove(files[0]);

    const std::string named = fs::current_path().string() + "/Музыка";
    const ProgramRun elsewhere =
        runWindowsExport({"export", "zelvormusic.bun", "0", "-o", "again"}, windowsPath(named));
    ASSERT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_TRUE(fs::exists(named + "/zelvortrack/" + files[0].filename().string()));
    EXPECT_TRUE(filesIn(kept).empty());
}

// Two tracks exported at once on the default number of jobs, which is the
// processor count on Windows too; Ctrl-C removes both partial files.
TEST_F(WindowsExport, CtrlCDuringAnExportOfTwoTracksAtOnceLeavesNoPartialFile) {
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one processor: the default is one job, one file at a time";
    }
    // Tracks long enough that both exports are still running when the key
    // comes: minutes of raw blocks each, as many as their rows hold.
    std::vector<Bytes> tracks;
    tracks.reserve(2); // the updates point into them
    std::vector<TrackUpdate> updates;
    for (const std::int32_t number : {20, 61}) {
        const auto row = static_cast<std::int32_t>(&rowForNumber(number) - TrackCatalogue.data());
        const std::int64_t room = std::min<std::int64_t>(rowCapacity(row), 4096 * 8300);
        const auto count =
            static_cast<std::size_t>(std::min<std::int64_t>(4000, (room - 16 - 4096 * 16) / 8192));
        ASSERT_GT(count, 400u) << number;
        std::vector<TestBlock> blocks(count, TestBlock{patterned(8192, 900), 0});
        putTag(blocks[0].stored, 0);
        tracks.emplace_back();
        placeTrack(tracks.back(), 0, blocks);
        updates.push_back({row, tracks.back()});
    }
    std::string failure;
    ASSERT_TRUE(writeBundle("zelvormusic.bun", updates, BundleMode::Fresh, failure)) << failure;
    const std::string folder = "Музыка";
    fs::create_directory(folder);

    // On a terminal, as a user's console: Wine's console turns the Ctrl-C
    // typed there into the console's control event.
    PtySession session;
    ASSERT_EQ(openpty(&session.master, &session.slave, nullptr, nullptr, nullptr), 0);
    startWine();
    std::vector<std::string> environment = wineEnvironment("/dev/null");
    environment.insert(environment.end(), WesternCodePage.begin(), WesternCodePage.end());
    session.pid = startOnTerminal(
        session.master, session.slave, ZELVOR_WINDOWS_EXPORT,
        {"export", "zelvormusic.bun", "20", "61", "-o", folder, "--no-replaygain"}, environment);
    ASSERT_GT(session.pid, 0);

    // Both temporary files are there and growing: both exports are under way.
    const auto partialFiles = [&folder]() {
        std::vector<std::string> parts;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().ends_with(".part")) {
                parts.push_back(entry.path().string());
            }
        }
        return parts;
    };
    std::vector<std::string> partial;
    const auto started = Clock::now();
    while (Clock::now() - started < std::chrono::seconds(60)) {
        readScreen(session, 20);
        partial = partialFiles();
        std::error_code error;
        if (partial.size() == 2 && fs::file_size(partial[0], error) > 65536 &&
            fs::file_size(partial[1], error) > 65536) {
            break;
        }
    }
    if (partial.size() != 2) {
        kill(session.pid, SIGKILL);
        waitpid(session.pid, nullptr, 0);
    }
    ASSERT_EQ(partial.size(), 2u) << "not two exports under way: " << session.screen;

    ASSERT_EQ(write(session.master, "\x03", 1), 1);
    int status = 0;
    pid_t ended = 0;
    const auto pressed = Clock::now();
    while ((ended = waitpid(session.pid, &status, WNOHANG)) == 0 &&
           Clock::now() - pressed < std::chrono::seconds(20)) {
        readScreen(session, 20);
    }
    if (ended == 0) {
        kill(session.pid, SIGKILL);
        waitpid(session.pid, &status, 0);
    }
    closeTerminal(session);
    ASSERT_NE(ended, 0) << "still exporting 20 s after Ctrl-C: " << session.screen;
    // Ended by the key, as Windows ends a program on Ctrl-C: status
    // 0xC000013A, of which Wine passes the low byte on. Not finished: no
    // track file, and both partial ones gone.
    ASSERT_TRUE(WIFEXITED(status)) << session.screen;
    EXPECT_EQ(WEXITSTATUS(status), 0x3A) << session.screen;
    EXPECT_TRUE(fs::is_empty(folder)) << "left behind: " << testing::PrintToString(partialFiles());
}

} // namespace
