// zelvor-play on a pseudo-terminal, as on a user's console, playing through
// a PCM that takes real time: the status line, the keys, what the device
// played in the end, and the terminal's settings on every way out. Every
// session has a watchdog: a player that does not end in time is killed and
// the test fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pty.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "tests/play/play_support.h"
#include "tests/support/pty_session.h"
#include "tests/support/suite_setup.h"
#include "tools/common/track_survey.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t Rate = 22050;

class PlayKeys : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        SetUpError = suiteSetUpError([] {
            Directory = makeTempDir();
            Bundle = makePlayBundle(Directory, {25.0, 6.0, 4.0});
        });
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(Directory); }
    void SetUp() override {
        ASSERT_EQ(SetUpError, "");
        capture = Directory + "/played.raw";
    }

    PtySession start(const std::vector<std::string>& arguments) {
        return startPaced(arguments, capture, false);
    }

    void press(PtySession& session, const std::string& keys) {
        ASSERT_EQ(write(session.master, keys.data(), keys.size()),
                  static_cast<ssize_t>(keys.size()));
    }

    int finish(PtySession& session, double seconds) { return finishSession(session, seconds); }

    void expectTerminalRestored(PtySession& session) {
        EXPECT_EQ(terminalSettingsLeftOff(session), "");
        closeTerminal(session);
    }

    Samples played() { return samplesFromBytes(readFile(capture)); }

    static std::string SetUpError;
    static std::string Directory;
    static PlayBundle Bundle;
    std::string capture;
};
std::string PlayKeys::SetUpError;
std::string PlayKeys::Directory;
PlayBundle PlayKeys::Bundle;

TEST_F(PlayKeys, StatusLineFollowsTheTimeHeardAndShowsAPause) {
    PtySession session = start({Bundle.path, "0", "1"});
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 0] Abbey (Cloister)   00:00 / 00:25", 5))
        << session.screen;
    ASSERT_TRUE(waitForStatus(session, "[ 0] Abbey (Cloister)   00:01 / 00:25", 3))
        << statusNow(session);
    press(session, " ");
    ASSERT_TRUE(waitForStatus(session, "00:01 / 00:25   [paused]", 2)) << statusNow(session);
    // Held: the time stands still where playing would have shown 00:02.
    EXPECT_FALSE(waitForStatus(session, "00:02 / 00:25", 1.2)) << statusNow(session);
    EXPECT_EQ(statusNow(session), "[ 0] Abbey (Cloister)   00:01 / 00:25   [paused]");
    press(session, "p");
    ASSERT_TRUE(waitForStatus(session, "00:02 / 00:25", 3)) << statusNow(session);
    EXPECT_EQ(statusNow(session).find("paused"), std::string::npos);
    press(session, "n");
    ASSERT_TRUE(waitForStatus(session, "[ 1] Abbey (Crypt)   00:00 / 00:06", 2))
        << statusNow(session);
    press(session, "q");
    const int status = finish(session, 5);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The line is ended when the player ends.
    EXPECT_TRUE(session.screen.ends_with("\r\n")) << session.screen;
    expectTerminalRestored(session);
}

