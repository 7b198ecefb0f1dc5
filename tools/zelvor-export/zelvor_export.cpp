// zelvor-export: lists the tracks of a Zelvor music bundle, exports them as
// tagged audio files (FLAC, WAV, Opus, MP3, Ogg Vorbis) with a playlist and
// checks a bundle for damage.
// GCC 12 sees a null dereference in CLI11's inlined string splitting that
// cannot happen; the warning is silenced for the parser's code only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "bundle/catalogue.h"
#include "media/bundle_source.h"
#include "platform/console_text.h"
#include "platform/file_commit.h"
#include "tools/common/bundle_choice.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-export/album_loudness.h"
#include "tools/zelvor-export/cover.h"
#include "tools/zelvor-export/formats.h"
#include "tools/zelvor-export/jobs.h"
#include "tools/zelvor-export/playlist.h"
#include "tools/zelvor-export/single_file.h"
#include "tools/zelvor-export/tag_fields.h"
#include "tools/zelvor-export/tag_option.h"
#include "tools/zelvor-export/tags.h"
#include "tools/zelvor-export/track_export.h"
#include "zelvor_version.h"

namespace {

// Damage found (a damaged track is still written, as the player plays it),
// a track not exported, or a bundle that cannot be read.
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
// More jobs than this gain nothing on any machine the tool runs on.
constexpr std::int32_t MostJobs = 64;

// Shared by the bundle positional of all three subcommands, so list, export and verify describe
// and search for the bundle the same way.
constexpr const char* BundleHelp = "The music bundle (zelvormusic.bun), or a folder, CD image or "
                                   "drive holding it; searched for when not named";

// "all" or visible track numbers, each once, in the order first given.
bool parseTracks(const std::vector<std::string>& words, std::vector<std::int32_t>& numbers) {
    std::string error;
    // The reason is printed here, so each caller only has to return ExitUsage when this is false.
    if (!parseTrackNumbers(words, true, numbers, error)) {
        printError(error);
        return false;
    }
    return true;
}

// Opens the bundle for the tracks that follow and, since this program writes
// files of its own, clears the temporary files an interrupted zelvor-pack
// left beside the bundle, as zelvor-pack's next run would.
bool openBundleAndTidy(OpenBundle& opened, const std::string& bundle) {
    std::string error;
    if (!openBundle(opened, bundle, error)) {
        printError(error);
        return false;
    }
    // Runs only after the bundle opened; a bundle that cannot be opened is reported and nothing
    // beside it is touched.
    removeStaleTemporariesOf(bundle);
    return true;
}

std::string durationText(std::int64_t frames) {
    // Integer division truncates rather than rounds. At 22050 Hz, 3,000,000 frames give
    // 3,000,000,000 / 22050 = 136054 ms, shown as "2:16.054". Minutes are not wrapped into hours.
    const std::int64_t millis = frames * 1000 / SampleRate;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(millis / 60000),
                  static_cast<long long>(millis / 1000 % 60),
                  static_cast<long long>(millis % 1000));
    return text;
}

// Space-separated codec numbers, with codec 0 shown as "raw"; {0, 3} gives "raw 3", and an empty
// list gives an empty string.
std::string codecText(const std::vector<std::int32_t>& codecs) {
    std::string text;
    for (const std::int32_t codec : codecs) {
        // Appended piece by piece: GCC 12 at -O3 takes "" + std::string for
        // an overlapping copy (a false -Wrestrict).
        if (!text.empty()) {
            text += ' ';
        }
        text += codec == 0 ? std::string("raw") : std::to_string(codec);
    }
    return text;
}

