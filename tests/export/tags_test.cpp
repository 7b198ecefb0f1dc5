// The tags of exported files as music libraries and players read them back:
// the album fields, a user's fields in UTF-8, the front cover, and the
// ReplayGain (R128 in Opus) gains against ffmpeg's own EBU R 128 meter.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "encoder/synth.h"
#include "encoder/track_encode.h"
#include "tests/export/export_support.h"

namespace {

using Tags = std::map<std::string, std::string>;

// "KEY=value" lines; a key met again adds "|value".
Tags parseLines(const std::string& text, const std::string& prefix = "") {
    Tags tags;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (line.compare(0, prefix.size(), prefix) != 0 || equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(prefix.size(), equals - prefix.size());
        for (char& c : key) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        tags[key] += (tags.count(key) != 0U ? "|" : "") + line.substr(equals + 1);
    }
    return tags;
}

// Every field as mutagen reads it, under Vorbis comment names (ID3 frames
// translated, TXXX under its description); each picture as
// PICTURE=type mime hex-bytes.
Tags mutagenTags(const std::string& path) {
    const char* const script = R"(
import sys, base64, mutagen
from mutagen.flac import Picture
names = {'TIT2': 'TITLE', 'TPE1': 'ARTIST', 'TPE2': 'ALBUMARTIST', 'TALB': 'ALBUM',
         'TCON': 'GENRE', 'TRCK': 'TRACKNUMBER', 'TPOS': 'DISCNUMBER', 'TCOM': 'COMPOSER',
         'TDRC': 'DATE', 'TSSE': 'ENCODER'}
out = []
f = mutagen.File(sys.argv[1])
def picture(kind, mime, data):
    out.append('PICTURE=%d %s %s' % (kind, mime, data.hex()))
if hasattr(f.tags, 'version'):  # ID3
    for frame in f.tags.values():
        if frame.FrameID == 'TXXX':
            out.append(frame.desc + '=' + str(frame))
        elif frame.FrameID == 'APIC':
            picture(frame.type, frame.mime, frame.data)
        else:
            out.append(names.get(frame.FrameID, frame.FrameID) + '=' + str(frame))
else:
    for key, value in f.tags.items():
        if key.upper() == 'METADATA_BLOCK_PICTURE':
            p = Picture(base64.b64decode(value[0]))
            picture(p.type, p.mime, p.data)
        else:
            out += [key + '=' + one for one in value]
    for p in getattr(f, 'pictures', []):
        picture(p.type, p.mime, p.data)
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)";
    const ProgramRun run = runProgram("/usr/bin/python3", {"-c", script, path});
    EXPECT_EQ(run.status, 0) << run.err;
    return parseLines(run.out);
}

// The container's and the stream's tags as ffprobe shows them (its own
// names: ALBUM_ARTIST, TRACK, DISC).
Tags ffprobeTags(const std::string& path) {
    const ProgramRun run =
        runProgram("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format_tags:stream_tags",
                                        "-of", "default=noprint_wrappers=1", path});
    EXPECT_EQ(run.status, 0) << run.err;
    return parseLines(run.out, "TAG:");
}

struct Measured {
    double integrated = 0; // LUFS
    double samplePeak = 0;
    double truePeak = 0;
};