TEST_F(PlayKeys, PauseAndSeeksLeaveTheExpectedPiecesInOrder) {
    PtySession session = start({Bundle.path, "0", "1"});
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "00:01 / 00:25", 5)) << session.screen;
    press(session, " ");
    ASSERT_TRUE(waitForStatus(session, "[paused]", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    press(session, " ");
    ASSERT_TRUE(waitForStatus(session, "00:02 / 00:25", 3)) << statusNow(session);
    // After each seek, the sound plays on until the time heard moves on.
    press(session, "\033[C"); // right: 10 s on
    ASSERT_TRUE(waitForStatus(session, "00:12 / 00:25", 2)) << statusNow(session);
    ASSERT_TRUE(waitForStatus(session, "00:13 / 00:25", 2)) << statusNow(session);
    press(session, "\033[D"); // left: 10 s back
    ASSERT_TRUE(waitForStatus(session, "00:03 / 00:25", 2)) << statusNow(session);
    ASSERT_TRUE(waitForStatus(session, "00:04 / 00:25", 2)) << statusNow(session);
    press(session, "\033[A"); // up: 60 s on, past the end: the next track
    ASSERT_TRUE(waitForStatus(session, "[ 1] Abbey (Crypt)   00:00 / 00:06", 2))
        << statusNow(session);
    ASSERT_TRUE(waitForStatus(session, "[ 1] Abbey (Crypt)   00:01 / 00:06", 2))
        << statusNow(session);
    press(session, "q");
    const int status = finish(session, 5);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expectTerminalRestored(session);

    // Track 0 from its start across the pause, with nothing lost or played
    // twice; from 10 s further on; from 10 s back again; then track 1 from
    // its start. Each seek lands within one block (2731 frames) of its
    // target, counted from where the sound was cut.
    const std::vector<Piece> pieces = piecesOf(played(), Bundle.tracks);
    ASSERT_EQ(pieces.size(), 4u) << describe(pieces);
    EXPECT_EQ(pieces[0].track, 0);
    EXPECT_EQ(pieces[0].from, 0u);
    EXPECT_GE(pieces[0].frames, static_cast<std::size_t>(2 * Rate)) << describe(pieces);
    EXPECT_EQ(pieces[1].track, 0);
    EXPECT_NEAR(static_cast<double>(pieces[1].from),
                static_cast<double>(pieces[0].from + pieces[0].frames + 10 * Rate), 2731)
        << describe(pieces);
    EXPECT_EQ(pieces[2].track, 0);
    EXPECT_NEAR(static_cast<double>(pieces[2].from),
                static_cast<double>(pieces[1].from + pieces[1].frames) - 10.0 * Rate, 2731)
        << describe(pieces);
    EXPECT_EQ(pieces[3].track, 1);
    EXPECT_EQ(pieces[3].from, 0u);
}

TEST_F(PlayKeys, PreviousRestartsWhenMoreThanThreeSecondsIn) {
    PtySession session = start({Bundle.path, "0", "1", "2"});
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 0]", 5)) << session.screen;
    press(session, ">");
    ASSERT_TRUE(waitForStatus(session, "[ 1] Abbey (Crypt)   00:00", 2)) << statusNow(session);
    // Within 3 s: the track before.
    press(session, "<");
    ASSERT_TRUE(waitForStatus(session, "[ 0] Abbey (Cloister)   00:00", 2)) << statusNow(session);
    // At the first track there is none before: its start again.
    press(session, "b");
    ASSERT_TRUE(waitForStatus(session, "[ 0] Abbey (Cloister)   00:00", 2));
    press(session, "\033[A"); // 60 s on, past the end: track 1
    ASSERT_TRUE(waitForStatus(session, "[ 1] Abbey (Crypt)   00:00", 2)) << statusNow(session);
    ASSERT_TRUE(waitForStatus(session, "[ 1] Abbey (Crypt)   00:04", 6)) << statusNow(session);
    // More than 3 s in: back to its own start.
    press(session, "b");
    ASSERT_TRUE(waitForStatus(session, "[ 1] Abbey (Crypt)   00:00", 2)) << statusNow(session);
    press(session, "\033");
    const int status = finish(session, 5);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expectTerminalRestored(session);
}

TEST_F(PlayKeys, RepeatStartsAgainAfterTheLastTrack) {
    PtySession session = start({"--repeat", Bundle.path, "2"});
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 2] Abbey (Bells)   00:03 / 00:04", 6)) << session.screen;
    ASSERT_TRUE(waitForStatus(session, "[ 2] Abbey (Bells)   00:00 / 00:04", 3))
        << statusNow(session);
    ASSERT_TRUE(waitForStatus(session, "[ 2] Abbey (Bells)   00:01 / 00:04", 2))
        << statusNow(session);
    press(session, "q");
    const int status = finish(session, 5);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expectTerminalRestored(session);
    const std::vector<Piece> pieces = piecesOf(played(), Bundle.tracks);
    ASSERT_EQ(pieces.size(), 2u) << describe(pieces);
    EXPECT_EQ(pieces[0].track, 2);
    EXPECT_EQ(pieces[0].from, 0u);
    EXPECT_EQ(pieces[0].frames * 2, Bundle.tracks[2].size());
    EXPECT_EQ(pieces[1].track, 2);
    EXPECT_EQ(pieces[1].from, 0u);
}