int runList(const std::string& bundle) {
    OpenBundle opened;
    if (!openBundleAndTidy(opened, bundle)) {
        return ExitFailure;
    }
    const auto reader = std::make_unique<StreamReader>();
    printText(stdout, "No  %-21s  %9s  %9s  %6s  %s\n", "Title", "Duration", "Frames", "Blocks",
              "Codecs");
    // Visible numbers run from 0; rowOfNumber maps each one to its catalogue row, so hidden rows
    // never appear in the listing.
    for (std::int32_t number = 0; number < visibleCount(); ++number) {
        const RowOpening opening = openRow(*reader, opened, rowOfNumber(number));
        printText(stdout, "%2d  %-21s  ", number, rowForNumber(number).title);
        if (opening.state == RowState::Ready) {
            // The sample count covers both stereo channels, so halving it gives frames, both for
            // the duration and for the Frames column.
            printText(stdout, "%9s  %9lld  %6d  %s\n", durationText(opening.samples / 2).c_str(),
                      static_cast<long long>(opening.samples / 2), opening.blockCount,
                      codecText(opening.codecs).c_str());
        } else {
            // A row that cannot be opened is described and the listing goes on; it does not change
            // the exit status.
            printText(stdout, "cannot play: %s\n", openingProblem(opening).c_str());
        }
    }
    closeBundle(opened);
    // Always 0 once the bundle has opened, even when some rows cannot play.
    return 0;
}

constexpr const char* JobsHelp =
    "Tracks encoded, and measured for loudness, at once (default: the number of processors)";

// Each field is bound to an export option in run; the defaults here are what the help shows
// through capture_default_str.
struct ExportChoices {
    std::string directory = ".";
    std::string format = "flac";
    // Left empty unless given, so that only a quality the user typed is checked by qualityProblem;
    // otherwise the format's standard value is used.
    std::optional<double> quality;
    bool noPlaylist = false;
    std::vector<std::string> tags; // --tag KEY=VALUE
    std::string cover;
    bool noReplayGain = false;
    // Defaults to the processor count, capped at MostJobs so the default always passes the --jobs
    // range check.
    std::int32_t jobs = std::min(availableProcessors(), MostJobs);
    bool singleFile = false;
};

// The fields and cover every track gets; false with the message printed for
// a --tag or --cover that cannot be used.
bool prepareAlbumTags(const ExportChoices& choices, AlbumTags& album) {
    std::string error;
    // Fields are kept in the order given; the first --tag that cannot be parsed stops everything,
    // and the fields already added stay unused.
    for (const std::string& text : choices.tags) {
        TagField field;
        if (!parseTagOption(text, field, error)) {
            printError(error);
            return false;
        }
        album.userFields.push_back(field);
    }
    // The cover is read only when --cover was given, and a file that cannot be read fails the
    // whole export before any file is written.
    if (!choices.cover.empty() && !readCover(choices.cover, album.cover, error)) {
        printError(error);
        return false;
    }
    album.replayGain = !choices.noReplayGain;
    return true;
}

