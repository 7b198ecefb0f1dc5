// ZelvorTrack.exe under Wine against the Linux build: the same texts and
// exit statuses for every kind of command line, and the same samples, byte
// for byte, for every codec and grid phase and for blocks past 2 and 4 GiB.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "encoder/block_encode.h"
#include "encoder/synth.h"
#include "encoder/track_encode.h"
#include "tests/support/stream_model.h"
#include "tests/windows/wine_run.h"
#include "zelvor_version.h"

namespace {

namespace fs = std::filesystem;

// Writes bytes at offset of the file, making it as needed; what lies between
// the pieces written stays a hole.
void writeAt(const std::string& path, std::uint64_t offset, const Bytes& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// A track of these blocks at the catalogue offset of track number.
void writeTrack(const std::string& path, std::int32_t number,
                const std::vector<TestBlock>& blocks) {
    Bytes track;
    placeTrack(track, 0, blocks);
    writeAt(path, rowForNumber(number).streamOffset, track);
}

// Raw blocks whose first holds the tag at 0.
std::vector<TestBlock> rawBlocks(int count, std::uint32_t seed) {
    std::vector<TestBlock> blocks;
    for (int i = 0; i < count; ++i) {
        blocks.push_back({patterned(8192, seed + static_cast<std::uint32_t>(i)), 0});
    }
    putTag(blocks[0].stored, 0);
    return blocks;
}

// The whole batches the player plays of the blocks' delivered bytes.
Samples wholeBatchesOf(const std::vector<Bytes>& delivered, std::size_t tag) {
    Samples all;
    for (const Samples& batch : wholeBatches(streamSamples(delivered, tag))) {
        all.insert(all.end(), batch.begin(), batch.end());
    }
    return all;
}

class WindowsBuild : public testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = windowsRunMissing();
        ASSERT_TRUE(missing.empty()) << missing;
        directory = makeTempDir();
        // Both builds are given relative paths, which name the same file on
        // both and print the same.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(directory);
    }
    void TearDown() override {
        if (!previous.empty()) {
            std::filesystem::current_path(previous);
            std::filesystem::remove_all(directory);
        }
    }

    // Both builds, the same arguments: the same output, status and samples.
    BothRuns expectSame(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& windowsSettings = {}) {
        BothRuns runs = runBoth(arguments, directory, windowsSettings);
        EXPECT_FALSE(runs.linuxRun.timedOut);
        EXPECT_FALSE(runs.windowsRun.timedOut);
        EXPECT_NE(runs.windowsRun.out.find(creditLine("Windows")), std::string::npos)
            << runs.windowsRun.out;
        EXPECT_EQ(asLinuxOutput(runs.windowsRun.out), runs.linuxRun.out);
        EXPECT_EQ(runs.windowsRun.status, runs.linuxRun.status);
        EXPECT_TRUE(runs.samplesMatch) << runs.difference.text << "\n" << runs.note;
        return runs;
    }

    std::string directory;
    std::filesystem::path previous;
};

TEST_F(WindowsBuild, CompilesWithNoHeaderOrLibraryOfTheHost) {
    // The compile lines of the Windows build, beside its cpack configuration:
    // the cross compiler's own headers and the prefix of cross-built
    // libraries only, never a Linux header or pkg-config answer.
    const std::string commands =
        fs::path(ZELVOR_WINDOWS_CPACK_CONFIG).parent_path().string() + "/compile_commands.json";
    const Bytes bytes = readFile(commands);
    ASSERT_FALSE(bytes.empty()) << commands << " is missing: cmake --preset windows makes it";
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("zelvor-export"), std::string::npos) << "no Windows tools built";
    for (const char* host : {"/usr/include", "/usr/local/include", "/usr/lib/x86_64-linux-gnu"}) {
        EXPECT_EQ(text.find(host), std::string::npos) << host;
    }
}

// The DLLs a program imports, in upper case.
std::set<std::string> importedDlls(const char* program) {
    const ProgramRun run = runProgram(ZELVOR_MINGW_OBJDUMP, {"-p", program});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("PE32+"), std::string::npos) << program << " is no 64-bit program";
    std::set<std::string> imported;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string tag = "DLL Name: ";
        if (const std::size_t at = line.find(tag); at != std::string::npos) {
            std::string name = line.substr(at + tag.size());
            for (char& c : name) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            imported.insert(name);
        }
    }
    return imported;
}

