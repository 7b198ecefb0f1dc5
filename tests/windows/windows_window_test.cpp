// ZelvorTrack.exe started as Explorer starts it, under Wine with a display:
// in a console window of its own, which closes when the program ends. The
// window stays until a key is pressed, and a bundle dropped on the program
// lists its tracks and asks which to play. A second Windows program, built
// for the tests, reads the window's text and types into it.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "tests/windows/wine_run.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* ClosePrompt = "Press any key to close this window.";
constexpr const char* TrackQuestion = "Track number to play (Enter closes):";
constexpr const char* NotANumber = "That is not a track number: type one from the list.";

// The player in a window of its own: `start` opens a new console for a
// console program, as Explorer does.
std::future<ProgramRun> startInWindow(const std::string& display,
                                      const std::vector<std::string>& arguments,
                                      const std::string& capture) {
    std::vector<std::string> startArguments{"start", "/wait", "/unix", ZELVOR_WINDOWS_PLAYER};
    startArguments.insert(startArguments.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = wineEnvironment(capture);
    environment.push_back("DISPLAY=" + display);
    return std::async(std::launch::async, [startArguments, environment] {
        return runProgram(ZELVOR_WINE, startArguments, {environment, 120});
    });
}

ProgramRun consoleScreen(const std::vector<std::string>& arguments) {
    std::vector<std::string> helperArguments{ZELVOR_CONSOLE_SCREEN, "ZelvorTrack.exe"};
    helperArguments.insert(helperArguments.end(), arguments.begin(), arguments.end());
    return runProgram(ZELVOR_WINE, helperArguments, {wineEnvironment("/dev/null"), 30});
}

// How many times text is in screen.
int occurrences(const std::string& screen, const std::string& text) {
    int count = 0;
    for (std::size_t at = screen.find(text); at != std::string::npos;
         at = screen.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

// The window's text once it shows text (times times), within seconds; what
// it shows then otherwise.
std::string waitForWindowText(const std::string& text, double seconds, int times = 1) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    std::string screen;
    do {
        screen = consoleScreen({}).out;
        if (occurrences(screen, text) >= times) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (Clock::now() < until);
    return screen;
}

class WindowsWindow : public testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = windowsRunMissing();
        ASSERT_TRUE(missing.empty()) << missing;
        ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
        // Wine's desktop, which draws the console windows, takes its display
        // when the prefix's server starts: the server is started afresh with
        // this display, and stopped after the test for the tests without one.
        restartWine("DISPLAY=" + display.name);
        directory = makeTempDir();
        std::vector<TestBlock> blocks(4, TestBlock{patterned(8192, 41), 0});
        putTag(blocks[0].stored, 0);
        Bytes first;
        placeTrack(first, 0, blocks);
        Bytes seventh;
        placeTrack(seventh, 0, blocks);
        // Tracks 0 and 7 only; the rest of the catalogue holds zeros.
        bundle = directory + "/zelvormusic.bun";
        Bytes image(rowForNumber(7).streamOffset + seventh.size(), 0);
        std::copy(first.begin(), first.end(), image.begin() + rowForNumber(0).streamOffset);
        std::copy(seventh.begin(), seventh.end(), image.begin() + rowForNumber(7).streamOffset);
        writeFile(bundle, image);
    }
    void TearDown() override {
        stopWine();
        std::filesystem::remove_all(directory);
    }

    VirtualDisplay display;
    std::string directory;
    std::string bundle;
};

// A path as Explorer hands it over: on Wine's drive Z:, which is /.
std::string windowsPath(const std::string& path) {
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

std::string listed(std::int32_t number) {
    char text[40];
    std::snprintf(text, sizeof(text), "%2d. %s", number, rowForNumber(number).title);
    return text;
}

TEST_F(WindowsWindow, TheWindowStaysUntilAKeyAndADroppedBundleAsksForATrack) {
    struct Step {
        std::string shows; // the window shows this (times times), and then
        std::string keys;  // these keys are typed ("" types none: the program ends by itself)
        int times = 1;
    };
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<Step> steps;
        int status;
        bool plays;        // track 7, as `ZelvorTrack bundle 7` plays it
        const char* shows; // what the window showed besides
    } cases[] = {
        {"double-click: usage and list", {}, {{ClosePrompt, "x"}}, 0, false, "Usage: ZelvorTrack"},
        {"a missing file dropped",
         {windowsPath(directory + "/none.bun")},
         {{ClosePrompt, " "}},
         0,
         false,
         "Usage: ZelvorTrack"},
        {"a bundle dropped, track 7 played, then the question again until Enter",
         {windowsPath(bundle)},
         {{TrackQuestion, "7\\r"}, {TrackQuestion, "\\r", 2}},
         0,
         true,
         TrackQuestion},
        {"a bundle dropped, Enter closes",
         {windowsPath(bundle)},
         {{TrackQuestion, "\\r"}},
         0,
         false,
         TrackQuestion},
        {"a bundle dropped, a word asks again and says why",
         {windowsPath(bundle)},
         {{TrackQuestion, "seven\\r"}, {NotANumber, "7x\\r"}, {NotANumber, " \\r", 2}},
         0,
         false,
         TrackQuestion},
        {"a bundle dropped, a track not listed asks again",
         {windowsPath(bundle)},
         {{TrackQuestion, "3\\r"}, {"Track 3 is not in the list.", "\\r"}},
         0,
         false,
         TrackQuestion},
        {"a file with no track dropped",
         {windowsPath(directory + "/notes.txt")},
         {{ClosePrompt, "x"}},
         1,
         false,
         "No track of the catalogue plays from Z:\\"},
    };
    writeFile(directory + "/notes.txt", Bytes(100, 1));
    const std::string capture = directory + "/window.raw";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(capture.c_str());
        std::future<ProgramRun> run = startInWindow(display.name, c.arguments, capture);
        // The program looks at who else uses its console as it starts; the
        // reader joins the console only once that is surely past.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::string screen;
        for (const Step& step : c.steps) {
            screen = waitForWindowText(step.shows, 60, step.times);
            ASSERT_GE(occurrences(screen, step.shows), step.times) << screen;
            // Still open, waiting for the user.
            ASSERT_EQ(run.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
                << screen;
            const ProgramRun typed = consoleScreen({step.keys});
            ASSERT_EQ(typed.status, 0) << typed.err;
        }
        ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the window stayed open";
        const ProgramRun ended = run.get();
        EXPECT_EQ(ended.status, c.status) << ended.err;
        EXPECT_NE(screen.find(c.shows), std::string::npos) << screen;
        if (std::string(c.shows) == TrackQuestion) {
            // Only the tracks that load are listed, each with its number.
            EXPECT_NE(screen.find(listed(0)), std::string::npos) << screen;
            EXPECT_NE(screen.find(listed(7)), std::string::npos) << screen;
            EXPECT_EQ(screen.find(listed(1)), std::string::npos) << screen;
            EXPECT_EQ(screen.find("Usage"), std::string::npos) << screen;
            // Only Enter closes the window, at once.
            EXPECT_EQ(screen.find(ClosePrompt), std::string::npos) << screen;
        }
        if (c.plays) {
            EXPECT_NE(screen.find(std::string("Playing: ") + rowForNumber(7).title),
                      std::string::npos)
                << screen;
            const ProgramRun linuxRun =
                runProgram(ZELVOR_PLAYER, {bundle, "7"},
                           {{"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF,
                             "ZELVOR_CAPTURE_FILE=" + directory + "/linux.raw"},
                            60});
            ASSERT_EQ(linuxRun.status, 0) << linuxRun.out;
            const CaptureDifference difference =
                compareCaptures(readFile(directory + "/linux.raw"), readFile(capture));
            EXPECT_TRUE(difference.equal || (difference.zerosInserted && difference.atEnd))
                << difference.text;
        } else {
            EXPECT_TRUE(readFile(capture).empty()) << "something played";
        }
    }
}

} // namespace