TEST_F(PlayKeys, ADeviceThatGoesAwayIsOpenedAgain) {
    // Gone after 1.5 s of sound; the second open after that succeeds.
    const std::size_t cut = 33075;
    setenv("ZELVOR_PACED_FAIL_AFTER", std::to_string(cut).c_str(), 1);
    setenv("ZELVOR_PACED_FAILED_OPENS", "1", 1);
    PtySession session = start({Bundle.path, "2"});
    unsetenv("ZELVOR_PACED_FAIL_AFTER");
    unsetenv("ZELVOR_PACED_FAILED_OPENS");
    ASSERT_GT(session.pid, 0);
    const int status = finish(session, 10);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << session.screen;
    expectTerminalRestored(session);
    // The track to its end, going on from about where the sound stopped:
    // at most a poll's worth of frames again, none skipped.
    const std::vector<Piece> pieces = piecesOf(played(), Bundle.tracks);
    ASSERT_EQ(pieces.size(), 2u) << describe(pieces);
    EXPECT_EQ(pieces[0].from, 0u);
    EXPECT_EQ(pieces[0].frames, cut);
    EXPECT_LE(pieces[1].from, cut);
    EXPECT_GE(pieces[1].from + 2205, cut) << describe(pieces);
    EXPECT_EQ((pieces[1].from + pieces[1].frames) * 2, Bundle.tracks[2].size());
}

TEST_F(PlayKeys, ADeviceThatStaysAwayEndsWithStatusOne) {
    setenv("ZELVOR_PACED_FAIL_AFTER", "22050", 1);
    setenv("ZELVOR_PACED_FAILED_OPENS", "-1", 1);
    PtySession session = start({Bundle.path, "0"});
    unsetenv("ZELVOR_PACED_FAIL_AFTER");
    unsetenv("ZELVOR_PACED_FAILED_OPENS");
    ASSERT_GT(session.pid, 0);
    const auto started = Clock::now();
    const int status = finish(session, 15);
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(session.screen.find("has gone and did not come back"), std::string::npos)
        << session.screen;
    EXPECT_GT(took, 9.0);
    expectTerminalRestored(session);
}

TEST_F(PlayKeys, EveryWayOutGivesTheTerminalBack) {
    // Ctrl-C ends by its signal, as a shell loop around the player needs.
    const struct {
        const char* name;
        std::string keys;
        int signal; // sent to the player
        int diesBy; // the signal it ends by; 0: exit status 0
    } cases[] = {
        {"q", "q", 0, 0},
        {"Escape", "\033", 0, 0},
        {"Ctrl-C", "\x03", 0, SIGINT},
        {"SIGINT", "", SIGINT, SIGINT},
        {"SIGTERM", "", SIGTERM, SIGTERM},
        {"SIGHUP", "", SIGHUP, SIGHUP},
        {"the end of the tracks", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session = start({Bundle.path, "2"});
        ASSERT_GT(session.pid, 0);
        ASSERT_TRUE(waitForStatus(session, "[ 2] Abbey (Bells)   00:00 / 00:04", 5))
            << session.screen;
        // Still playing, and the terminal is in the player's hands.
        termios settings{};
        ASSERT_EQ(tcgetattr(session.slave, &settings), 0);
        EXPECT_EQ(settings.c_lflag & (ECHO | ICANON), 0u);
        const auto pressed = Clock::now();
        if (!c.keys.empty()) {
            press(session, c.keys);
        }
        if (c.signal != 0) {
            kill(session.pid, c.signal);
        }
        const int status = finish(session, 8);
        const double took = std::chrono::duration<double>(Clock::now() - pressed).count();
        if (c.diesBy != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.diesBy) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        if (!c.keys.empty()) {
            EXPECT_LT(took, 1.0) << "the key was slow to end the player";
        }
        expectTerminalRestored(session);
    }
}

TEST_F(PlayKeys, SuspendedItGivesTheTerminalBackAndHoldsTheSound) {
    PtySession session = start({Bundle.path, "0"});
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "00:01 / 00:25", 5)) << session.screen;
    // What Ctrl-Z sends a job of an interactive shell.
    kill(session.pid, SIGTSTP);
    int status = 0;
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (waitpid(session.pid, &status, WNOHANG | WUNTRACED) == 0 && Clock::now() < until) {
        readScreen(session, 10);
    }
    ASSERT_TRUE(WIFSTOPPED(status)) << "not stopped";
    EXPECT_EQ(terminalSettingsLeftOff(session), "") << "while stopped";
    const std::string stoppedAt = statusNow(session);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    // Continued: the keys and the sound again, from where they were.
    kill(session.pid, SIGCONT);
    ASSERT_TRUE(waitForStatus(session, "/ 00:25", 2));
    // Continued, it takes the terminal back: wait for that, up to 2 s.
    termios settings{};
    const auto takenBackBy = Clock::now() + std::chrono::seconds(2);
    do {
        readScreen(session, 10);
        ASSERT_EQ(tcgetattr(session.slave, &settings), 0);
    } while ((settings.c_lflag & (ECHO | ICANON)) != 0 && Clock::now() < takenBackBy);
    EXPECT_EQ(settings.c_lflag & (ECHO | ICANON), 0u);
    press(session, "q");
    status = finish(session, 5);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expectTerminalRestored(session);
    // One piece: nothing lost or repeated across the stop, and the 2.5 s
    // stopped did not play.
    const std::vector<Piece> pieces = piecesOf(played(), Bundle.tracks);
    ASSERT_EQ(pieces.size(), 1u) << describe(pieces);
    EXPECT_EQ(pieces[0].from, 0u);
    EXPECT_LT(pieces[0].frames, static_cast<std::size_t>(3 * Rate)) << stoppedAt;
}