// Every argument check comes before the bundle is opened and the folder is made, so a usage error
// returns 2 without touching the disk.
int runExport(const std::string& bundle, const std::vector<std::string>& trackWords,
              const ExportChoices& choices) {
    std::vector<std::int32_t> numbers;
    if (!parseTracks(trackWords, numbers)) {
        return ExitUsage;
    }
    // The CLI11 IsMember check already limits the name, so the FLAC fallback only covers a name
    // formatNamed does not know.
    const AudioFormat format = formatNamed(choices.format).value_or(AudioFormat::Flac);
    const double quality = choices.quality.value_or(qualityScale(format).standard);
    if (choices.singleFile && format != AudioFormat::Flac) {
        printError("--single-file writes FLAC only");
        return ExitUsage;
    }
    if (choices.quality) {
        const std::string problem = qualityProblem(format, quality);
        if (!problem.empty()) {
            printError(problem);
            return ExitUsage;
        }
    }
    AlbumTags album;
    if (!prepareAlbumTags(choices, album)) {
        return ExitUsage;
    }
    const std::string& directory = choices.directory;
    OpenBundle opened;
    if (!openBundleAndTidy(opened, bundle)) {
        return ExitFailure;
    }
    const auto reader = std::make_unique<StreamReader>();
    std::string notMade;
    if (!makeFolders(directory, notMade)) {
        printError("cannot create " + directory + ": " + notMade);
        return ExitFailure;
    }
    // The bar is drawn only when standard error is a terminal, so redirected output gets no
    // control text.
    const bool progress = isatty(STDERR_FILENO) != 0;
    // Installed before any temporary file can exist, and before the sweep below, so an interrupt
    // from here on removes what this run has begun.
    installInterruptCleanup();
    // What killed or crashed exports left in the folder.
    removeStaleTemporaries(directory, "");
    // Measured before any track is written so that every file, including the single FLAC, gets the
    // album gain. With several jobs, each job measures a track at once.
    if (album.replayGain) {
        measureAlbum(bundle, album, progress, choices.jobs);
    }
    if (choices.singleFile) {
        // The single file takes the place of the per-track files and the playlist; quality is
        // truncated to an integer, since only FLAC reaches here.
        const int singleStatus =
            exportSingleFile(*reader, opened, numbers, directory,
                             static_cast<std::int32_t>(quality), album, progress);
        closeBundle(opened);
        return singleStatus;
    }

    int status = 0;
    std::vector<PlaylistEntry> playlist;
    // The artist every file is tagged with, --tag ARTIST included.
    const std::string* const userArtist = fieldValue(album.userFields, "ARTIST");
    const std::string artist = userArtist != nullptr ? *userArtist : AlbumArtist;
    // Each track's lines are printed as it is written: by its job, in the
    // order the jobs finish, when there are several.
    const auto jobs = std::min(choices.jobs, static_cast<std::int32_t>(numbers.size()));
    if (jobs > 1) {
        startParallelExport(bundle, numbers, directory, format, quality, album, progress, jobs);
    }
    for (std::int32_t number : numbers) {
        ExportResult result;
        // In parallel mode the loop still runs once per requested track, but the number is
        // replaced by whichever job finished next; the job has already printed its own lines, so
        // only the sequential branch calls reportExport.
        if (jobs > 1) {
            FinishedJob finished = nextParallelResult();
            number = finished.number;
            result = std::move(finished.result);
        } else {
            result =
                exportTrack(*reader, opened, number, directory, format, quality, album, progress);
            reportExport(number, result);
        }
        // A damaged track is still written and goes into the playlist, but it makes the exit
        // status 1.
        if (!result.written || !result.damage.empty()) {
            status = ExitFailure;
        }
        if (result.written) {
            const char* const title = rowForNumber(number).title;
            playlist.push_back(
                {number, exportFileName(number, title, format), artist, title, result.frames});
        }
    }
    closeBundle(opened);
    // A playlist is written only when more than one track was asked for and at least one was
    // written; parseTracks has already removed duplicates, so "3 3" counts as one track.
    if (!choices.noPlaylist && numbers.size() > 1 && !playlist.empty()) {
        std::string failure;
        if (!writePlaylist(directory, playlist, failure)) {
            printError("playlist not written: " + failure);
            // A playlist failure overrides the status, even when every track was written intact.
            return ExitFailure;
        }
        printText(stdout, "%s\n", pathIn(directory, PlaylistName).c_str());
        flushOutput();
    }
    return status;
}

