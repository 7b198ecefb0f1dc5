/*
 * Runs the Linux player and the Windows player under Wine with the same arguments, each playing
 * through the tests' ALSA configuration into its own capture file, and compares the two captures
 * byte for byte. The comparison tells a single run of extra zero frames in the Windows capture
 * apart from any other difference. runBoth runs Linux once and Windows up to twice, and runWindows
 * itself runs Wine once more when Wine was ended by a signal. Every Wine run here calls startWine
 * first and takes its environment from wineEnvironment. The same file also starts a child on a
 * pseudo-terminal and an Xvfb display for the console tests.
 */
#include "tests/windows/wine_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include "zelvor_version.h"

namespace {

// The number of bytes in one captured frame. compareCaptures measures differences and zero runs in
// frames, and a capture whose size is not a multiple of this is never read as having inserted
// zeros.
constexpr std::size_t FrameBytes = 4;
// The largest run of trailing inserted zero frames, less one, that runBoth still accepts as
// matching.
constexpr std::size_t BatchFrames = 4096;
constexpr double RunSeconds = 120;

bool executable(const char* path) {
    return access(path, X_OK) == 0;
}

// Checks frames from through from + count - 1. compareCaptures keeps this range inside the Windows
// capture: that capture's size is the Linux size plus count frames, and from is at most the Linux
// size in frames.
bool zeroFrames(const Bytes& bytes, std::size_t from, std::size_t count) {
    for (std::size_t i = from * FrameBytes; i < (from + count) * FrameBytes; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

ProgramRun runLinux(const std::vector<std::string>& arguments, const std::string& capture) {
    std::remove(capture.c_str());
    return runProgram(
        ZELVOR_PLAYER, arguments,
        {{"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF, "ZELVOR_CAPTURE_FILE=" + capture}, RunSeconds});
}

ProgramRun runWindows(const std::vector<std::string>& arguments, const std::string& capture,
                      const std::vector<std::string>& settings) {
    std::vector<std::string> wineArguments{ZELVOR_WINDOWS_PLAYER};
    wineArguments.insert(wineArguments.end(), arguments.begin(), arguments.end());
    ProgramRun run;
    // A program that fails under Wine still exits with a status; Wine's own
    // loader killed by a signal (seldom, on a loaded machine) is Wine's
    // trouble, and the run is made once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The capture is removed on each attempt, so a second run's capture does not follow the
        // first one's.
        std::remove(capture.c_str());
        startWine();
        std::vector<std::string> environment = wineEnvironment(capture);
        environment.insert(environment.end(), settings.begin(), settings.end());
        run = runProgram(ZELVOR_WINE, wineArguments, {environment, RunSeconds});
        // A timed-out run is kept even when its status is -1. Only a run with status -1 that did
        // not time out is tried again, and only once.
        if (run.status != -1 || run.timedOut) {
            break;
        }
        std::printf("Wine ended by a signal%s\n", attempt == 0 ? "; running it again" : " again");
    }
    return run;
}

} // namespace

// FloodEntries copies of the same entry follow the header with nothing after them, so the reader
// meets the end of the file inside the table.
Bytes floodedTable() {
    Bytes track = trackHeader(0xFFFFFFFF);
    const Bytes entry = tableEntry(0x10, 100, 7);
    for (int i = 0; i < FloodEntries; ++i) {
        track.insert(track.end(), entry.begin(), entry.end());
    }
    return track;
}

// Checked in order, and the first thing missing gives the message: the player, then Wine, then the
// prefix's marker file.
std::string windowsRunMissing() {
    if (!executable(ZELVOR_WINDOWS_PLAYER)) {
        return std::string(ZELVOR_WINDOWS_PLAYER) +
               " is missing: build it with `cmake --preset windows && cmake --build --preset "
               "windows` (scripts/test does)";
    }
    if (!executable(ZELVOR_WINE)) {
        return "Wine is missing (" ZELVOR_WINE "): scripts/install-deps windows installs it";
    }
    if (access(ZELVOR_WINE_PREFIX "/.zelvor-ready", F_OK) != 0) {
        return "the Wine prefix " ZELVOR_WINE_PREFIX " is not made: the test wine_prefix_make "
               "makes it (ctest runs it first)";
    }
    return {};
}

void startWine() {
    runProgram(ZELVOR_WINE_PREFIX_SCRIPT, {"start", ZELVOR_WINE_PREFIX});
}

// The server is stopped first, because the setting only reaches a server that starts afresh.
void restartWine(const std::string& setting) {
    stopWine();
    runProgram(ZELVOR_WINE_PREFIX_SCRIPT, {"start", ZELVOR_WINE_PREFIX}, {{setting}, 60});
}

void stopWine() {
    runProgram(ZELVOR_WINE_PREFIX_SCRIPT, {"stop", ZELVOR_WINE_PREFIX}, {{}, 60});
}

// WINEDEBUG=-all turns off Wine's debug messages, and the empty override disables mscoree and
// mshtml.
std::vector<std::string> wineEnvironment(const std::string& capturePath) {
    return {"WINEPREFIX=" ZELVOR_WINE_PREFIX, "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=", "ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF,
            "ZELVOR_CAPTURE_FILE=" + capturePath};
}

std::string creditLine(const std::string& system) {
    return "ZelvorTrack " ZELVOR_VERSION " for " + system + ", by its developers";
}

// A CR is dropped only when an LF follows it, so a lone CR stays: "a\r\nb\r" becomes "a\nb\r".
// Only the first credit line is replaced.
std::string asLinuxOutput(const std::string& windowsOut) {
    std::string out;
    out.reserve(windowsOut.size());
    for (std::size_t i = 0; i < windowsOut.size(); ++i) {
        if (windowsOut[i] != '\r' || i + 1 >= windowsOut.size() || windowsOut[i + 1] != '\n') {
            out += windowsOut[i];
        }
    }
    const std::string windowsCredit = creditLine("Windows");
    if (const std::size_t at = out.find(windowsCredit); at != std::string::npos) {
        out.replace(at, windowsCredit.size(), creditLine("Linux"));
    }
    return out;
}

CaptureDifference compareCaptures(const Bytes& linuxCapture, const Bytes& windowsCapture) {
    CaptureDifference difference;
    if (linuxCapture == windowsCapture) {
        difference.equal = true;
        return difference;
    }
    std::ostringstream text;
    text << "Linux captured " << linuxCapture.size() << " bytes, Windows " << windowsCapture.size();
    // first is the first differing byte, or the shorter size when one capture is a prefix of the
    // other; it is then rounded down to a whole frame.
    std::size_t first = 0;
    while (first < linuxCapture.size() && first < windowsCapture.size() &&
           linuxCapture[first] == windowsCapture[first]) {
        ++first;
    }
    const std::size_t frame = first / FrameBytes;
    text << "; they differ from frame " << frame;
    const bool wholeFrames =
        linuxCapture.size() % FrameBytes == 0 && windowsCapture.size() % FrameBytes == 0;
    // Worked case: Linux has 8 bytes, and Windows has the same 8 bytes plus 8 zero bytes. Then
    // first = 8, frame = 2, extra = 2 and after = 16. Frames 2 and 3 are zero, the remaining range
    // to compare is empty, and atEnd holds because 2 * 4 = 8.
    if (wholeFrames && windowsCapture.size() > linuxCapture.size()) {
        const std::size_t extra = (windowsCapture.size() - linuxCapture.size()) / FrameBytes;
        const auto after = static_cast<std::ptrdiff_t>((frame + extra) * FrameBytes);
        if (zeroFrames(windowsCapture, frame, extra) &&
            std::equal(windowsCapture.begin() + after, windowsCapture.end(),
                       linuxCapture.begin() + static_cast<std::ptrdiff_t>(frame * FrameBytes))) {
            difference.zerosInserted = true;
            difference.atFrame = frame;
            difference.frames = extra;
            difference.atEnd = frame * FrameBytes == linuxCapture.size();
            text << ", where Windows has " << extra << " zero frames in addition";
        }
    }
    difference.text = text.str();
    return difference;
}

BothRuns runBoth(const std::vector<std::string>& arguments, const std::string& captureFolder,
                 const std::vector<std::string>& windowsSettings) {
    BothRuns runs;
    const std::string linuxCapture = captureFolder + "/linux.raw";
    const std::string windowsCapture = captureFolder + "/windows.raw";
    runs.linuxRun = runLinux(arguments, linuxCapture);
    runs.linuxCapture = readFile(linuxCapture);
    // Windows is run again only when its capture differed by inserted zeros, and the later capture
    // is the one kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        runs.windowsRun = runWindows(arguments, windowsCapture, windowsSettings);
        runs.windowsCapture = readFile(windowsCapture);
        runs.difference = compareCaptures(runs.linuxCapture, runs.windowsCapture);
        if (!runs.difference.zerosInserted) {
            break;
        }
        const std::string inserted = "Wine inserted " + std::to_string(runs.difference.frames) +
                                     " zero frames at frame " +
                                     std::to_string(runs.difference.atFrame) +
                                     (runs.difference.atEnd ? ", after the last" : "");
        runs.note += (attempt == 0 ? "" : "; again: ") + inserted;
        std::printf("%s\n", inserted.c_str());
        if (attempt > 0) {
            break;
        }
    }
    // A second attempt equal to Linux matches outright. Otherwise the kept attempt must still
    // differ only by zeros after the last Linux frame, and by fewer than BatchFrames of them.
    runs.samplesMatch =
        runs.difference.equal || (!runs.note.empty() && runs.difference.zerosInserted &&
                                  runs.difference.atEnd && runs.difference.frames < BatchFrames);
    return runs;
}

pid_t startOnTerminal(int master, int slave, const std::string& program,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const std::string& folder) {
    // Everything the child needs is made before the fork.
    std::vector<const char*> argv{ZELVOR_WINE, program.c_str()};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    // In the child the master is closed, and login_tty makes the terminal the controlling one and
    // standard input, output and error. login_tty closes the descriptor it is given, which is why
    // it gets a duplicate.
    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        login_tty(dup(slave));
        for (const std::string& setting : environment) {
            putenv(const_cast<char*>(setting.c_str()));
        }
        // A failed chdir or execv ends the child with status 127. The parent returns fork's
        // result, which is -1 when the fork failed.
        if (folder.empty() || chdir(folder.c_str()) == 0) {
            execv(ZELVOR_WINE, const_cast<char* const*>(argv.data()));
        }
        _exit(127);
    }
    return pid;
}

VirtualDisplay::VirtualDisplay() {
    int numberPipe[2];
    if (pipe(numberPipe) != 0) {
        return;
    }
    pid = fork();
    if (pid == 0) {
        close(numberPipe[0]);
        // With -displayfd, Xvfb picks a free display number and writes it to this descriptor,
        // which stays open across execlp.
        const std::string fd = std::to_string(numberPipe[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its write end so that read returns 0 if Xvfb ends without writing. For
    // "99\n", name becomes ":99".
    close(numberPipe[1]);
    // Xvfb writes the number once it listens; a signal may cut a read short.
    std::string text;
    char byte = 0;
    for (;;) {
        const ssize_t got = read(numberPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || byte == '\n') {
            break;
        }
        text += byte;
    }
    close(numberPipe[0]);
    if (!text.empty()) {
        name = ":" + text;
    }
}

VirtualDisplay::~VirtualDisplay() {
    // pid stays -1 when pipe or fork failed, and then nothing is signalled.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}