// ffmpeg's ebur128 filter over the files played one after the other.
Measured ffmpegLoudness(const std::vector<std::string>& paths, const std::string& scratch) {
    std::vector<std::string> arguments{"-nostats", "-hide_banner"};
    if (paths.size() == 1) {
        arguments.insert(arguments.end(), {"-i", paths[0]});
    } else {
        std::string list;
        for (const std::string& path : paths) {
            list += "file '" + path + "'\n";
        }
        writeFile(scratch, Bytes(list.begin(), list.end()));
        arguments.insert(arguments.end(), {"-f", "concat", "-safe", "0", "-i", scratch});
    }
    arguments.insert(arguments.end(),
                     {"-af", "ebur128=metadata=1:peak=sample+true,ametadata=mode=print:file=-",
                      "-f", "null", "-"});
    const ProgramRun run = runProgram("/usr/bin/ffmpeg", arguments, {{}, 60});
    EXPECT_EQ(run.status, 0) << run.err;
    // The last frame's values are those of the whole stream.
    Measured measured;
    const std::size_t integrated = run.out.rfind("lavfi.r128.I=");
    const std::size_t peak = run.out.rfind("lavfi.r128.sample_peak=");
    const std::size_t truePeak = run.out.rfind("lavfi.r128.true_peak=");
    EXPECT_NE(integrated, std::string::npos) << run.out.substr(0, 2000);
    if (integrated != std::string::npos && peak != std::string::npos &&
        truePeak != std::string::npos) {
        measured.integrated = std::stod(run.out.substr(integrated + 13));
        measured.samplePeak = std::stod(run.out.substr(peak + 23));
        measured.truePeak = std::stod(run.out.substr(truePeak + 21));
    }
    return measured;
}

// A gain tag's dB: "-6.52 dB" for ReplayGain, "-1669" (1/256 dB) for R128.
double gainOf(const std::string& text, bool r128) {
    return r128 ? std::stod(text) / 256.0 : std::stod(text);
}

// A piece at the given fraction of its level: tracks of clearly different
// loudness make the album gain differ from each track's.
Bytes scaledPiece(std::uint32_t seed, double seconds, double level) {
    std::vector<StereoValue> frames = synthesisePiece(seed, seconds, false);
    for (StereoValue& frame : frames) {
        for (std::uint16_t* value : {&frame.left, &frame.right}) {
            *value = static_cast<std::uint16_t>(
                std::lround(SilenceValue + (*value - SilenceValue) * level));
        }
    }
    EncodedTrack track{};
    std::string error;
    EXPECT_TRUE(encodeTrack(frames, HeaderLeadIn, track, error)) << error;
    return track.bytes;
}