int runVerify(const std::string& bundle, const std::vector<std::string>& trackWords) {
    // Without track numbers every row is checked, the hidden ones too: they
    // are tracks of the bundle like the others.
    std::vector<std::int32_t> rows;
    // Rows are catalogue indexes, not visible numbers; given numbers are mapped to their rows
    // below.
    if (trackWords.empty()) {
        for (std::int32_t row = 0; row < CatalogueRows; ++row) {
            rows.push_back(row);
        }
    } else {
        std::vector<std::int32_t> numbers;
        if (!parseTracks(trackWords, numbers)) {
            return ExitUsage;
        }
        for (const std::int32_t number : numbers) {
            rows.push_back(rowOfNumber(number));
        }
    }
    OpenBundle opened;
    if (!openBundleAndTidy(opened, bundle)) {
        return ExitFailure;
    }
    const auto reader = std::make_unique<StreamReader>();

    std::int32_t damaged = 0;
    std::int32_t emptyHidden = 0;
    std::int32_t number = 0;
    // Visible rows are numbered in catalogue order, and hidden rows keep -1. If row 2 is hidden,
    // rows 0, 1 and 3 get 0, 1 and 2.
    std::vector<std::int32_t> numberOfRow(CatalogueRows, -1);
    for (std::int32_t row = 0; row < CatalogueRows; ++row) {
        if (TrackCatalogue[static_cast<std::size_t>(row)].hidden == 0) {
            numberOfRow[static_cast<std::size_t>(row)] = number++;
        }
    }
    for (const std::int32_t row : rows) {
        const TrackEntry& entry = TrackCatalogue[static_cast<std::size_t>(row)];
        const std::int32_t visibleNumber = numberOfRow[static_cast<std::size_t>(row)];
        // Each row is checked whether or not it is visible, with the one reader reused for every
        // row.
        const RowCheck check = checkRow(*reader, opened, row);
        if (visibleNumber >= 0) {
            printText(stdout, "%2d  %-21s  ", visibleNumber, entry.title);
        } else {
            printText(stdout, " -  %-21s  ", entry.title);
        }
        const std::string where =
            visibleNumber >= 0 ? "" : " (hidden row " + std::to_string(row) + ")";
        // A hidden row is never played; a bundle may leave it empty.
        if (visibleNumber < 0 && check.opening.state == RowState::NoTrack) {
            ++emptyHidden;
            printText(stdout, "no track%s\n", where.c_str());
            continue;
        }
        const std::vector<std::string> problems = rowProblems(check);
        if (problems.empty()) {
            printText(stdout, "ok%s\n", where.c_str());
            continue;
        }
        // Every problem is listed, indented under the row's line, and the check moves on to the
        // next row.
        ++damaged;
        printText(stdout, "DAMAGED%s\n", where.c_str());
        for (const std::string& problem : problems) {
            printText(stdout, "      %s\n", problem.c_str());
        }
    }
    closeBundle(opened);
    printText(stdout, "%zu checked, %d damaged", rows.size(), damaged);
    if (emptyHidden > 0) {
        printText(stdout, ", %d hidden rows without a track", emptyHidden);
    }
    printText(stdout, "\n");
    // Empty hidden rows are reported in the summary but never make the status 1.
    return damaged > 0 ? ExitFailure : 0;
}

// One line per format: its --quality scale and default.
std::string qualityHelp() {
    std::string text = "--quality, on each format's own scale:\n";
    for (const AudioFormat format : {AudioFormat::Flac, AudioFormat::Opus, AudioFormat::Mp3,
                                     AudioFormat::Ogg, AudioFormat::Wav}) {
        const QualityScale scale = qualityScale(format);
        // snprintf truncates a line longer than the buffer instead of overrunning it.
        char line[160];
        if (scale.exists) {
            std::snprintf(line, sizeof line, "  %-5s %g to %g, default %g: %s\n",
                          formatName(format), scale.lowest, scale.highest, scale.standard,
                          scale.meaning);
        } else {
            std::snprintf(line, sizeof line, "  %-5s none\n", formatName(format));
        }
        text += line;
    }
    return text;
}