// Key to sound on the paced device: the pause is made before the status
// line says so and the first frames after a seek are written in the same
// pass of the loop, so the time from the key to the changed line bounds the
// time from the key to the sound. Printed for the record, each median of 9.
TEST_F(PlayKeys, KeyToSoundLatency) {
    PtySession session = start({Bundle.path, "0"});
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "00:01 / 00:25", 5)) << session.screen;
    std::vector<double> pauses;
    std::vector<double> seeks;
    for (int round = 0; round < 9; ++round) {
        auto pressed = Clock::now();
        press(session, " ");
        ASSERT_TRUE(waitForStatus(session, "[paused]", 2));
        pauses.push_back(std::chrono::duration<double>(Clock::now() - pressed).count());
        press(session, " ");
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (statusNow(session).find("[paused]") != std::string::npos && Clock::now() < until) {
            readScreen(session, 10);
        }
        ASSERT_EQ(statusNow(session).find("[paused]"), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        readScreen(session, 0);
        // Forward and back in turn, from wherever the sound is.
        const std::string before = statusNow(session);
        const std::size_t clock = before.find(" / 00:25");
        ASSERT_NE(clock, std::string::npos) << before;
        const int second = std::stoi(before.substr(clock - 2, 2));
        const bool forward = round % 2 == 0;
        const int landing = forward ? second + 10 : second - 10;
        pressed = Clock::now();
        press(session, forward ? "\033[C" : "\033[D");
        const auto seekUntil = pressed + std::chrono::seconds(2);
        const auto shows = [&](int at) {
            char text[32];
            std::snprintf(text, sizeof text, "00:%02d / 00:25", at);
            return statusNow(session).find(text) != std::string::npos;
        };
        while (!shows(landing) && !shows(landing + 1) && Clock::now() < seekUntil) {
            readScreen(session, 1);
        }
        ASSERT_TRUE(shows(landing) || shows(landing + 1)) << before << " -> " << statusNow(session);
        seeks.push_back(std::chrono::duration<double>(Clock::now() - pressed).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    press(session, "q");
    finish(session, 5);
    expectTerminalRestored(session);
    std::sort(pauses.begin(), pauses.end());
    std::sort(seeks.begin(), seeks.end());
    std::printf("key to pause: median %.2f ms, maximum %.2f ms\n", pauses[4] * 1000,
                pauses[8] * 1000);
    std::printf("key to seek:  median %.2f ms, maximum %.2f ms\n", seeks[4] * 1000,
                seeks[8] * 1000);
    EXPECT_LT(pauses[8], 0.25);
    EXPECT_LT(seeks[8], 0.25);
}

// At 40 columns every drawing of the status line fits in 39, so the
// terminal never wraps it; a wider terminal, told by SIGWINCH, shows it
// whole again.
TEST_F(PlayKeys, TheStatusLineFitsTheTerminalWidth) {
    winsize narrow{};
    narrow.ws_row = 24;
    narrow.ws_col = 40;
    PtySession session = startPaced({Bundle.path, "0"}, capture, false, &narrow);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 0] Abbey (Cloister)   00:01", 5)) << session.screen;
    press(session, " ");
    ASSERT_TRUE(waitForStatus(session, "[ 0] Abbey (Cloister)   00:0", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    readScreen(session, 10);
    // Every drawing: the text between a carriage return and its erase.
    std::size_t drawings = 0;
    for (std::size_t at = session.screen.find('\r'); at != std::string::npos;
         at = session.screen.find('\r', at + 1)) {
        const std::size_t erase = session.screen.find("\033[K", at);
        if (erase == std::string::npos) {
            continue;
        }
        const std::string line = session.screen.substr(at + 1, erase - at - 1);
        EXPECT_LE(line.size(), 39u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        drawings += line.empty() ? 0 : 1;
    }
    EXPECT_GT(drawings, 1u);

    winsize wide = narrow;
    wide.ws_col = 100;
    ASSERT_EQ(ioctl(session.master, TIOCSWINSZ, &wide), 0);
    EXPECT_TRUE(waitForStatus(session, "[ 0] Abbey (Cloister)   00:01 / 00:25   [paused]", 2))
        << statusNow(session);
    press(session, "q");
    EXPECT_EQ(finish(session, 5), 0);
    expectTerminalRestored(session);
}

// A terminal that narrows below the status line's width, and reflows its
// lines as most do, keeps no part of the old line: seen through tmux (a
// server of the test's own, in a temporary folder), whose screen is what a
// user would see.
TEST_F(PlayKeys, ANarrowedTerminalKeepsNoPartOfTheOldStatusLine) {
    const std::string folder = makeTempDir();
    const std::string socket = folder + "/tmux";
    const auto tmux = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-S", socket, "-f", "/dev/null"});
        return runProgram("/usr/bin/tmux", arguments, {{}, 10});
    };
    // A line above the status line, as a shell's prompt and command are.
    const std::string command =
        "echo above; env PULSE_SERVER=unix:/nonexistent ZELVOR_CAPTURE_FILE=" + capture +
        " XDG_STATE_HOME=" + stateHomeFor(capture) + " XDG_CACHE_HOME=" + cacheHomeFor(capture) +
        " " ZELVOR_PACED_PLAY " --gain off " + Bundle.path + " 0 2>/dev/null; touch " + folder +
        "/ended; sleep 10";
    ASSERT_EQ(tmux({"new-session", "-d", "-x", "100", "-y", "8", command}).status, 0);
    const auto screen = [&] { return tmux({"capture-pane", "-p"}).out; };
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (screen().find("00:01 / 00:25") == std::string::npos && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(screen().find("[ 0] Abbey (Cloister)   00:01 / 00:25"), std::string::npos)
        << screen();
    for (const int columns : {30, 12}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        ASSERT_EQ(tmux({"resize-window", "-x", std::to_string(columns)}).status, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // One row of the status line, its start, whatever the terminal
        // did with the line above.
        std::istringstream rows(screen());
        std::vector<std::string> shown;
        for (std::string row; std::getline(rows, row);) {
            if (!row.empty() && row != "above") {
                shown.push_back(row);
            }
        }
        ASSERT_EQ(shown.size(), 1u) << screen();
        // Its start, cut to the width less one column (the screen does not
        // keep the spaces at the end of a row).
        std::string start = std::string("[ 0] Abbey (Cloister)   00:0").substr(0, columns - 1);
        start.erase(start.find_last_not_of(' ') + 1);
        EXPECT_EQ(shown[0].substr(0, start.size()), start) << shown[0];
        EXPECT_LE(shown[0].size(), static_cast<std::size_t>(columns - 1)) << shown[0];
    }
    // Quit, and the player gone before its files are.
    tmux({"send-keys", "q"});
    const auto ended = Clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(folder + "/ended") && Clock::now() < ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "/ended")) << "the player did not quit";
    tmux({"kill-server"});
    std::filesystem::remove_all(folder);
}

// An arrow key whose bytes come apart, as over a slow link, is still the
// arrow: the player seeks and does not quit. A lone Escape still quits.
TEST_F(PlayKeys, AnArrowKeyArrivingInPiecesIsNotAnEscape) {
    PtySession session = start({Bundle.path, "0"});
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "00:01 / 00:25", 5)) << session.screen;
    const struct {
        std::vector<std::string> pieces;
        const char* lands;
    } cases[] = {
        {{"\033", "[C"}, "00:1"},    // right: 10 s on
        {{"\033[", "D"}, "00:0"},    // left: 10 s back
        {{"\033", "[", "A"}, "00:"}, // up: 60 s on, past the end of the only track: nothing
    };
    for (const auto& c : cases) {
        for (const std::string& piece : c.pieces) {
            press(session, piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        EXPECT_TRUE(waitForStatus(session, c.lands, 2)) << statusNow(session);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(session.pid, &status, WNOHANG), 0) << "the player ended";
    EXPECT_TRUE(waitForStatus(session, "[ 0] Abbey (Cloister)", 1)) << statusNow(session);
    press(session, "\033");
    EXPECT_EQ(finish(session, 3), 0);
    expectTerminalRestored(session);
}

// --shuffle --repeat: each round plays every track once, in a new order,
// and none begins with the track that ended the round before.
TEST_F(PlayKeys, ShuffleWithRepeatPlaysANewOrderEachRound) {
    std::vector<std::pair<std::int32_t, Bytes>> rows;
    for (std::int32_t number = 0; number < 6; ++number) {
        rows.push_back(
            {rowOfNumber(number), encodedPiece(static_cast<std::uint32_t>(number + 10), 0.3)});
    }
    const std::string bundle = Directory + "/short.bun";
    writeRows(bundle, rows);
    PtySession session = start({"--shuffle", "--repeat", bundle, "0", "1", "2", "3", "4", "5"});
    ASSERT_GT(session.pid, 0);
    // The tracks in the order the status line showed them.
    std::vector<int> heard;
    const auto until = Clock::now() + std::chrono::seconds(15);
    std::size_t seen = 0;
    while (heard.size() < 25 && Clock::now() < until) {
        readScreen(session, 20);
        for (std::size_t at = session.screen.find("\r[", seen); at != std::string::npos;
             at = session.screen.find("\r[", at + 1)) {
            const int number = std::stoi(session.screen.substr(at + 2, 2));
            if (heard.empty() || heard.back() != number) {
                heard.push_back(number);
            }
            seen = at + 1;
        }
    }
    press(session, "q");
    EXPECT_EQ(finish(session, 5), 0);
    expectTerminalRestored(session);
    ASSERT_GE(heard.size(), 24u);
    std::vector<std::vector<int>> rounds;
    for (std::size_t round = 0; round < 4; ++round) {
        rounds.emplace_back(heard.begin() + static_cast<std::ptrdiff_t>(round * 6),
                            heard.begin() + static_cast<std::ptrdiff_t>(round * 6 + 6));
        std::vector<int> sorted = rounds.back();
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5}))
            << "round " << round << ": " << testing::PrintToString(heard);
        if (round > 0) {
            EXPECT_NE(rounds[round].front(), rounds[round - 1].back()) << "round " << round;
        }
    }
    // Four rounds in one order: one chance in 600 cubed.
    EXPECT_FALSE(rounds[1] == rounds[0] && rounds[2] == rounds[0] && rounds[3] == rounds[0]);
}

