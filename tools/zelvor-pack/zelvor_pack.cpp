// zelvor-pack: writes audio as tracks of a Zelvor music bundle.
// GCC 12 sees a null dereference in CLI11's inlined string splitting that
// cannot happen; the warning is silenced for the parser's code only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bundle/catalogue.h"
#include "encoder/audio_input.h"
#include "encoder/bundle_write.h"
#include "encoder/demo.h"
#include "encoder/synth.h"
#include "encoder/track_encode.h"
#include "platform/file_commit.h"
#include "zelvor_version.h"

namespace {

// A failure: nothing was written.
constexpr int ExitFailure = 1;
// A mistake on the command line.
constexpr int ExitUsage = 2;

// Reports a failure that comes after the command line was accepted; callers return its code
// straight from main.
int fail(const std::string& message) {
    std::fprintf(stderr, "zelvor-pack: %s\n", message.c_str());
    return ExitFailure;
}

// Reports a command-line mistake and points at --help; code 2 lets scripts tell a bad invocation
// from a failed write.
int usageMistake(const std::string& message) {
    std::fprintf(stderr, "zelvor-pack: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'zelvor-pack --help'.\n");
    return ExitUsage;
}

// Accepts only plain decimal digits, one to nine of them, so signs, spaces and empty text fail
// before std::stol, and nine digits stay below 2^31, within any long. Leading zeros pass: "007"
// gives 7. The value is stored even when it then exceeds maximum and false is returned.
bool parseWhole(const std::string& text, long maximum, long& value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stol(text);
    return value <= maximum;
}

// synth:SEED:SECONDS, checked before anything is read or synthesised.
bool parseSynthSource(const std::string& source, long& seed, long& seconds, std::string& error) {
    // The search starts at 6, just past the "synth:" prefix the callers have checked. The seed is
    // the text up to the next colon and SECONDS is the rest: "synth:42:90" gives seed 42 and 90
    // seconds. "synth:42" has no second colon and fails, and an empty part fails in parseWhole.
    const std::size_t colon = source.find(':', 6);
    if (colon == std::string::npos || !parseWhole(source.substr(6, colon - 6), 0xFFFFFFFFL, seed) ||
        !parseWhole(source.substr(colon + 1), 600, seconds)) {
        error = "'" + source + "' is not synth:SEED:SECONDS (SECONDS at most 600)";
        return false;
    }
    return true;
}

// rfind from position 0 only tests the start, so "a/synth:x" is read as an audio path.
bool isSynthSource(const std::string& source) {
    return source.rfind("synth:", 0) == 0;
}

// One TRACK=AUDIOFILE argument.
struct TrackSource {
    // Index of the track's entry in TrackCatalogue, the key the bundle update is written by.
    std::int32_t row = 0;
    // The TRACK number as written, kept for messages.
    std::int32_t number = 0;
    // Everything after the first '=': an audio path or a synth: source.
    std::string source;
};

// Every TRACK=AUDIOFILE checked as written: track numbers in range, each
// once, synth: sources well formed; false with the mistake in error.
bool parseTrackSources(const std::vector<std::string>& words, std::vector<TrackSource>& sources,
                       std::string& error) {
    // Words are checked in order and the first bad one ends the loop, so sources keeps the command
    // line's order and error names only that word.
    for (const std::string& word : words) {
        const std::size_t equals = word.find('=');
        long number = 0;
        // The split is at the first '=', so AUDIOFILE may hold one: "3=a=b.wav" reads track 3 from
        // "a=b.wav".
        if (equals == std::string::npos ||
            !parseWhole(word.substr(0, equals), visibleCount() - 1, number)) {
            error = "'" + word + "' is not TRACK=AUDIOFILE with TRACK from 0 to " +
                    std::to_string(visibleCount() - 1);
            return false;
        }
        TrackSource source;
        source.number = static_cast<std::int32_t>(number);
        // rowForNumber returns an element of TrackCatalogue; subtracting the array's start gives
        // that element's index.
        source.row =
            static_cast<std::int32_t>(&rowForNumber(source.number) - TrackCatalogue.data());
        source.source = word.substr(equals + 1);
        long seed = 0;
        long seconds = 0;
        // synth: sources are parsed here only to catch mistakes before any audio is read;
        // readSource parses them again.
        if (isSynthSource(source.source) &&
            !parseSynthSource(source.source, seed, seconds, error)) {
            return false;
        }
        // Every earlier word is compared, so a repeated track is refused even when both give the
        // same source.
        for (const TrackSource& earlier : sources) {
            if (earlier.number == source.number) {
                error = "track " + std::to_string(number) + " is given twice";
                return false;
            }
        }
        sources.push_back(source);
    }
    return true;
}

// A synth: source was already checked in parseTrackSources, so the parse here repeats it; the seed
// is narrowed to 32 bits for synthesisePiece.
bool readSource(const std::string& source, std::vector<StereoValue>& frames, std::string& error) {
    if (!isSynthSource(source)) {
        return readAudioFile(source, frames, error);
    }
    long seed = 0;
    long seconds = 0;
    if (!parseSynthSource(source, seed, seconds, error)) {
        return false;
    }
    frames = synthesisePiece(static_cast<std::uint32_t>(seed), static_cast<double>(seconds), false);
    return true;
}

// Refuses at once a target that is there but not a regular file (a FIFO, a
// device, a folder), before minutes of work go into what cannot be written.
bool regularTarget(const std::string& path, std::string& error) {
    struct stat status {};
    // A target stat cannot find passes, so a new bundle can still be created; only an existing
    // target that is not a regular file is refused.
    if (stat(resolveLinks(path).c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = path + " is not a regular file";
        return false;
    }
    return true;
}

// Measured on the steady clock, which does not jump when the system clock is set.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int runDemo(const std::string& path, BundleWait wait) {
    // Timing starts before the target check so the printed time covers the whole run.
    const auto start = std::chrono::steady_clock::now();
    std::vector<DemoTrackReport> report;
    std::string error;
    if (!regularTarget(path, error)) {
        return fail(error);
    }
    if (!writeDemoBundle(path, report, error, wait)) {
        return fail(error);
    }
    std::int64_t stored = 0;
    std::int64_t raw = 0;
    double seconds = 0.0;
    // Sums every row's stored bytes, stream bytes and seconds, and keeps the row with the fewest
    // seconds; on equal lengths the first stays.
    const DemoTrackReport* shortest = &report.front();
    for (const DemoTrackReport& r : report) {
        stored += r.storedBytes;
        raw += r.rawStreamBytes;
        seconds += r.seconds;
        if (r.seconds < shortest->seconds) {
            shortest = &r;
        }
    }
    // The report is indexed like TrackCatalogue, so the long demo track sits at its catalogue row.
    // Ratios are stored over stream bytes: 300 stored for 1200 stream bytes prints 25.0%.
    const DemoTrackReport& longest = report[static_cast<std::size_t>(
        &rowForNumber(DemoLongTrackNumber) - TrackCatalogue.data())];
    std::printf("%s: %zu tracks, %.0f s of music, %lld bytes stored for %lld stream bytes "
                "(%.1f%%), %.1f s\n",
                path.c_str(), report.size(), seconds, static_cast<long long>(stored),
                static_cast<long long>(raw),
                100.0 * static_cast<double>(stored) / static_cast<double>(raw),
                secondsSince(start));
    std::printf("track %d: %.0f s, %lld bytes stored for %lld stream bytes (%.1f%%); "
                "shortest piece: %.0f s in row %d\n",
                DemoLongTrackNumber, longest.seconds, static_cast<long long>(longest.storedBytes),
                static_cast<long long>(longest.rawStreamBytes),
                100.0 * static_cast<double>(longest.storedBytes) /
                    static_cast<double>(longest.rawStreamBytes),
                shortest->seconds, shortest->row);
    return 0;
}

int runTracks(const std::string& bundle, const std::vector<std::string>& words, BundleWait wait,
              TrackEnd end) {
    std::vector<TrackSource> sources;
    std::string error;
    // Arguments are checked before the target is looked at, so a mistake exits with ExitUsage
    // without touching the bundle.
    if (!parseTrackSources(words, sources, error)) {
        return usageMistake(error);
    }
    if (!regularTarget(bundle, error)) {
        return fail(error);
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<EncodedTrack> tracks;
    std::vector<double> seconds;
    // Every track is read and encoded before anything is written; a failure returns here and the
    // bundle is left as it was.
    for (const TrackSource& source : sources) {
        std::vector<StereoValue> frames;
        if (!readSource(source.source, frames, error)) {
            return fail(error);
        }
        // Without --whole-batches the lead-in comes from exactLeadIn of the frame count; with it
        // the fixed HeaderLeadIn is used.
        const std::int32_t leadIn = end == TrackEnd::LastSample
                                        ? exactLeadIn(static_cast<std::int64_t>(frames.size()))
                                        : HeaderLeadIn;
        EncodedTrack track{};
        if (!encodeTrack(frames, leadIn, track, error, end)) {
            return fail("track " + std::to_string(source.number) + ": " + error);
        }
        // Length in seconds is the frame count over SampleRate, kept for the summary line.
        seconds.push_back(static_cast<double>(frames.size()) / SampleRate);
        tracks.push_back(std::move(track));
    }

    std::vector<TrackUpdate> updates;
    // sources and tracks were filled in the same order, so index i pairs each encoded track with
    // its catalogue row.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        updates.push_back(TrackUpdate{sources[i].row, tracks[i].bytes});
    }
    // Update mode writes only the listed rows and keeps the bundle's other tracks.
    if (!writeBundle(bundle, updates, BundleMode::Update, error, wait)) {
        return fail(error);
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        std::printf("row %d: %.1f s, %d blocks, %zu bytes stored for %lld stream bytes (%.1f%%)\n",
                    sources[i].row, seconds[i], tracks[i].blockCount, tracks[i].bytes.size(),
                    static_cast<long long>(tracks[i].rawStreamBytes),
                    100.0 * static_cast<double>(tracks[i].bytes.size()) /
                        static_cast<double>(tracks[i].rawStreamBytes));
    }
    std::printf("%s written in %.1f s\n", bundle.c_str(), secondsSince(start));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    checkOutputAtExit("zelvor-pack");
    catchTerminationSignals();
    CLI::App app{"Writes audio files as tracks of a Zelvor music bundle, creating the bundle or "
                 "updating it in place (the other tracks are kept), or writes the demo bundle.",
                 "zelvor-pack"};
    app.set_version_flag("--version", "zelvor-pack " ZELVOR_VERSION);
    std::string bundle;
    std::vector<std::string> tracks;
    std::string demo;
    bool noWait = false;
    bool wholeBatches = false;
    // Positionals are taken in order: the first word is the bundle and every remaining one goes
    // into tracks.
    CLI::Option* const bundleOption =
        app.add_option("bundle", bundle, "The bundle to write (OUT.bun)");
    CLI::Option* const tracksOption = app.add_option(
        "tracks", tracks,
        "TRACK=AUDIOFILE: the audio (WAV, FLAC, ... mono or stereo; other rates than 22050 Hz "
        "are converted) as the playable track TRACK (0 to 61); AUDIOFILE may also be "
        "synth:SEED:SECONDS for a built-in synthesised piece");
    // --demo excludes both positionals, so CLI11 itself rejects mixing the two forms.
    app.add_option("--demo", demo,
                   "Writes a new bundle OUT.bun with a synthesised piece in every row")
        ->type_name("OUT.bun")
        ->excludes(bundleOption)
        ->excludes(tracksOption);
    app.add_flag("--no-wait", noWait,
                 "While another zelvor-pack updates the same bundle, fail at once instead of "
                 "waiting for it and then keeping its tracks");
    app.add_flag("--whole-batches", wholeBatches,
                 "Pad each track with silence to whole batches of 4096 frames, which the classic "
                 "player plays to the end; without it a track ends on its last sample");
    app.footer("Usage: zelvor-pack [OPTIONS] OUT.bun TRACK=AUDIOFILE...\n"
               "       zelvor-pack [--no-wait] --demo OUT.bun");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version or the parse error and returns 0 for --help and
        // --version; any other code becomes ExitUsage.
        const int code = app.exit(e);
        return code == 0 ? 0 : ExitUsage;
    }
    const BundleWait wait = noWait ? BundleWait::NoWait : BundleWait::Wait;
    // A nonempty --demo path selects demo mode, so the positional check below applies only to the
    // track form.
    if (!demo.empty()) {
        if (wholeBatches) {
            return usageMistake("--whole-batches has no meaning for --demo");
        }
        return runDemo(demo, wait);
    }
    // CLI11 treats both positionals as optional, so their absence is caught here.
    if (bundle.empty() || tracks.empty()) {
        return usageMistake("name the bundle and at least one TRACK=AUDIOFILE");
    }
    return runTracks(bundle, tracks, wait,
                     wholeBatches ? TrackEnd::WholeBatches : TrackEnd::LastSample);
}