int run(int argc, char** argv) {
    checkOutputAtExit("zelvor-export");
    CLI::App app{"Lists, exports and verifies the tracks of a Zelvor music bundle.",
                 "zelvor-export"};
    // Exactly one subcommand is required, which is why run can end with verify as the remaining
    // case.
    app.require_subcommand(1);
    app.set_version_flag("--version", "zelvor-export " ZELVOR_VERSION);

    std::string bundle;
    std::vector<std::string> tracks;
    ExportChoices choices;

    CLI::App* const list = app.add_subcommand(
        "list", "Lists the playable tracks: number, title, duration, blocks, codecs.");
    list->add_option("bundle", bundle, BundleHelp);

    CLI::App* const exporting = app.add_subcommand(
        "export", "Writes tracks as tagged audio files, with a playlist when there are several.");
    exporting->footer(
        std::string("Files are named \"NN Title.flac\" (or the format's extension) from the "
                    "track number they are tagged with (the player's number plus one) and the "
                    "title, with / \\ : * ? \" < > | and control "
                    "characters replaced by _; an existing file of that name is replaced. The "
                    "samples are those the player plays, and the final partial batch that it "
                    "drops: 22050 Hz stereo, 16-bit in FLAC and WAV, resampled to 24000 Hz for "
                    "Opus.\n\n"
                    "Tags: TITLE, ARTIST and ALBUMARTIST \"Zelvor\", ALBUM \"Zelvor "
                    "Soundtrack\", GENRE \"Soundtrack\", TRACKNUMBER, the player's number plus "
                    "one (the player's track 5 is file 06, track 6 in a music library), of 62, and "
                    "DISCNUMBER 1 of 1: "
                    "Vorbis comments (FLAC, Ogg, Opus), ID3v2.3 (MP3, and WAV beside its RIFF "
                    "INFO list). ReplayGain 2.0 track and album gains and true peaks "
                    "(reference -18 LUFS), in Opus R128_TRACK_GAIN and R128_ALBUM_GAIN (-23 "
                    "LUFS); the album is all the tracks of the bundle, whichever are "
                    "exported. --tag KEY=VALUE adds or replaces a field, KEY= removes it.\n\n") +
        qualityHelp() +
        "\nWith more than one track the folder also gets \"Zelvor Soundtrack.m3u8\", the "
        "files written in track order, unless --no-playlist is given.\n\n"
        "A damaged track that still plays is written as the player plays it, with a line "
        "naming its damage as verify does, and the exit status is 1.");
    exporting->add_option("bundle", bundle, BundleHelp);
    exporting->add_option("tracks", tracks, "Track numbers (0 to 61) or all");
    exporting
        ->add_option("-o,--output-dir", choices.directory, "Folder for the files (made if missing)")
        ->capture_default_str();
    exporting->add_option("-f,--format", choices.format, "File format")
        ->check(CLI::IsMember({"flac", "wav", "opus", "mp3", "ogg"}))
        ->capture_default_str();
    exporting->add_option("-q,--quality", choices.quality,
                          "The format's own quality setting (see below)");
    exporting->add_flag("--no-playlist", choices.noPlaylist,
                        "Write no playlist for several tracks");
    // One field to each --tag, so that the bundle and tracks after it are
    // not taken for more fields.
    exporting
        ->add_option("--tag", choices.tags, "Add or replace a field (repeatable); KEY= removes it")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    exporting->add_option("--cover", choices.cover, "Embed a JPEG or PNG picture as front cover")
        ->type_name("FILE");
    exporting->add_flag("--no-replaygain", choices.noReplayGain,
                        "Measure no loudness and write no gain tags");
    exporting->add_option("-j,--jobs", choices.jobs, JobsHelp)->check(CLI::Range(1, MostJobs));
    exporting->add_flag(
        "--single-file", choices.singleFile,
        "One FLAC of all the tracks in order, with a cue sheet in it and beside it (no playlist)");

    CLI::App* const verify =
        app.add_subcommand("verify", "Decodes every track and reports what is damaged.");
    verify->footer("Without track numbers every catalogue row is checked, the hidden ones too; "
                   "a hidden row without a track is reported but not counted as damage. Exit "
                   "status 1 when anything is damaged.");
    verify->add_option("bundle", bundle, BundleHelp);
    verify->add_option("tracks", tracks, "Only these track numbers (0 to 61) or all");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version or the parse error. It returns 0 for --help and
        // --version, which stays 0; every other parse error becomes ExitUsage.
        const int code = app.exit(e);
        return code == 0 ? 0 : ExitUsage;
    }
    // The bundle may be left out, so the tracks that CLI11 cannot require
    // (it would give them the bundle's place) are required here.
    takeTrackFromBundle(bundle, tracks);
    // Only export needs tracks: list takes none, and verify with none checks every row.
    if (exporting->parsed() && tracks.empty()) {
        printText(stderr, "tracks is required\nRun with --help for more information.\n");
        return ExitUsage;
    }
    // Searched for or checked only after the arguments are known to be usable, and before any
    // subcommand runs.
    if (!locateBundle("zelvor-export", bundle)) {
        return ExitFailure;
    }
    if (list->parsed()) {
        return runList(bundle);
    }
    if (exporting->parsed()) {
        return runExport(bundle, tracks, choices);
    }
    // Reached only for verify, since exactly one subcommand was required and the other two have
    // returned.
    return runVerify(bundle, tracks);
}

} // namespace

#ifdef _WIN32
// Windows hands the arguments over in UTF-16: they become UTF-8 here, as the
// rest of the program takes them, whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    printUtf8OnConsole();
    // The strings are kept alive in arguments for the whole of run, because pointers points into
    // them.
    std::vector<std::string> arguments = utf8ArgumentList(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    // A null entry ends the array, as it ends the argv the C runtime hands to main.
    pointers.push_back(nullptr);
    return run(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
    return run(argc, argv);
}
#endif