// A 2x1 PNG.
const Bytes CoverPng{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                     0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
                     0x08, 0x02, 0x00, 0x00, 0x00, 0x7B, 0x40, 0xE8, 0xDD, 0x00, 0x00, 0x00,
                     0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xF8, 0xCF, 0x00, 0x04,
                     0xFF, 0x01, 0x07, 0x00, 0x01, 0xFF, 0x3D, 0x7D, 0x8C, 0x49, 0x00, 0x00,
                     0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

std::string hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

bool haveMutagen() {
    return runProgram("/usr/bin/python3", {"-c", "import mutagen"}).status == 0;
}

bool haveFfmpeg() {
    return std::filesystem::exists("/usr/bin/ffmpeg") &&
           std::filesystem::exists("/usr/bin/ffprobe");
}

const std::string NonAscii = "Zoë Ångström – 東京";

class Tagging : public testing::Test {
  protected:
    void SetUp() override {
        directory = makeTempDir();
        bundle = directory + "/zelvormusic.bun";
        output = directory + "/out";
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string directory;
    std::string bundle;
    std::string output;
};

TEST_F(Tagging, EveryFormatCarriesTheAlbumFieldsCoverAndGainsAScannerAgreesWith) {
    if (!haveFfmpeg() || !haveMutagen()) {
        GTEST_SKIP() << "ffmpeg, ffprobe or python3-mutagen missing: tags and gains not checked";
    }
    // Three tracks of different loudness; 0 and 1 are exported, 2 only
    // counts towards the album.
    writeRows(bundle, {{0, scaledPiece(41, 4.0, 1.0)},
                       {1, scaledPiece(42, 3.0, 0.3)},
                       {2, scaledPiece(43, 5.0, 0.6)}});
    const std::string cover = directory + "/cover.png";
    writeFile(cover, CoverPng);

    // The album as an independent meter hears it: the lossless files of all
    // three tracks, one after the other.
    const std::string whole = directory + "/whole";
    ASSERT_EQ(runExporter({"export", bundle, "0", "1", "2", "-o", whole, "--no-playlist"}).status,
              0);
    const Measured album =
        ffmpegLoudness({whole + "/01 Abbey (Cloister).flac", whole + "/02 Abbey (Crypt).flac",
                        whole + "/03 Abbey (Bells).flac"},
                       directory + "/list.txt");
    ASSERT_LT(album.integrated, -10.0);

    const struct {
        const char* format;
        bool id3;            // ID3 frames, else Vorbis comments
        bool r128;           // R128 gains, else ReplayGain
        bool ffprobeSeesAll; // ffmpeg reads a WAV's RIFF INFO only
    } cases[] = {{"flac", false, false, true},
                 {"ogg", false, false, true},
                 {"opus", false, true, true},
                 {"mp3", true, false, true},
                 {"wav", true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string folder = output + "/" + c.format;
        // Options before the bundle and the tracks as well as after them.
        const ProgramRun run = runExporter(
            {"export", "--cover", cover, "--tag", "GENRE=", bundle, "0", "1", "-o", folder, "-f",
             c.format, "--tag", "ARTIST=" + NonAscii, "--tag", "composer=Nobody Known"});
        ASSERT_EQ(run.status, 0) << run.err;
        double albumGain[2] = {};
        for (int number = 0; number < 2; ++number) {
            SCOPED_TRACE(number);
            const std::string title = number == 0 ? "Abbey (Cloister)" : "Abbey (Crypt)";
            // The file is named by the track number it is tagged with.
            const std::string path =
                folder + "/0" + std::to_string(number + 1) + " " + title + "." + c.format;
            Tags tags = mutagenTags(path);
            if (std::string(c.format) == "ogg") {
                // libsndfile's comment naming itself is not left in the file.
                EXPECT_EQ(tags.count("ENCODER"), 0U) << tags["ENCODER"];
                EXPECT_EQ(ffprobeTags(path).count("ENCODER"), 0U);
            }
            tags.erase("ENCODER"); // LAME names itself in MP3

            const std::string trackKey = c.r128 ? "R128_TRACK_GAIN" : "REPLAYGAIN_TRACK_GAIN";
            const std::string albumKey = c.r128 ? "R128_ALBUM_GAIN" : "REPLAYGAIN_ALBUM_GAIN";
            ASSERT_EQ(tags.count(trackKey), 1U);
            ASSERT_EQ(tags.count(albumKey), 1U);
            const Measured track = ffmpegLoudness({path}, directory + "/list.txt");
            const double reference = c.r128 ? -23.0 : -18.0;
            EXPECT_NEAR(gainOf(tags[trackKey], c.r128), reference - track.integrated, 0.1);
            albumGain[number] = gainOf(tags[albumKey], c.r128);
            EXPECT_NEAR(albumGain[number], reference - album.integrated, 0.1);
            if (!c.r128) {
                EXPECT_EQ(tags[trackKey].substr(tags[trackKey].size() - 3), " dB");
                EXPECT_EQ(tags.count("REPLAYGAIN_TRACK_PEAK"), 1U);
                EXPECT_EQ(tags.count("REPLAYGAIN_ALBUM_PEAK"), 1U);
                // True peaks, as ReplayGain 2.0 scanners write them, against
                // ffmpeg's meter on the lossless files (the lossy ones carry
                // the same figures, measured before encoding); the album's is
                // that of its loudest track, the first of three.
                if (std::string(c.format) == "flac" || std::string(c.format) == "wav") {
                    EXPECT_NEAR(std::stod(tags["REPLAYGAIN_TRACK_PEAK"]), track.truePeak, 0.002);
                }
                EXPECT_NEAR(std::stod(tags["REPLAYGAIN_ALBUM_PEAK"]), album.truePeak, 0.002);
            }
            for (const char* key :
                 {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                  "REPLAYGAIN_ALBUM_PEAK", "R128_TRACK_GAIN", "R128_ALBUM_GAIN"}) {
                tags.erase(key);
            }

            const std::string trackNumber = std::to_string(number + 1);
            Tags expected{{"TITLE", title},
                          {"ARTIST", NonAscii},
                          {"ALBUMARTIST", "Zelvor"},
                          {"ALBUM", "Zelvor Soundtrack"},
                          {"COMPOSER", "Nobody Known"},
                          {"PICTURE", "3 image/png " + hex(CoverPng)}};
            if (c.id3) {
                expected["TRACKNUMBER"] = trackNumber + "/62";
                expected["DISCNUMBER"] = "1/1";
            } else {
                expected["TRACKNUMBER"] = trackNumber;
                expected["TRACKTOTAL"] = expected["TOTALTRACKS"] = "62";
                expected["DISCNUMBER"] = expected["DISCTOTAL"] = expected["TOTALDISCS"] = "1";
            }
            EXPECT_EQ(tags, expected);

            // ffprobe, through ffmpeg's own tag readers.
            Tags probed = ffprobeTags(path);
            EXPECT_EQ(probed["TITLE"], title);
            EXPECT_EQ(probed["ARTIST"], NonAscii);
            EXPECT_EQ(probed["ALBUM"], "Zelvor Soundtrack");
            EXPECT_EQ(probed.count("GENRE"), 0U);
            if (c.ffprobeSeesAll) {
                EXPECT_EQ(probed["ALBUM_ARTIST"], "Zelvor");
                EXPECT_EQ(probed["COMPOSER"], "Nobody Known");
                EXPECT_EQ(probed.count(trackKey), 1U);
            }
        }
        // One album gain for the album, whichever track carries it.
        EXPECT_EQ(albumGain[0], albumGain[1]);
    }

    // The FLAC picture block and the Opus header, as flac's and
    // opus-tools' own readers see them.
    const ProgramRun pictures =
        runProgram("/usr/bin/metaflac",
                   {"--list", "--block-type=PICTURE", output + "/flac/01 Abbey (Cloister).flac"});
    EXPECT_NE(pictures.out.find("type: 3 (Cover (front))"), std::string::npos) << pictures.out;
    EXPECT_NE(pictures.out.find("MIME type: image/png"), std::string::npos) << pictures.out;
    EXPECT_NE(pictures.out.find("width: 2\n"), std::string::npos) << pictures.out;
    if (std::filesystem::exists("/usr/bin/opusinfo")) {
        const ProgramRun info =
            runProgram("/usr/bin/opusinfo", {output + "/opus/01 Abbey (Cloister).opus"});
        EXPECT_NE(info.out.find("Playback gain: 0 dB"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("R128_TRACK_GAIN="), std::string::npos) << info.out;
    }
}

// A sine at a quarter of the rate, a quarter turn off the samples: every
// sample lies at 0.707 of its crests, which fall between them. Faded in and
// out over half a second, so that no edge rings above the crests.
Bytes sineBetweenSamples(double seconds, double amplitude) {
    std::vector<StereoValue> frames(static_cast<std::size_t>(seconds * 22050));
    const double fade = 11025;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const double edge =
            std::min(static_cast<double>(n), static_cast<double>(frames.size() - 1 - n));
        const double envelope = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * edge / fade);
        const double value =
            amplitude * envelope * std::sin(M_PI / 2 * static_cast<double>(n) + M_PI / 4);
        const auto stored = static_cast<std::uint16_t>(std::lround(2048 + value));
        frames[n] = {stored, stored};
    }
    EncodedTrack track{};
    std::string error;
    EXPECT_TRUE(encodeTrack(frames, HeaderLeadIn, track, error)) << error;
    return track.bytes;
}

TEST_F(Tagging, PeaksAreTruePeaksAsFfmpegFindsThemAndTheAlbumsIsItsLoudestTracks) {
    if (!haveFfmpeg() || !haveMutagen()) {
        GTEST_SKIP() << "ffmpeg, ffprobe or python3-mutagen missing: peaks not checked";
    }
    // The sine's true peak is 1.4 times its sample peak; the loudest track
    // is the middle one of three, not the last.
    writeRows(bundle, {{0, sineBetweenSamples(3.0, 1000)},
                       {1, scaledPiece(51, 3.0, 1.0)},
                       {2, scaledPiece(52, 3.0, 0.4)}});
    ASSERT_EQ(runExporter({"export", bundle, "0", "1", "2", "-o", output, "--no-playlist"}).status,
              0);
    const std::string files[] = {output + "/01 Abbey (Cloister).flac",
                                 output + "/02 Abbey (Crypt).flac",
                                 output + "/03 Abbey (Bells).flac"};
    const Measured album = ffmpegLoudness({files[0], files[1], files[2]}, directory + "/list.txt");
    double loudest = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Tags tags = mutagenTags(file);
        const Measured track = ffmpegLoudness({file}, directory + "/list.txt");
        loudest = std::max(loudest, track.truePeak);
        EXPECT_NEAR(std::stod(tags["REPLAYGAIN_TRACK_PEAK"]), track.truePeak, 0.003);
        EXPECT_NEAR(std::stod(tags["REPLAYGAIN_ALBUM_PEAK"]), album.truePeak, 0.003);
    }
    // The sine: its true peak, not its sample peak.
    const Measured sine = ffmpegLoudness({files[0]}, directory + "/list.txt");
    EXPECT_GT(sine.truePeak, sine.samplePeak * 1.3);
    EXPECT_NEAR(std::stod(mutagenTags(files[0])["REPLAYGAIN_TRACK_PEAK"]), 1000.0 * 16 / 32768,
                0.003);
    // The album's peak is the loudest track's, far above the last one's.
    EXPECT_NEAR(album.truePeak, loudest, 0.003);
    EXPECT_GT(loudest, ffmpegLoudness({files[2]}, directory + "/list.txt").truePeak + 0.1);
}

TEST_F(Tagging, GainsAreLeftOutForSilenceAndWithNoReplaygain) {
    if (!haveMutagen()) {
        GTEST_SKIP() << "python3-mutagen missing: tags not checked";
    }
    const std::vector<StereoValue> silence(3 * 22050, {SilenceValue, SilenceValue});
    EncodedTrack silent{};
    std::string error;
    ASSERT_TRUE(encodeTrack(silence, HeaderLeadIn, silent, error)) << error;
    writeRows(bundle, {{0, scaledPiece(44, 3.0, 1.0)}, {1, silent.bytes}});
    const struct {
        const char* name;
        std::vector<std::string> extra;
        const char* format;
        bool gainsOnTrack0;
    } cases[] = {
        {"flac", {}, "flac", true},
        {"opus", {}, "opus", true},
        {"flac without", {"--no-replaygain"}, "flac", false},
        {"mp3 without", {"--no-replaygain"}, "mp3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(output);
        std::vector<std::string> arguments{"export", bundle, "0",  "1",
                                           "-o",     output, "-f", c.format};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const ProgramRun run = runExporter(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const auto& [name, gains] :
             {std::pair{"/01 Abbey (Cloister).", c.gainsOnTrack0},
              // Silence has no gain of its own; the album's is the other track's.
              std::pair{"/02 Abbey (Crypt).", false}}) {
            SCOPED_TRACE(name);
            const Tags tags = mutagenTags(output + name + c.format);
            const bool opus = std::string(c.format) == "opus";
            EXPECT_EQ(tags.count(opus ? "R128_TRACK_GAIN" : "REPLAYGAIN_TRACK_GAIN"),
                      gains ? 1U : 0U);
            EXPECT_EQ(tags.count(opus ? "R128_ALBUM_GAIN" : "REPLAYGAIN_ALBUM_GAIN"),
                      c.gainsOnTrack0 ? 1U : 0U);
            EXPECT_EQ(tags.at("TITLE").empty(), false);
        }
    }
}

// The totals are mirrored under their second name (TOTALTRACKS,
// TOTALDISCS) only where the user set none of their own.
TEST_F(Tagging, TheUsersOwnTotalsAreKept) {
    if (!haveMutagen()) {
        GTEST_SKIP() << "python3-mutagen missing: tags not checked";
    }
    writeRows(bundle, {{0, scaledPiece(45, 1.0, 1.0)}});
    const struct {
        std::vector<std::string> tags;
        const char* trackTotal;
        const char* totalTracks;
        const char* discTotal;
        const char* totalDiscs;
    } cases[] = {
        {{}, "62", "62", "1", "1"},
        {{"TOTALTRACKS=70", "TOTALDISCS=2"}, "62", "70", "1", "2"},
        {{"TRACKTOTAL=12", "DISCTOTAL=3"}, "12", "12", "3", "3"},
        {{"TRACKTOTAL=12", "TOTALTRACKS=13", "TOTALDISCS=4"}, "12", "13", "1", "4"},
    };
    for (const char* format : {"flac", "ogg", "opus"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(format) + " " + testing::PrintToString(c.tags));
            std::vector<std::string> arguments{"export", bundle, "0",    "-o",
                                               output,   "-f",   format, "--no-replaygain"};
            for (const std::string& tag : c.tags) {
                arguments.insert(arguments.end(), {"--tag", tag});
            }
            ASSERT_EQ(runExporter(arguments).status, 0);
            Tags tags = mutagenTags(output + "/01 Abbey (Cloister)." + format);
            EXPECT_EQ(tags["TRACKTOTAL"], c.trackTotal);
            EXPECT_EQ(tags["TOTALTRACKS"], c.totalTracks);
            EXPECT_EQ(tags["DISCTOTAL"], c.discTotal);
            EXPECT_EQ(tags["TOTALDISCS"], c.totalDiscs);
        }
    }
}

// A music library's view of the files: each format's files imported into
// beets (its own tag reader, nothing looked up online, the files left where
// they are) are one album of the album's tracks in order, carrying the
// gains the files hold. beets keeps an R128 gain in whole decibels.
TEST_F(Tagging, BeetsImportsEachFormatAsTheAlbumWithItsGains) {
    if (!std::filesystem::exists("/usr/bin/beet") || !haveMutagen()) {
        GTEST_SKIP() << "beets or python3-mutagen missing: the library's view not checked";
    }
    // Tracks 0 and 5 (catalogue rows 0 and 6).
    writeRows(bundle, {{0, scaledPiece(46, 2.0, 1.0)}, {6, scaledPiece(47, 2.0, 0.4)}});
    const std::vector<std::string> files{"01 Abbey (Cloister)", "06 Bazaar (Morning)"};
    for (const char* format : {"flac", "ogg", "opus", "mp3", "wav"}) {
        SCOPED_TRACE(format);
        const std::string folder = output + "/" + format;
        ASSERT_EQ(runExporter({"export", bundle, "0", "5", "-o", folder, "-f", format}).status, 0);

        const std::string beets = directory + "/beets-" + format;
        std::filesystem::create_directories(beets);
        const std::string config = beets + "/config.yaml";
        const std::string settings = "directory: " + beets + "/music\nlibrary: " + beets +
                                     "/library.db\nimport:\n  copy: no\n  write: no\n"
                                     "  autotag: no\n  quiet: yes\n";
        writeFile(config, Bytes(settings.begin(), settings.end()));
        const auto beet = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), {"-c", config});
            const ProgramRun run = runProgram("/usr/bin/beet", arguments,
                                              {{"BEETSDIR=" + beets, "HOME=" + beets}, 120});
            EXPECT_EQ(run.status, 0) << run.err;
            return run.out;
        };
        beet({"import", folder});
        EXPECT_EQ(beet({"ls", "-a", "-f", "$albumartist|$album|$albumtotal|$disctotal"}),
                  "Zelvor|Zelvor Soundtrack|62|01\n");
        EXPECT_EQ(beet({"ls", "-f", "$track|$title|$artist|$genre|$samplerate"}),
                  std::string("01|Abbey (Cloister)|Zelvor|Soundtrack|") +
                      (format == std::string("opus") ? "48kHz" : "22kHz") +
                      "\n06|Bazaar (Morning)|Zelvor|Soundtrack|" +
                      (format == std::string("opus") ? "48kHz" : "22kHz") + "\n");

        // Each gain as a query around the file's own figure: the track is
        // found by it.
        const bool r128 = format == std::string("opus");
        for (const std::string& file : files) {
            Tags tags = mutagenTags(folder + "/" + file + "." + format);
            const std::string title = file.substr(3);
            for (const std::string kind : {"track", "album"}) {
                SCOPED_TRACE(file + " " + kind);
                std::string query;
                if (r128) {
                    const std::string key =
                        "R128_" + std::string(kind == "track" ? "TRACK" : "ALBUM") + "_GAIN";
                    ASSERT_EQ(tags.count(key), 1U);
                    query = "r128_" + kind +
                            "_gain:" + std::to_string(std::lround(gainOf(tags[key], true)));
                } else {
                    const std::string key =
                        "REPLAYGAIN_" + std::string(kind == "track" ? "TRACK" : "ALBUM") + "_GAIN";
                    ASSERT_EQ(tags.count(key), 1U);
                    const double gain = gainOf(tags[key], false);
                    char range[64];
                    std::snprintf(range, sizeof range, "%.3f..%.3f", gain - 0.006, gain + 0.006);
                    query = "rg_" + kind + "_gain:" + range;
                }
                EXPECT_EQ(beet({"ls", "-f", "$title", "title:" + title, query}), title + "\n")
                    << query;
            }
        }
    }
}