TEST_F(WindowsBuild, ImportsOnlySystemDlls) {
    ASSERT_EQ(access(ZELVOR_MINGW_OBJDUMP, X_OK), 0)
        << "x86_64-w64-mingw32-objdump is missing: scripts/install-deps windows installs it";
    // No libstdc++, libgcc or winpthread DLL, and none of the audio
    // libraries': the compiler's runtime and the libraries are linked in.
    // USER32 tells the player whether the console has a window of its own
    // (the export never asks); mpg123 (libsndfile's MP3 reader) takes
    // SHLWAPI's path calls.
    const struct {
        const char* program;
        std::set<std::string> dlls;
    } cases[] = {
        {ZELVOR_WINDOWS_PLAYER, {"KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL", "WINMM.DLL"}},
        {ZELVOR_WINDOWS_EXPORT, {"KERNEL32.DLL", "MSVCRT.DLL", "SHLWAPI.DLL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(importedDlls(c.program), c.dlls);
    }
}

// The resources of one type, as wrestool extracts them.
std::string resources(const char* program, const std::string& type) {
    const ProgramRun run = runProgram(ZELVOR_WRESTOOL, {"-x", "--raw", "--type=" + type, program});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// Text as the version resource holds it, in UTF-16.
std::string utf16(const std::string& text) {
    std::string wide;
    for (const char c : text) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

// A program's icon, version (project()'s) and manifest, and no symbols.
void expectResources(const char* program, const std::string& fileName) {
    // Icon images and their group, the version, the manifest: types 3, 14,
    // 16 and 24.
    const ProgramRun listing = runProgram(ZELVOR_WRESTOOL, {"-l", program});
    ASSERT_EQ(listing.status, 0) << listing.err;
    for (const char* type : {"--type=3 ", "--type=14 ", "--type=16 ", "--type=24 "}) {
        EXPECT_NE(listing.out.find(type), std::string::npos) << type << "\n" << listing.out;
    }

    // The version is project()'s, in the numbers and in the texts.
    const std::string version = resources(program, "16");
    int major = 0;
    int minor = 0;
    int patch = 0;
    ASSERT_EQ(std::sscanf(ZELVOR_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
    const std::size_t fixed = version.find("\xBD\x04\xEF\xFE");
    ASSERT_NE(fixed, std::string::npos) << "no fixed file information";
    const auto word = [&version](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(version[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(version[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(version[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(version[at + 3])) << 24;
    };
    EXPECT_EQ(word(fixed + 8), static_cast<std::uint32_t>(major << 16 | minor));
    EXPECT_EQ(word(fixed + 12), static_cast<std::uint32_t>(patch << 16));
    // A text value follows its key, aligned to four bytes with zeros.
    const auto value = [&version](const std::string& key) {
        std::size_t at = version.find(utf16(key) + std::string(2, '\0'));
        if (at == std::string::npos) {
            return std::string("(no ") + key + ")";
        }
        at += 2 * key.size() + 2;
        while (at + 1 < version.size() && version[at] == '\0' && version[at + 1] == '\0') {
            at += 2;
        }
        std::string text;
        for (; at + 1 < version.size() && (version[at] != '\0' || version[at + 1] != '\0');
             at += 2) {
            text += version[at];
        }
        return text;
    };
    EXPECT_EQ(value("FileVersion"), ZELVOR_VERSION);
    EXPECT_EQ(value("ProductVersion"), ZELVOR_VERSION);
    EXPECT_EQ(value("OriginalFilename"), fileName);

    const std::string manifest = resources(program, "24");
    for (const char* setting : {">UTF-8</activeCodePage>", ">true</longPathAware>",
                                "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"}) {
        EXPECT_NE(manifest.find(setting), std::string::npos) << setting << "\n" << manifest;
    }

    // A 32-bit icon of each size Explorer shows, 256 pixels for its large
    // views (written 0 in the group, stored as PNG).
    const std::string icons = resources(program, "14");
    ASSERT_EQ(icons.size(), 6u + 4u * 14u) << "four images in the group";
    std::set<int> sides;
    for (std::size_t entry = 6; entry < icons.size(); entry += 14) {
        const int side = static_cast<unsigned char>(icons[entry]);
        sides.insert(side == 0 ? 256 : side);
        EXPECT_EQ(static_cast<unsigned char>(icons[entry + 1]), side) << "square";
        EXPECT_EQ(static_cast<unsigned char>(icons[entry + 6]), 32u) << "32 bits";
    }
    EXPECT_EQ(sides, (std::set<int>{16, 32, 48, 256}));
    const std::string images = resources(program, "3");
    const std::size_t png = images.find("\x89PNG\r\n\x1a\n");
    ASSERT_NE(png, std::string::npos) << "no PNG image";
    // Its header: width and height, big-endian, after the IHDR tag.
    EXPECT_EQ(images.substr(png + 12, 12), std::string("IHDR\0\0\x01\0\0\0\x01\0", 12));

    // Stripped: no symbol table and no debugging sections.
    const ProgramRun headers = runProgram(ZELVOR_MINGW_OBJDUMP, {"-h", "-t", program});
    ASSERT_EQ(headers.status, 0) << headers.err;
    EXPECT_EQ(headers.out.find(".debug"), std::string::npos);
    EXPECT_NE(headers.out.find("no symbols"), std::string::npos) << headers.out;
}

TEST_F(WindowsBuild, CarriesVersionIconAndManifestAndNoSymbols) {
    ASSERT_EQ(access(ZELVOR_WRESTOOL, X_OK), 0) << "wrestool is missing (icoutils)";
    const struct {
        const char* program;
        const char* fileName;
    } cases[] = {{ZELVOR_WINDOWS_PLAYER, "ZelvorTrack.exe"},
                 {ZELVOR_WINDOWS_EXPORT, "zelvor-export.exe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        expectResources(c.program, c.fileName);
    }
}

TEST_F(WindowsBuild, TheReleaseZipHoldsTheExesAReadmeTheLicencesAndTheSource) {
    ASSERT_EQ(access(ZELVOR_WINDOWS_CPACK_CONFIG, R_OK), 0)
        << ZELVOR_WINDOWS_CPACK_CONFIG << " is missing: cmake --preset windows makes it";
    const ProgramRun packed = runProgram(
        ZELVOR_CPACK, {"--config", ZELVOR_WINDOWS_CPACK_CONFIG, "-B", directory}, {{}, 300});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    const std::string top = "ZelvorTrack-" ZELVOR_VERSION "-windows-x64";
    const std::string zip = directory + "/" + top + ".zip";
    ASSERT_TRUE(std::filesystem::exists(zip)) << packed.out;
    std::printf("%s: %ju bytes\n", zip.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(zip)));

    const ProgramRun listing = runProgram(ZELVOR_CMAKE, {"-E", "tar", "tf", zip});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::set<std::string> entries;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        entries.insert(line);
    }
    // The files beside the exes; the source is in a folder of its own.
    std::set<std::string> topFiles;
    for (const std::string& entry : entries) {
        if (entry.find('/', top.size() + 1) == std::string::npos) {
            topFiles.insert(entry);
        }
    }
    EXPECT_EQ(topFiles, (std::set<std::string>{top + "/ZelvorTrack.exe", top + "/zelvor-export.exe",
                                               top + "/README.txt", top + "/LICENSE.txt",
                                               top + "/COPYING.txt", top + "/LIBRARIES.txt"}));

    const ProgramRun unpacked = runProgram(ZELVOR_CMAKE, {"-E", "tar", "xf", zip});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(readFile(top + "/ZelvorTrack.exe"), readFile(ZELVOR_WINDOWS_PLAYER));
    EXPECT_EQ(readFile(top + "/zelvor-export.exe"), readFile(ZELVOR_WINDOWS_EXPORT));
    for (const char* text : {"README.txt", "LICENSE.txt", "COPYING.txt", "LIBRARIES.txt"}) {
        SCOPED_TRACE(text);
        const Bytes bytes = readFile(top + "/" + text);
        ASSERT_FALSE(bytes.empty());
        std::size_t lineEnds = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n') {
                ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "a line end without CR at " << i;
                ++lineEnds;
            }
        }
        EXPECT_GT(lineEnds, 10u);
    }
    const Bytes readme = readFile(top + "/README.txt");
    EXPECT_NE(std::string(readme.begin(), readme.end()).find("ZelvorTrack " ZELVOR_VERSION),
              std::string::npos);
    const Bytes licence = readFile(top + "/LICENSE.txt");
    EXPECT_NE(std::string(licence.begin(), licence.end()).find("License: GPL-3+"),
              std::string::npos);
    const Bytes gpl = readFile(top + "/COPYING.txt");
    EXPECT_NE(std::string(gpl.begin(), gpl.end()).find("GNU GENERAL PUBLIC LICENSE"),
              std::string::npos);
    // Each library built into zelvor-export.exe with its version and licence.
    const Bytes libraries = readFile(top + "/LIBRARIES.txt");
    const std::string librariesText(libraries.begin(), libraries.end());
    for (const char* library : {"libogg ", "libvorbis ", "flac ", "opus ", "lame ", "mpg123 ",
                                "libsndfile ", "taglib ", "libsoxr ", "libebur128 ", "cli11 "}) {
        EXPECT_NE(librariesText.find(std::string("\r\n    ") + library), std::string::npos)
            << library;
    }
    EXPECT_NE(librariesText.find("GNU LESSER GENERAL PUBLIC LICENSE"), std::string::npos);

    // The corresponding source. The project's own archive, the files of the
    // source tree as they are:
    const std::string archive = "ZelvorTrack-" ZELVOR_VERSION "-source";
    const std::string readmeText(readme.begin(), readme.end());
    EXPECT_NE(readmeText.find(archive + ".tar.xz"), std::string::npos) << "README.txt names it";
    ASSERT_EQ(entries.count(top + "/source/" + archive + ".tar.xz"), 1u);
    const ProgramRun sources =
        runProgram(ZELVOR_CMAKE, {"-E", "tar", "xf", top + "/source/" + archive + ".tar.xz"});
    ASSERT_EQ(sources.status, 0) << sources.err;
    for (const char* file : {"CMakeLists.txt", "driver/main.cpp", "platform/console_text.cpp",
                             "tools/zelvor-export/zelvor_export.cpp", "dist/windows/make-icon"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(readFile(archive + "/" + file),
                  readFile(std::string(ZELVOR_SOURCE_DIR "/") + file));
    }
    EXPECT_FALSE(std::filesystem::exists(archive + "/build")) << "the builds are no source";
    // Each library's, every file LIBRARIES.txt says it was built from.
    int libraryLines = 0;
    std::istringstream libraryLinesText(librariesText);
    for (std::string line; std::getline(libraryLinesText, line);) {
        const std::size_t dsc = line.find(".dsc");
        if (line.rfind("    ", 0) != 0 || dsc == std::string::npos) {
            continue;
        }
        ++libraryLines;
        SCOPED_TRACE(line);
        const std::size_t from = line.find(": ") + 2;
        const std::size_t end = line.find_first_of(";(", from);
        std::istringstream files(line.substr(from, end - from));
        for (std::string file; std::getline(files, file, ',');) {
            file.erase(0, file.find_first_not_of(' '));
            file.erase(file.find_last_not_of(' ') + 1);
            EXPECT_FALSE(readFile(top + "/source/libraries/" + file).empty()) << file;
        }
    }
    EXPECT_EQ(libraryLines, 10) << "one line for each library but CLI11";
    EXPECT_TRUE(std::filesystem::exists(top + "/source/libraries/cli11/CLI/CLI.hpp"));

    // libcdio is in neither exe, and the licence does not name it.
    EXPECT_EQ(std::string(licence.begin(), licence.end()).find("libcdio"), std::string::npos);
    for (const char* program : {ZELVOR_WINDOWS_PLAYER, ZELVOR_WINDOWS_EXPORT}) {
        const Bytes bytes = readFile(program);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("cdio"), std::string::npos)
            << program;
    }
}

TEST_F(WindowsBuild, CommandLinesGiveTheLinuxTextsAndStatuses) {
    // A bundle with tracks 0 and 7, and one damaged bundle for each way the
    // track header or table can be wrong.
    writeTrack("zelvormusic.bun", 0, rawBlocks(4, 100));
    writeTrack("zelvormusic.bun", 7, rawBlocks(3, 200));
    std::vector<TestBlock> wrongMagic = rawBlocks(2, 300);
    writeTrack("wrong_magic.bun", 0, wrongMagic);
    writeAt("wrong_magic.bun", rowForNumber(0).streamOffset, {'C', 'O', 'M', 'X'});
    {
        Bytes track;
        placeTrack(track, 0, rawBlocks(5, 400));
        track.resize(16 + 2 * 16 + 7); // the table ends inside its third entry
        writeAt("table_cut.bun", rowForNumber(0).streamOffset, track);
    }
    std::vector<TestBlock> oddCodec = rawBlocks(4, 500);
    oddCodec[1].codec = 7;
    writeTrack("odd_codec.bun", 0, oddCodec);
    writeAt("flood.bun", rowForNumber(0).streamOffset, floodedTable());

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {"no arguments", {}, 0},
        {"three arguments", {"zelvormusic.bun", "0", "1"}, 0},
        {"62, one past the last", {"zelvormusic.bun", "62"}, 1},
        {"-1", {"zelvormusic.bun", "-1"}, 1},
        {"7x plays track 7", {"zelvormusic.bun", "7x"}, 0},
        {"a missing bundle", {"missing.bun", "0"}, 1},
        {"a wrong magic", {"wrong_magic.bun", "0"}, 1},
        {"a table cut short", {"table_cut.bun", "0"}, 1},
        {"a codec outside the set", {"odd_codec.bun", "0"}, 0},
        {"a table of 2^32 - 1 entries, none of a known codec", {"flood.bun", "0"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BothRuns runs = expectSame(c.arguments);
        EXPECT_EQ(runs.linuxRun.status, c.status) << runs.linuxRun.out;
    }
}

TEST_F(WindowsBuild, OpensBundlesInFoldersOutsideTheCodePage) {
    // Wine takes its ANSI code page from the locale: C.UTF-8 gives the
    // Western one (1252), ja_JP.UTF-8 the Japanese one (932). The Japanese
    // locale is made from its source for the test; both keep the Unix side
    // in UTF-8, so that Wine reads the arguments as they are.
    const std::string locales = directory + "/locales";
    std::filesystem::create_directories(locales);
    const ProgramRun made =
        runProgram("/usr/bin/localedef", {"-i", "ja_JP", "-f", "UTF-8", locales + "/ja_JP.UTF-8"});
    ASSERT_TRUE(std::filesystem::exists(locales + "/ja_JP.UTF-8/LC_CTYPE"))
        << "localedef (Debian's locales package): " << made.err;
    const std::vector<std::string> western{"LC_ALL=C.UTF-8"};
    const std::vector<std::string> japanese{"LOCPATH=" + locales, "LC_ALL=ja_JP.UTF-8"};
    // Folder names that the code page cannot spell: Windows must be given
    // them in UTF-16. The texts that name the path print it in UTF-8, as on
    // Linux.
    const struct {
        const char* name;
        const char* folder;
        const std::vector<std::string>& locale;
    } cases[] = {
        {"Cyrillic, Western code page", "Музыка/Зельвор", western},
        {"Japanese, Western code page", "音楽/ゼルヴォル", western},
        {"accented Latin, Western code page", "Grüße/Musique à écouter", western},
        {"accented Latin, Japanese code page", "Grüße/Musique à écouter", japanese},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(c.folder);
        const std::string bundle = std::string(c.folder) + "/zelvormusic.bun";
        writeTrack(bundle, 0, rawBlocks(3, 700));
        const BothRuns played = expectSame({bundle, "0"}, c.locale);
        EXPECT_EQ(played.linuxRun.status, 0) << played.linuxRun.out;
        EXPECT_GT(played.linuxCapture.size(), 0u);
        // The copy of the CD's folders, named by the folder that holds
        // "zelvor": the folder lookup must carry the name in UTF-16 too.
        const std::string copy = std::string(c.folder) + "/Zelvor CD";
        std::filesystem::create_directories(copy + "/zelvor");
        writeTrack(copy + "/zelvor/zelvormusic.bun", 0, rawBlocks(3, 700));
        const BothRuns fromCopy = expectSame({copy, "0"}, c.locale);
        EXPECT_EQ(fromCopy.linuxRun.status, 0) << fromCopy.linuxRun.out;
        EXPECT_GT(fromCopy.linuxCapture.size(), 0u);
        const std::string missing = std::string(c.folder) + "/missing.bun";
        const BothRuns notFound = expectSame({missing, "0"}, c.locale);
        EXPECT_NE(notFound.linuxRun.out.find(missing + " not found"), std::string::npos)
            << notFound.linuxRun.out;
        EXPECT_EQ(notFound.linuxRun.status, 1);
    }
}

TEST_F(WindowsBuild, PlaysEveryCodecAndGridPhaseAsTheLinuxBuild) {
    // Four and a half seconds of music, more than the ring holds: blocks
    // encoded with the codec of their grid phase (10, 12 and 11 in turn),
    // some stored raw, and a short raw block at the end.
    const std::vector<StereoValue> frames = synthesisePiece(13, 4.5, false);
    std::vector<std::uint8_t> stream = buildStream(frames, HeaderLeadIn);
    const std::int32_t dataStart = streamDataStart(HeaderLeadIn);
    // Past the music the encoder writes silence; noise there instead makes
    // a final partial batch that must not be played, and could not pass for
    // the zeros that Wine may add after the end.
    const auto musicEnd = static_cast<std::size_t>(
        dataStart + 3 * paddedFrames(static_cast<std::int64_t>(frames.size())));
    ASSERT_LT(musicEnd, stream.size());
    const Bytes noise = patterned(stream.size() - musicEnd, 77);
    std::copy(noise.begin(), noise.end(), stream.begin() + static_cast<std::ptrdiff_t>(musicEnd));
    const std::size_t blockCount = stream.size() / StreamBlockSize;
    std::vector<TestBlock> blocks;
    std::vector<Bytes> delivered;
    std::set<std::pair<std::uint32_t, std::int32_t>> codecAndPhase;
    for (std::size_t k = 0; k < blockCount; ++k) {
        StreamBlock block{};
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(k * StreamBlockSize),
                    StreamBlockSize, block.begin());
        const auto phase = static_cast<std::int32_t>(
            ((dataStart - static_cast<std::int64_t>(k * StreamBlockSize)) % 3 + 3) % 3);
        if (k + 1 == blockCount) {
            blocks.push_back({Bytes(block.begin(), block.begin() + 5000), 0});
        } else if (k % 7 == 3 || k % 7 == 4 || k % 7 == 5) {
            blocks.push_back({Bytes(block.begin(), block.end()), 0});
        } else {
            const std::int32_t codec = codecForPhase(phase);
            blocks.push_back({encodeBlock(codec, block), static_cast<std::uint32_t>(codec)});
        }
        codecAndPhase.insert({blocks.back().codec, phase});
        delivered.emplace_back(block.begin(),
                               k + 1 == blockCount ? block.begin() + 5000 : block.end());
    }
    for (const std::uint32_t codec : {0u, 10u, 11u, 12u}) {
        for (std::int32_t phase = 0; phase < 3; ++phase) {
            if (codec == 0 || codecForPhase(phase) == static_cast<std::int32_t>(codec)) {
                ASSERT_TRUE(codecAndPhase.contains({codec, phase}))
                    << "codec " << codec << " phase " << phase;
            }
        }
    }
    writeTrack("zelvormusic.bun", 0, blocks);

    const BothRuns runs = expectSame({"zelvormusic.bun", "0"});
    EXPECT_EQ(runs.linuxRun.status, 0);
    EXPECT_EQ(samplesFromBytes(runs.linuxCapture), wholeBatchesOf(delivered, HeaderLeadIn));
    EXPECT_GT(runs.linuxCapture.size(), 20u * 16384u) << "the ring never went round";
}

TEST_F(WindowsBuild, ReadsBlocksPast2And4GiB) {
    // Block offsets in the table reach past 2 GiB, where a 32-bit file offset
    // turns negative, and across 4 GiB, where it wraps; the file is sparse.
    const std::uint32_t trackOffset = rowForNumber(0).streamOffset;
    const struct {
        std::uint32_t blockOffset;
        std::uint32_t seed;
    } placed[] = {
        {0x70, 600},        // right after the table
        {0x80000100, 601},  // past 2 GiB
        {0xFFFFF000, 602},  // across 4 GiB
        {0xC0000000, 603},  // at 3 GiB
        {0x70 + 8192, 604}, // back near the start
        {0x9000FFFD, 605},  // past 2 GiB, at an odd place
    };
    Bytes header = trackHeader(static_cast<std::uint32_t>(std::size(placed)));
    std::vector<Bytes> delivered;
    for (const auto& block : placed) {
        Bytes stored = patterned(8192, block.seed);
        if (delivered.empty()) {
            putTag(stored, 0);
        }
        const Bytes entry = tableEntry(block.blockOffset, 8192, 0);
        header.insert(header.end(), entry.begin(), entry.end());
        writeAt("zelvormusic.bun", std::uint64_t{trackOffset} + block.blockOffset, stored);
        delivered.push_back(stored);
    }
    ASSERT_EQ(header.size(), 0x70u);
    writeAt("zelvormusic.bun", trackOffset, header);
    ASSERT_GT(std::filesystem::file_size("zelvormusic.bun"), 0x100000000u);

    const BothRuns runs = expectSame({"zelvormusic.bun", "0"});
    EXPECT_EQ(runs.linuxRun.status, 0);
    EXPECT_EQ(samplesFromBytes(runs.linuxCapture), wholeBatchesOf(delivered, 0));
}

// The one difference that may be played again: a run of zero frames that
// Wine wrote in addition, anywhere; everything else is a failure.
TEST(CaptureComparison, OnlyAnInsertedRunOfZeroFramesIsForgiven) {
    const Bytes frames = patterned(4 * 64, 31);
    const auto at = [&frames](std::size_t frame) {
        return frames.begin() + static_cast<std::ptrdiff_t>(4 * frame);
    };
    const auto with = [](Bytes bytes, std::size_t offset, const Bytes& inserted) {
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offset), inserted.begin(),
                     inserted.end());
        return bytes;
    };
    Bytes changed = frames;
    changed[4 * 20 + 1] ^= 1;
    Bytes zeroed = frames;
    std::fill(zeroed.begin() + 4 * 10, zeroed.begin() + 4 * 12, 0);
    const struct {
        const char* name;
        Bytes windows;
        bool equal;
        bool zerosInserted;
        std::size_t atFrame;
        std::size_t count;
        bool atEnd;
    } cases[] = {
        {"equal", frames, true, false, 0, 0, false},
        {"zeros inside", with(frames, 4 * 17, Bytes(4 * 5, 0)), false, true, 17, 5, false},
        {"zeros at the start", with(frames, 0, Bytes(4 * 3, 0)), false, true, 0, 3, false},
        {"zeros after the end", with(frames, frames.size(), Bytes(4, 0)), false, true, 64, 1, true},
        {"a changed byte", changed, false, false, 0, 0, false},
        {"frames zeroed, none inserted", zeroed, false, false, 0, 0, false},
        {"other frames inserted", with(frames, 4 * 17, Bytes(4 * 5, 1)), false, false, 0, 0, false},
        {"zeros less than a frame", with(frames, 4 * 17, Bytes(2, 0)), false, false, 0, 0, false},
        {"frames missing", Bytes(frames.begin(), at(60)), false, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureDifference difference = compareCaptures(frames, c.windows);
        EXPECT_EQ(difference.equal, c.equal);
        EXPECT_EQ(difference.zerosInserted, c.zerosInserted) << difference.text;
        if (c.zerosInserted) {
            EXPECT_EQ(difference.atFrame, c.atFrame);
            EXPECT_EQ(difference.frames, c.count);
            EXPECT_EQ(difference.atEnd, c.atEnd);
        }
    }
}

} // namespace
