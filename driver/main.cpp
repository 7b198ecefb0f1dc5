// ZelvorTrack: plays one track of the Zelvor soundtrack from the game's
// music bundle.
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/wave_ring.h"
#include "bundle/catalogue.h"
#include "bundle/track.h"
#include "driver/track_list.h"
#include "driver/track_number.h"
#include "media/bundle_source.h"
#include "platform/console.h"
#include "platform/console_keys.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/priority.h"
#include "stream/stream_reader.h"
#include "zelvor_version.h"

namespace {

// Started in a console window of its own (from Explorer), the program keeps
// the window open at its end until a key is pressed, so that what it printed
// can be read.
bool KeepWindow = false;
constexpr DWORD KeyLookMilliseconds = 40;

// The track's stream, block table and decoder, for the whole run.
StreamReader Player;

// A track number typed in answer to the question, with its line end.
std::array<char, 64> AnswerText;

void printBanner(bool usage) {
    printMessage("========================= ");
    if (usage) {
        printMessage("    Usage: ZelvorTrack path\\zelvormusic.bun track_number\n");
    } else {
        printMessage("\n");
    }
    printMessage("The Zelvor Soundtrack player              ");
    printMessage("ZelvorTrack " ZELVOR_VERSION " for " ZELVOR_SYSTEM ", by its developers\n");
    printMessage("=========================              ");
    printMessage("\n");
}

void waitForKeyToClose() {
    if (!KeepWindow) {
        return;
    }
    printMessage("\nPress any key to close this window.");
    showConsoleOutput();
    while (!keyWaiting()) {
        Sleep(KeyLookMilliseconds);
    }
    readKey();
}

// The track numbers whose track loads with at least one block.
std::array<bool, CatalogueRows> PlayableNumbers;

bool findPlayableTracks(const char* bundlePath) {
    std::FILE* const bundle = openRegularFile(bundlePath);
    if (bundle == nullptr) {
        return false;
    }
    const ByteSource bytes = fileByteSource(bundle, -1);
    bool any = false;
    for (std::int32_t number = 0; number < visibleCount(); ++number) {
        const bool plays = trackOpens(Player.track, bytes, rowForNumber(number).streamOffset);
        PlayableNumbers[static_cast<std::size_t>(number)] = plays;
        any = any || plays;
    }
    std::fclose(bundle);
    Player.track.source = {};
    return any;
}

// What was typed in answer to the question.
enum class AnswerKind { Empty, Number, NotANumber };
struct Answer {
    AnswerKind kind;
    std::int64_t number; // for a Number
};

// An empty line, or the end of the input, closes the window; anything but
// digits (with spaces around them) is no number.
Answer readAnswer() {
    if (std::fgets(AnswerText.data(), static_cast<int>(AnswerText.size()), stdin) == nullptr) {
        return {AnswerKind::Empty, -1};
    }
    // A line longer than the buffer is read to its end: the rest is no
    // second answer.
    const bool cut = std::strchr(AnswerText.data(), '\n') == nullptr && std::feof(stdin) == 0;
    for (int c = cut ? std::getchar() : '\n'; c != '\n' && c != EOF; c = std::getchar()) {
    }
    const char* text = AnswerText.data();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (blank(*text)) {
        ++text;
    }
    if (*text == '\0') {
        return {AnswerKind::Empty, -1};
    }
    const char* digits = text;
    while (std::isdigit(static_cast<unsigned char>(*text)) != 0) {
        ++text;
    }
    const bool number = text != digits;
    while (blank(*text)) {
        ++text;
    }
    if (!number || *text != '\0' || cut) {
        return {AnswerKind::NotANumber, -1};
    }
    return {AnswerKind::Number, readTrackNumber(digits)};
}

// Asks for one of the listed tracks until one is chosen (its number) or
// the answer is empty (-1), saying why any other answer is not taken.
std::int32_t askForTrack() {
    const std::int32_t visible = visibleCount();
    for (;;) {
        printMessage("\nTrack number to play (Enter closes): ");
        showConsoleOutput();
        const Answer answer = readAnswer();
        switch (answer.kind) {
        case AnswerKind::Empty:
            return -1;
        case AnswerKind::NotANumber:
            printMessage("That is not a track number: type one from the list.\n");
            continue;
        case AnswerKind::Number:
            break;
        }
        if (answer.number < visible && PlayableNumbers[static_cast<std::size_t>(answer.number)]) {
            return static_cast<std::int32_t>(answer.number);
        }
        printMessage("Track %lld is not in the list.\n", static_cast<long long>(answer.number));
    }
}

// Plays the track of number (a visible one) to its end or until a key;
// 1 when the bundle ended inside it.
int playTrack(const char* bundlePath, std::int32_t number) {
    const TrackEntry& track = rowForNumber(number);
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    printMessage("Playing: %s\n\n", track.title);
    openTrack(Player.track, bundlePath, track.streamOffset);
    playStream(Player);

    // Ends the progress line before anything else can print.
    printMessage("\n");
    showConsoleOutput();
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    waveRingClose();
    // A copy cut short: what was there has played, but the track is not whole.
    if (Player.bundleEndBlock >= 0) {
        printBundleEnd(Player);
        return 1;
    }
    return 0;
}

// A bundle dropped on the program: its playable tracks, then one track after
// another as they are asked for, until an empty answer closes the window.
// The status is the last track's (0 when none played).
int playDropped(const char* bundlePath) {
    printBanner(false);
    if (!findPlayableTracks(bundlePath)) {
        printMessage("No track of the catalogue plays from ");
        printPath(bundlePath);
        printMessage("\n");
        return 1;
    }
    printListedTracks(PlayableNumbers);
    printMessage("\n");
    int status = 0;
    for (;;) {
        const std::int32_t number = askForTrack();
        if (number < 0) {
            KeepWindow = false;
            return status;
        }
        printMessage("\n");
        status = playTrack(bundlePath, number);
    }
}

int play(int argc, char** argv) {
    // The progress text ends without a line feed; it is shown as it is
    // printed, and so is everything printed before a wait.
    bufferConsoleOutput();
    if (consoleOwnedAlone()) {
        KeepWindow = true;
        std::atexit(waitForKeyToClose);
    }

    const char* bundlePath = argc > 1 ? argv[1] : nullptr;
    const char* numberText = argc > 2 ? argv[2] : nullptr;
    const bool argumentsFit = argc == 3;
    std::FILE* const dropped = KeepWindow && argc == 2 ? openRegularFile(bundlePath) : nullptr;
    if (dropped != nullptr) {
        // A file dropped on the program in Explorer: the banner comes with
        // the question.
        std::fclose(dropped);
        return playDropped(bundlePath);
    }
    printBanner(!argumentsFit);
    if (!argumentsFit) {
        printTrackList();
        return 0;
    }

    const std::int32_t visible = visibleCount();
    const std::int64_t number = readTrackNumber(numberText);
    if (number < 0 || number >= visible) {
        printMessage("track_number can be from 0 to %d...\n", visible - 1);
        return 1;
    }
    return playTrack(bundlePath, static_cast<std::int32_t>(number));
}

} // namespace

#ifdef _WIN32
// Windows hands the arguments over in UTF-16: converted to UTF-8 they name
// any file, whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
    return play(argc, utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
    return play(argc, argv);
}
#endif