// The start of a JPEG: SOI, a JFIF APP0 segment and, unless cut, a baseline
// frame header of 5x3 pixels, 3 components of 8 bits.
Bytes jpegStart(bool withFrame) {
    Bytes bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    if (withFrame) {
        bytes.insert(bytes.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x03, 0x00, 0x05, 0x03, 0x01,
                                   0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
    }
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

TEST_F(Tagging, AJpegCoverIsEmbeddedWithItsSize) {
    writeRows(bundle, {{0, scaledPiece(46, 1.0, 1.0)}});
    const std::string cover = directory + "/front.jpg";
    writeFile(cover, jpegStart(true));
    const ProgramRun run =
        runExporter({"export", bundle, "0", "-o", output, "--cover", cover, "--no-replaygain"});
    ASSERT_EQ(run.status, 0) << run.err;
    const ProgramRun pictures =
        runProgram("/usr/bin/metaflac",
                   {"--list", "--block-type=PICTURE", output + "/01 Abbey (Cloister).flac"});
    for (const char* line : {"type: 3 (Cover (front))", "MIME type: image/jpeg", "width: 5",
                             "height: 3", "depth: 24", "data length: 41"}) {
        EXPECT_NE(pictures.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                                  << pictures.out;
    }
}

TEST_F(Tagging, AnUnusableCoverOrTagIsRefusedBeforeAnythingIsWritten) {
    writeRows(bundle, {{0, scaledPiece(45, 1.0, 1.0)}});
    const std::string text = directory + "/notes.txt";
    writeFile(text, Bytes{'h', 'e', 'l', 'l', 'o'});
    Bytes truncatedPng(CoverPng.begin(), CoverPng.begin() + 12);
    const std::string truncated = directory + "/cut.png";
    writeFile(truncated, truncatedPng);
    const std::string frameless = directory + "/frameless.jpg";
    writeFile(frameless, jpegStart(false));
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--cover", text}, "the cover " + text + " is not a JPEG or PNG picture"},
        {{"--cover", truncated}, "the cover " + truncated + " is not a JPEG or PNG picture"},
        {{"--cover", directory}, "cannot read the cover " + directory + ": not a file"},
        {{"--cover", frameless}, "the cover " + frameless + " is not a JPEG or PNG picture"},
        {{"--cover", directory + "/missing.jpg"},
         "cannot read the cover " + directory + "/missing.jpg: No such file or directory"},
        {{"--tag", "COMPOSER"}, "--tag takes KEY=VALUE, not 'COMPOSER'"},
        {{"--tag", "=x"}, "--tag takes KEY=VALUE, not '=x'"},
        {{"--tag", "NAME\xC3\xA9=x"}, "a tag name is printable ASCII"},
        {{"--tag", "TITLE=\xFF\xFE"}, "the value of TITLE is not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments{"export", bundle, "0", "-o", output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProgramRun run = runExporter(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("zelvor-export: " + c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

} // namespace
