/*
 * Shared helpers for the tool fault tests: they start the built tools as child processes with a
 * chosen standard output, a standard error file and chosen ignored signals, wait for them against
 * a deadline, and watch a folder for their ".part" temporary files. They also make test content:
 * encoded synth pieces cached by seed and length, raw tracks of patterned blocks, and bundles
 * written fresh with the given tracks. Data is read back in two ways. storedTrack reads raw bytes
 * at a row's stream offset. decodedTrack decodes through the shared TestBundle and TestReader,
 * opening and closing the bundle on each call. interruptRun builds on these to signal a run at a
 * chosen or a random moment.
 */
#include "tests/tool_faults/tool_fault_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "encoder/bundle_write.h"
#include "encoder/synth.h"
#include "encoder/track_encode.h"
#include "stream/stream_reader.h"
#include "tests/support/test_reader.h"
#include "tests/support/test_survey.h"
#include "tools/common/track_survey.h"

using Clock = std::chrono::steady_clock;

pid_t startTool(const std::string& program, const std::vector<std::string>& arguments, int outFd,
                const std::string& errPath, const std::vector<int>& ignored) {
    // store owns the argument strings, and argv points into it; both stay alive in the child until
    // execv copies them.
    std::vector<std::string> store{program};
    store.insert(store.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    // Only what is safe between fork and exec from here.
    const int in = open("/dev/null", O_RDONLY);
    // The error file is truncated on each start, so fileText(errPath) shows only this run's
    // output.
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(outFd, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
        // 126 for a failed redirection and 127 for a failed exec set these setup failures apart
        // from the tools' own statuses 0 and 1.
        _exit(126);
    }
    // Ignored dispositions survive exec, so any that the test process inherited are reset first;
    // then only the requested signals are ignored.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        signal(signalNumber, SIG_DFL);
    }
    for (const int signalNumber : ignored) {
        signal(signalNumber, SIG_IGN);
    }
    // SIGQUIT would dump core: not here.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The signal mask is inherited over exec too, so it is cleared to let the tool receive the
    // test's signals.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Polls every 0.5 ms. At the deadline it kills the child with SIGKILL, reaps it, records a test
// failure and returns -1 instead of a wait status.
int finishTool(pid_t child, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "still running after " << seconds << " s: killed";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return status;
}

// Returns true as soon as any name in folder ends in ".part". It returns false once the child has
// exited, waitid fails or the deadline passes. WNOWAIT leaves the exited child unreaped, so
// finishTool can still collect its status.
bool awaitTemporary(const std::string& folder, pid_t child, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        for (const std::string& name : folderNames(folder)) {
            if (name.ends_with(".part")) {
                return true;
            }
        }
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid != 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

pid_t startCaughtWithTemporary(const std::function<pid_t()>& start, const std::string& folder,
                               int attempts) {
    // An attempt that never showed a temporary file is reaped before the next start, so no child
    // is left behind.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const pid_t child = start();
        if (awaitTemporary(folder, child, 10)) {
            return child;
        }
        finishTool(child, 30);
    }
    return -1;
}

// The error_code overload gives an empty list for a missing folder instead of throwing. The names
// are sorted so that they compare equal to sorted expected lists.
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileText(const std::string& path) {
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A missing file gives an empty vector, and a short read gives a shorter one, so comparisons with
// the expected bytes fail instead of raising an error.
Bytes fileRange(const std::string& path, std::int64_t at, std::size_t size) {
    Bytes bytes(size);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const ssize_t got = pread(fd, bytes.data(), size, at);
    close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// The child exits at once and is reaped before its pid is returned.
pid_t goneProcess() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// The static map keys each piece by seed and length, and an empty entry means it has not been
// encoded yet. std::map nodes never move, so the returned reference stays valid across later
// calls. A failed encode throws.
const Bytes& pieceBytes(std::uint32_t seed, double seconds) {
    static std::map<std::pair<std::uint32_t, double>, Bytes> made;
    Bytes& bytes = made[{seed, seconds}];
    if (bytes.empty()) {
        EncodedTrack track{};
        std::string error;
        const std::vector<StereoValue> frames = synthesisePiece(seed, seconds, false);
        const std::int32_t leadIn = exactLeadIn(static_cast<std::int64_t>(frames.size()));
        if (!encodeTrack(frames, leadIn, track, error, TrackEnd::LastSample)) {
            throw std::runtime_error(error);
        }
        bytes = track.bytes;
    }
    return bytes;
}

// Samples are interleaved left then right, each widened, in the same layout decodedTrack gives.
Samples pieceSamples(std::uint32_t seed, double seconds) {
    Samples samples;
    for (const StereoValue v : synthesisePiece(seed, seconds, false)) {
        samples.push_back(widenValue(v.left));
        samples.push_back(widenValue(v.right));
    }
    return samples;
}

// count must be at least 1, because blocks[0] is replaced. Every block holds 8192 patterned bytes;
// the first uses seed 4 with the tag at 0, and the rest share seed 3.
Bytes rawTrack(std::int32_t count) {
    std::vector<TestBlock> blocks(static_cast<std::size_t>(count),
                                  TestBlock{patterned(8192, 3), 0});
    Bytes first = patterned(8192, 4);
    putTag(first, 0);
    blocks[0].stored = first;
    Bytes bytes;
    placeTrack(bytes, 0, blocks);
    return bytes;
}

void writeTracks(const std::string& path,
                 const std::vector<std::pair<std::int32_t, Bytes>>& tracks) {
    std::vector<TrackUpdate> updates;
    for (const auto& [number, bytes] : tracks) {
        // A track number is turned into its row index by pointer difference from the start of
        // TrackCatalogue.
        const std::int32_t row =
            static_cast<std::int32_t>(&rowForNumber(number) - TrackCatalogue.data());
        updates.push_back({row, bytes});
    }
    std::string error;
    if (!writeBundle(path, updates, BundleMode::Fresh, error)) {
        throw std::runtime_error(error);
    }
}

// Reads size bytes at the stream offset the catalogue gives the track's row.
Bytes storedTrack(const std::string& path, std::int32_t number, std::size_t size) {
    return fileRange(path, rowForNumber(number).streamOffset, size);
}

// Decodes batch by batch until a batch comes back shorter than SampleBatchSize. A row that is not
// Ready gives an empty result, which the tests use to show a track is absent. The shared bundle is
// closed before returning.
Samples decodedTrack(const std::string& path, std::int32_t number) {
    Samples samples;
    std::string error;
    if (!openBundle(TestBundle, path, error)) {
        ADD_FAILURE() << error;
        return samples;
    }
    if (openRow(TestReader, TestBundle, rowOfNumber(number)).state == RowState::Ready) {
        while (true) {
            const std::int32_t count = fillBatch(TestReader);
            samples.insert(samples.end(), TestReader.SampleBuffer.begin(),
                           TestReader.SampleBuffer.begin() + count);
            if (count < SampleBatchSize) {
                break;
            }
        }
    }
    closeBundle(TestBundle);
    return samples;
}

int interruptRun(pid_t child, int signalNumber, std::uint32_t round, double span,
                 const std::string& folder, std::uint32_t& randomState, int& caught, int& ended) {
    // Rounds divisible by 4 wait for the temporary file and count a sighting in caught; the others
    // sleep a uniform random time in [0, span) from a generator seeded with randomState, which is
    // then incremented.
    if (round % 4 == 0) {
        caught += awaitTemporary(folder, child, 10) ? 1 : 0;
    } else {
        std::mt19937 random(randomState++);
        std::this_thread::sleep_for(std::chrono::duration<double>(
            std::uniform_real_distribution<double>(0.0, span)(random)));
    }
    kill(child, signalNumber);
    const int status = finishTool(child, 30);
    // ended counts runs that the signal really ended, and the terminating signal must be the one
    // that was sent.
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        ++ended;
    }
    return status;
}
