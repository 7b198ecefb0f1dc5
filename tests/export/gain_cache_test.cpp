// The loudness figures zelvor-export keeps per bundle and takes instead of
// measuring again: the same figures however many threads measured them, a
// cache file taken only when it is whole and the bundle's own, and a bundle
// whose tracks changed in place measured again.
#include <gtest/gtest.h>

#include <filesystem>

#include "bundle/catalogue.h"
#include "tests/export/export_support.h"
#include "tools/common/bundle_identity.h"

namespace {

namespace fs = std::filesystem;

std::int32_t rowOf(std::int32_t number) {
    return static_cast<std::int32_t>(&rowForNumber(number) - TrackCatalogue.data());
}

class GainCache : public testing::Test {
  protected:
    void SetUp() override {
        directory = makeTempDir();
        bundle = directory + "/zelvormusic.bun";
        output = directory + "/out";
    }
    void TearDown() override { fs::remove_all(directory); }

    // A cache folder of its own for a run: "XDG_CACHE_HOME=...".
    std::string cacheSetting(const std::string& name) {
        return "XDG_CACHE_HOME=" + directory + "/" + name;
    }
    // The one cache file in the folder of that name, "" when there is none.
    std::string cacheFile(const std::string& name) {
        std::error_code failure;
        std::string found;
        for (const auto& entry :
             fs::directory_iterator(directory + "/" + name + "/zelvortrack", failure)) {
            EXPECT_TRUE(found.empty()) << "a second file " << entry.path();
            found = entry.path().string();
        }
        return found;
    }
    // Track 5's REPLAYGAIN_TRACK_GAIN and the album's, as exported with the
    // cache folder of that name.
    std::string exportedGains(const std::string& name) {
        fs::remove_all(output);
        const ProgramRun run =
            runExporter({"export", bundle, "5", "-o", output}, {cacheSetting(name)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const ProgramRun tags =
            runProgram("/usr/bin/metaflac",
                       {"--show-tag=REPLAYGAIN_TRACK_GAIN", "--show-tag=REPLAYGAIN_ALBUM_GAIN",
                        output + "/06 Bazaar (Morning).flac"});
        EXPECT_EQ(tags.status, 0) << tags.err;
        return tags.out;
    }

    std::string directory;
    std::string bundle;
    std::string output;
};

std::string textOf(const std::string& path) {
    const Bytes bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

// text with its check line made anew for what comes before it: a file that
// is whole, whatever it says.
std::string rechecked(const std::string& text) {
    const std::size_t at = text.rfind("check ");
    const std::string body = text.substr(0, at);
    return body + "check " + hex64(fnv1a64(body.data(), body.size())) + "\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The line of track number's figures.
std::string trackLine(const std::string& text, int number) {
    const std::string head = "track " + std::to_string(number) + " ";
    const std::size_t at = text.find(head);
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

TEST_F(GainCache, MeasuredOnAnyNumberOfThreadsTheFiguresAreKeptAlike) {
    writeRows(bundle, {{rowOf(0), encodedPiece(41, 3.0)},
                       {rowOf(5), encodedPiece(42, 2.0)},
                       {rowOf(20), encodedPiece(43, 4.0)},
                       {rowOf(61), encodedPiece(44, 1.0)}});
    const std::string one = exportedGains("one");
    ASSERT_NE(cacheFile("one"), "");
    const std::string kept = textOf(cacheFile("one"));
    EXPECT_TRUE(kept.starts_with("zelvortrack loudness 2\nbundle ")) << kept;
    EXPECT_NE(kept.find("\nrate 22050\n"), std::string::npos) << kept;
    for (const char* jobs : {"2", "4", "64"}) {
        SCOPED_TRACE(jobs);
        const std::string name = std::string("jobs") + jobs;
        fs::remove_all(output);
        const ProgramRun run =
            runExporter({"export", bundle, "5", "-o", output, "-j", jobs}, {cacheSetting(name)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(textOf(cacheFile(name)), kept);
    }
    // The second export of the bundle takes the same figures from the file.
    EXPECT_EQ(exportedGains("one"), one);
    EXPECT_EQ(textOf(cacheFile("one")), kept);
    // No gains wanted: nothing measured, nothing kept.
    const ProgramRun without = runExporter({"export", bundle, "5", "-o", output, "--no-replaygain"},
                                           {cacheSetting("none")});
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(cacheFile("none"), "");
}

TEST_F(GainCache, AWholeFileOfTheBundleIsTakenAndAnyOtherMeasuredAgainAndRewritten) {
    writeRows(bundle, {{rowOf(0), encodedPiece(45, 3.0)}, {rowOf(5), encodedPiece(46, 2.0)}});
    const std::string measured = exportedGains("cache");
    const std::string file = cacheFile("cache");
    ASSERT_NE(file, "");
    const std::string whole = textOf(file);
    const std::string line = trackLine(whole, 5);
    ASSERT_TRUE(line.starts_with("track 5 1 ")) << line;

    // Taken as it stands: a figure put there, by hand with its check made
    // for it, is the one the tags get, its true peak the peak tag.
    writeText(file, rechecked(replaced(whole, line, "track 5 1 -20 0.5 0.625")));
    EXPECT_EQ(exportedGains("cache").substr(0, 30), "REPLAYGAIN_TRACK_GAIN=2.00 dB\n");
    const ProgramRun peak = runProgram("/usr/bin/metaflac", {"--show-tag=REPLAYGAIN_TRACK_PEAK",
                                                             output + "/06 Bazaar (Morning).flac"});
    EXPECT_EQ(peak.out, "REPLAYGAIN_TRACK_PEAK=0.625000\n");

    const std::string identityLine = whole.substr(0, whole.find('\n', whole.find("bundle ")));
    const std::string tablesAt = whole.substr(whole.find("tables "), 23);
    const struct {
        const char* name;
        std::string text;
    } others[] = {
        // The check left as it was: the file is not the one written.
        {"a figure changed", replaced(whole, line, "track 5 1 -20 0.5 0.625")},
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"empty", ""},
        {"another bundle's", rechecked(replaced(whole, identityLine, identityLine + "0"))},
        {"another bundle's tables",
         rechecked(replaced(whole, tablesAt, "tables 0123456789abcdef"))},
        {"another rate", rechecked(replaced(whole, "rate 22050", "rate 44100"))},
        {"another format", rechecked(replaced(whole, "loudness 2", "loudness 1"))},
        {"the last track named 62", rechecked(replaced(whole, "\ntrack 61 ", "\ntrack 62 "))},
        {"a track 62 added",
         rechecked(replaced(whole, "\nalbum ",
                            "\n" + trackLine(whole, 61).replace(6, 2, "62") + "\nalbum "))},
        {"a figure without its true peak", rechecked(replaced(whole, line, "track 5 1 -20 0.5"))},
        {"a true peak below the sample peak",
         rechecked(replaced(whole, line, "track 5 1 -20 0.5 0.25"))},
        {"a track missing", rechecked(replaced(whole, line + "\n", ""))},
        {"a track twice", rechecked(replaced(whole, line, line + "\n" + line))},
        {"a figure out of range", rechecked(replaced(whole, line, "track 5 1 -20 1.5 1.5"))},
        {"a line added", rechecked(replaced(whole, "album ", "note\nalbum "))},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        writeText(file, other.text);
        EXPECT_EQ(exportedGains("cache"), measured);
        EXPECT_EQ(textOf(file), whole) << "not written again whole";
    }
}

// zelvor-pack updates a track in place: the bundle keeps its length and
// first track, and so its identity, but not the figures of the track.
TEST_F(GainCache, ATrackChangedInPlaceIsMeasuredAgain) {
    const Bytes first = encodedPiece(47, 3.0);
    const Bytes last = encodedPiece(48, 1.0);
    writeRows(bundle, {{rowOf(0), first}, {rowOf(5), encodedPiece(49, 2.0)}, {rowOf(30), last}});
    const std::string identity = bundleIdentity(bundle);
    const std::string before = exportedGains("cache");
    writeRows(bundle, {{rowOf(0), first}, {rowOf(5), encodedPiece(50, 2.0)}, {rowOf(30), last}});
    ASSERT_EQ(bundleIdentity(bundle), identity);
    const std::string after = exportedGains("fresh");
    ASSERT_NE(after, before) << "the two pieces measure alike";
    EXPECT_EQ(exportedGains("cache"), after);
    EXPECT_EQ(textOf(cacheFile("cache")), textOf(cacheFile("fresh")));
}

} // namespace