// The position files of this run's state folder.
std::vector<std::string> positionFiles(const std::string& capture) {
    std::vector<std::string> files;
    std::error_code failure;
    for (const auto& entry :
         std::filesystem::directory_iterator(stateHomeFor(capture) + "/zelvor-play", failure)) {
        if (entry.path().extension() == ".position") {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

// Quit with q, SIGTERM or Ctrl-C in the middle of the second track;
// --resume goes on from the very frame where the sound stopped, in the same
// order (also a shuffled one): the track before it is the one played first.
TEST_F(PlayKeys, ResumeGoesOnFromTheFrameWhereItStopped) {
    const struct {
        const char* name;
        int signal; // 0: q
        bool shuffle;
    } cases[] = {
        {"q", 0, false},
        {"SIGTERM", SIGTERM, false},
        {"Ctrl-C", SIGINT, false},
        {"q, shuffled", 0, true},
    };
    const auto label = [](const PtySession& session) { return statusNow(session).substr(0, 7); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(stateHomeFor(capture));
        std::vector<std::string> arguments = {Bundle.path, "2", "1", "0"};
        if (c.shuffle) {
            arguments.insert(arguments.begin(), "--shuffle");
        }
        PtySession first = start(arguments);
        ASSERT_GT(first.pid, 0);
        ASSERT_TRUE(waitForStatus(first, "   00:00 / ", 5)) << first.screen;
        const std::string firstLabel = label(first);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        press(first, ">");
        const auto until = Clock::now() + std::chrono::seconds(3);
        while ((label(first) == firstLabel ||
                statusNow(first).find("   00:01 / ") == std::string::npos) &&
               Clock::now() < until) {
            readScreen(first, 10);
        }
        const std::string secondLabel = label(first);
        ASSERT_NE(secondLabel, firstLabel);
        std::this_thread::sleep_for(std::chrono::milliseconds(370));
        if (c.signal == 0) {
            press(first, "q");
        } else {
            kill(first.pid, c.signal);
        }
        finish(first, 5);
        expectTerminalRestored(first);
        const std::vector<Piece> before = piecesOf(played(), Bundle.tracks);
        ASSERT_EQ(before.size(), 2u) << describe(before);
        EXPECT_EQ(positionFiles(capture).size(), 1u);

        // Resumed, half a second of it, then back to the track before.
        PtySession second = start({"--resume", Bundle.path});
        ASSERT_GT(second.pid, 0);
        ASSERT_TRUE(waitForStatus(second, secondLabel, 5)) << second.screen;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        press(second, "b");
        ASSERT_TRUE(waitForStatus(second, firstLabel, 3)) << statusNow(second);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        press(second, "q");
        EXPECT_EQ(finish(second, 5), 0);
        EXPECT_EQ(second.screen.find("zelvor-play:"), std::string::npos) << second.screen;
        expectTerminalRestored(second);
        const std::vector<Piece> after = piecesOf(played(), Bundle.tracks);
        ASSERT_EQ(after.size(), 2u) << describe(after);
        EXPECT_EQ(after[0].track, before[1].track);
        EXPECT_EQ(after[0].from, before[1].from + before[1].frames)
            << describe(before) << " then " << describe(after);
        EXPECT_EQ(after[1].track, before[0].track);
        EXPECT_EQ(after[1].from, 0u);
    }
}

// A position file that cannot be trusted is passed over with one line,
// and playing begins at the start.
TEST_F(PlayKeys, ResumeIgnoresAPositionItCannotTrust) {
    const auto damage = [](const std::string& path) {
        Bytes bytes = readFile(path);
        bytes[bytes.size() / 2] ^= 0x20;
        writeFile(path, bytes);
    };
    const auto cut = [](const std::string& path) {
        const Bytes bytes = readFile(path);
        writeFile(path, Bytes(bytes.begin(), bytes.begin() + 40));
    };
    const auto folder = [](const std::string& path) {
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> spoil;
        const char* says;
    } cases[] = {
        {"a changed byte", damage, "is damaged"},
        {"cut short", cut, "is damaged"},
        {"unreadable", folder, "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(stateHomeFor(capture));
        PtySession first = start({Bundle.path, "1", "2"});
        ASSERT_GT(first.pid, 0);
        ASSERT_TRUE(waitForStatus(first, "[ 1] Abbey (Crypt)   00:01", 5)) << first.screen;
        press(first, "q");
        finish(first, 5);
        closeTerminal(first);
        const std::vector<std::string> files = positionFiles(capture);
        ASSERT_EQ(files.size(), 1u);
        c.spoil(files[0]);

        PtySession second = start({"--resume", Bundle.path});
        ASSERT_GT(second.pid, 0);
        ASSERT_TRUE(waitForStatus(second, "[ 0] Abbey (Cloister)   00:00", 5)) << second.screen;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        press(second, "q");
        finish(second, 5);
        closeTerminal(second);
        const std::size_t line = second.screen.find("zelvor-play: the saved position is ignored: ");
        EXPECT_NE(line, std::string::npos) << second.screen;
        EXPECT_NE(second.screen.find(c.says, line), std::string::npos) << second.screen;
        EXPECT_EQ(second.screen.find("is ignored", line + 45), std::string::npos) << second.screen;
        const std::vector<Piece> pieces = piecesOf(played(), Bundle.tracks);
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces[0].track, 0);
        EXPECT_EQ(pieces[0].from, 0u);
    }
}

// The position belongs to the bundle, not to its path: a bundle moved keeps
// it, another bundle put at the old path does not take it.
TEST_F(PlayKeys, ThePositionFollowsTheBundleNotItsPath) {
    std::filesystem::remove_all(stateHomeFor(capture));
    const std::string first = Directory + "/first.bun";
    const std::string moved = Directory + "/moved.bun";
    std::filesystem::copy_file(Bundle.path, first,
                               std::filesystem::copy_options::overwrite_existing);
    PtySession run = start({first, "1", "2"});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(waitForStatus(run, "[ 1] Abbey (Crypt)   00:01", 5)) << run.screen;
    press(run, "q");
    finish(run, 5);
    closeTerminal(run);
    std::filesystem::rename(first, moved);

    // Another bundle where the first was: the start, without a word.
    writeRows(first, {{0, encodedPiece(7, 1.0)}, {1, encodedPiece(8, 1.0)}});
    PtySession other = start({"--resume", first});
    ASSERT_GT(other.pid, 0);
    ASSERT_TRUE(waitForStatus(other, "[ 0]", 5)) << other.screen;
    press(other, "q");
    finish(other, 5);
    closeTerminal(other);
    EXPECT_EQ(other.screen.find("zelvor-play:"), std::string::npos) << other.screen;

    PtySession again = start({"--resume", moved});
    ASSERT_GT(again.pid, 0);
    EXPECT_TRUE(waitForStatus(again, "[ 1] Abbey (Crypt)   00:01", 5)) << again.screen;
    press(again, "q");
    finish(again, 5);
    closeTerminal(again);
}

// A CD's folder (its mount point, the current folder) is no bundle: the
// position is kept under the identity of the bundle inside it, so that
// --resume on one disc never takes another's queue, and the same bundle
// reached through a copy of its folder or its own file goes on from it.
TEST_F(PlayKeys, ThePositionOfOneDiscIsNotAnothers) {
    namespace fs = std::filesystem;
    fs::remove_all(stateHomeFor(capture));
    const std::string discA = Directory + "/disc-a";
    const std::string discB = Directory + "/disc-b";
    const std::string copyA = Directory + "/copy-of-a";
    for (const std::string& folder : {discA, discB, copyA}) {
        fs::remove_all(folder);
    }
    fs::create_directories(discA + "/zelvor");
    fs::create_directories(discB + "/zelvor");
    fs::copy_file(Bundle.path, discA + "/zelvor/zelvormusic.bun");
    writeRows(discB + "/zelvor/zelvormusic.bun",
              {{0, encodedPiece(7, 1.0)}, {1, encodedPiece(8, 1.0)}});
    fs::copy(discA, copyA, fs::copy_options::recursive);

    PtySession run = start({discA, "1", "2"});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(waitForStatus(run, "[ 1] Abbey (Crypt)   00:01", 5)) << run.screen;
    press(run, "q");
    finish(run, 5);
    closeTerminal(run);
    ASSERT_EQ(positionFiles(capture).size(), 1u);

    // The other disc: the start, without a word, and a position of its own.
    PtySession other = start({"--resume", discB});
    ASSERT_GT(other.pid, 0);
    ASSERT_TRUE(waitForStatus(other, "[ 0]", 5)) << other.screen;
    press(other, "q");
    finish(other, 5);
    closeTerminal(other);
    EXPECT_EQ(other.screen.find("zelvor-play:"), std::string::npos) << other.screen;
    EXPECT_EQ(positionFiles(capture).size(), 2u);

    for (const std::string& place : {copyA, Bundle.path}) {
        SCOPED_TRACE(place);
        PtySession again = start({"--resume", place});
        ASSERT_GT(again.pid, 0);
        EXPECT_TRUE(waitForStatus(again, "[ 1] Abbey (Crypt)   00:0", 5)) << again.screen;
        press(again, "q");
        finish(again, 5);
        closeTerminal(again);
        EXPECT_EQ(again.screen.find("zelvor-play:"), std::string::npos) << again.screen;
    }
    EXPECT_EQ(positionFiles(capture).size(), 2u);
}

} // namespace
