// The one way the tools write a file completely and commit it
// (writeFileCompletely and the calls it is made of), under the faults it is
// there for: a write cut short half-way, a rename refused, a signal in the
// middle of a write. And the one lookup of the user's XDG folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/file_commit.h"
#include "tests/support/run_program.h"
#include "tests/tool_faults/tool_fault_support.h"
#include "tools/common/user_folders.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string patterned(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>(seed + static_cast<char>(i % 251));
    }
    return text;
}

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class FileCommit : public testing::Test {
  protected:
    void SetUp() override {
        folder = makeTempDir();
        target = folder + "/target";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void writeOld() {
        std::string error;
        ASSERT_TRUE(writeFileCompletely(target, "old contents\n", 0644, error)) << error;
    }

    std::string folder;
    std::string target;
};

TEST_F(FileCommit, ASuccessReplacesTheTargetWithANewWholeFile) {
    std::string error;
    ASSERT_TRUE(writeFileCompletely(target, "first\n", 0600, error)) << error;
    EXPECT_EQ(fileText(target), "first\n");
    struct stat status {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const ino_t before = inodeOf(target);

    const std::string text = patterned(3 << 20, 'a');
    ASSERT_TRUE(writeFileCompletely(target, text, 0600, error)) << error;
    EXPECT_TRUE(fileText(target) == text);
    // Renamed into place, not written over the old file where it stands.
    EXPECT_NE(inodeOf(target), before);
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"target"});

    ASSERT_TRUE(writeFileCompletely(target, "", 0600, error)) << error;
    EXPECT_EQ(fileText(target), "");
}

// A reader at any moment finds the old file or the new one, whole.
TEST_F(FileCommit, AReaderSeesTheOldFileOrTheNewNeverPartOfOne) {
    const std::string one = patterned(1 << 18, 'a');
    const std::string two = patterned(1 << 18, 'b');
    std::string error;
    ASSERT_TRUE(writeFileCompletely(target, one, 0644, error)) << error;
    std::atomic<bool> done{false};
    int reads = 0;
    int torn = 0;
    std::thread reader([&] {
        while (!done) {
            const std::string seen = fileText(target);
            ++reads;
            if (seen != one && seen != two) {
                ++torn;
            }
        }
    });
    for (int round = 0; round < 60; ++round) {
        EXPECT_TRUE(writeFileCompletely(target, round % 2 == 0 ? two : one, 0644, error)) << error;
    }
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"target"});
}

// RLIMIT_FSIZE as a full disk that root cannot write past: the limit is
// the calling process's own, and SIGXFSZ ignored turns it into EFBIG.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &previous);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &previous, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved{};
    struct sigaction previous {};
};

TEST_F(FileCommit, AWriteThatFailsHalfWayLeavesTheOldTargetAndNoTemporary) {
    writeOld();
    const std::string text = patterned(1 << 20, 'n');
    std::string error;
    bool written = true;
    std::size_t partial = 0;
    int partialError = 0;
    {
        const FileSizeLimit limit(65536);
        // The write itself stops half-way and says why.
        const int fd = open((folder + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        partial = writeFully(fd, text.data(), text.size());
        partialError = errno;
        close(fd);
        written = writeFileCompletely(target, text, 0644, error);
    }
    std::filesystem::remove(folder + "/probe");
    EXPECT_EQ(partial, 65536u);
    EXPECT_EQ(partialError, EFBIG);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("cannot write " + target + ": "), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    EXPECT_EQ(fileText(target), "old contents\n");
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"target"});
}

TEST_F(FileCommit, ARenameRefusedLeavesTheTargetAndNoTemporary) {
    // A folder that is not empty takes no file's name.
    std::filesystem::create_directories(target + "/inside");
    std::string error;
    EXPECT_FALSE(writeFileCompletely(target, "new\n", 0644, error));
    EXPECT_NE(error.find("cannot rename "), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(target + "/inside"));
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"target"});
}

TEST_F(FileCommit, NoFolderToWriteInLeavesNothing) {
    writeOld();
    std::string error;
    // Its parent is a file.
    EXPECT_FALSE(writeFileCompletely(target + "/file", "new\n", 0644, error));
    EXPECT_NE(error.find("cannot create a file in " + target + ": " + std::strerror(ENOTDIR)),
              std::string::npos)
        << error;
    EXPECT_EQ(fileText(target), "old contents\n");
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"target"});
}

TEST_F(FileCommit, AbandonedTemporaryIsRemovedAndTheTargetKept) {
    writeOld();
    std::string temporary;
    const int fd = createTemporary(folder, "target", 0644, temporary);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writeFully(fd, "half", 4), 4u);
    abandonTemporary(fd, temporary);
    EXPECT_EQ(fileText(target), "old contents\n");
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"target"});
}

TEST_F(FileCommit, WritingAtAnOffsetLeavesThePositionAlone) {
    const int fd = open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string text = patterned(1 << 20, 'c');
    EXPECT_EQ(writeFullyAt(fd, text.data(), text.size(), 4096), text.size());
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    close(fd);
    EXPECT_TRUE(fileText(target) == std::string(4096, '\0') + text);
}

// Every place for a temporary file can be held at once; one more is refused
// until one is given back.
TEST_F(FileCommit, TemporariesBeyondTheirPlacesAreRefusedUntilOneIsGivenBack) {
    std::vector<std::pair<int, std::string>> held;
    for (int i = 0; i < MostPendingTemporaries; ++i) {
        std::string temporary;
        const int fd = createTemporary(folder, "t" + std::to_string(i), 0644, temporary);
        ASSERT_GE(fd, 0) << i << ": " << std::strerror(errno);
        held.emplace_back(fd, temporary);
    }
    std::string refused;
    errno = 0;
    EXPECT_EQ(createTemporary(folder, "more", 0644, refused), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_EQ(folderNames(folder).size(), static_cast<std::size_t>(MostPendingTemporaries));
    abandonTemporary(held.back().first, held.back().second);
    held.pop_back();
    std::string again;
    const int fd = createTemporary(folder, "more", 0644, again);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string error;
    ASSERT_TRUE(commitTemporary(fd, again, folder + "/more", error)) << error;
    for (const auto& [heldFd, temporary] : held) {
        abandonTemporary(heldFd, temporary);
    }
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"more"});
}

// A termination signal removes every temporary file being written, whichever
// thread writes it, also while threads create, commit and give up others
// as fast as they can; files committed before stay whole.
TEST_F(FileCommit, ASignalRemovesTheTemporariesOfEveryThread) {
    constexpr int Threads = 4;
    constexpr int HeldEach = 12;
    std::uint32_t seed = 7;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            catchTerminationSignals();
            std::vector<std::thread> threads;
            std::atomic<int> holding{0};
            for (int t = 0; t < Threads; ++t) {
                threads.emplace_back([&, t] {
                    const std::string own = "w" + std::to_string(t);
                    std::string error;
                    static_cast<void>(
                        writeFileCompletely(folder + "/" + own + ".whole", "whole\n", 0644, error));
                    // Held to the end, written to now and then.
                    std::vector<int> fds;
                    for (int i = 0; i < HeldEach; ++i) {
                        std::string temporary;
                        fds.push_back(createTemporary(folder, own + "-" + std::to_string(i), 0644,
                                                      temporary));
                    }
                    holding.fetch_add(1);
                    for (long i = 0;; ++i) {
                        static_cast<void>(
                            writeFully(fds[static_cast<std::size_t>(i % HeldEach)], "x", 1));
                        std::string temporary;
                        const int fd = createTemporary(folder, own + "-churn", 0644, temporary);
                        if (i % 2 == 0) {
                            abandonTemporary(fd, temporary);
                        } else {
                            static_cast<void>(commitTemporary(
                                fd, temporary, folder + "/" + own + "-churn", error));
                        }
                    }
                });
            }
            while (holding.load() < Threads) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            static_cast<void>(write(ready[1], "r", 1));
            for (std::thread& thread : threads) {
                thread.join();
            }
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        const std::vector<std::string> writing = folderNames(folder);
        const auto parts = std::count_if(writing.begin(), writing.end(),
                                         [](const std::string& n) { return n.ends_with(".part"); });
        EXPECT_GE(parts, Threads * HeldEach);
        seed = seed * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds(seed % 20000));
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        for (const std::string& name : folderNames(folder)) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(name.ends_with(".part"));
            EXPECT_TRUE(name.ends_with(".whole") || name.ends_with("-churn"));
        }
    }
}

volatile std::sig_atomic_t Interruptions = 0;

void countInterruption(int) {
    Interruptions = Interruptions + 1;
}

// A signal whose handler is installed without SA_RESTART makes a write that
// waits fail with EINTR; the writing goes on after it.
TEST(FileWrites, ASignalInTheMiddleOfAWriteDoesNotEndIt) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The pipe full, so that the next write waits for the reader.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'f');
    std::size_t filled = 0;
    for (std::size_t size : {chunk.size(), std::size_t{1}}) {
        ssize_t put = 0;
        while ((put = write(ends[1], chunk.data(), size)) > 0) {
            filled += static_cast<std::size_t>(put);
        }
    }
    fcntl(ends[1], F_SETFL, 0);
    struct sigaction action {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    const pthread_t writer = pthread_self();

    // The setting does interrupt a plain write: EINTR, nothing written.
    {
        std::atomic<bool> returned{false};
        std::thread interrupter([&] {
            while (!returned) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                pthread_kill(writer, SIGUSR1);
            }
        });
        errno = 0;
        const ssize_t put = write(ends[1], chunk.data(), chunk.size());
        const int failure = errno;
        returned = true;
        interrupter.join();
        EXPECT_EQ(put, -1);
        EXPECT_EQ(failure, EINTR);
    }

    // writeFully through signals while it waits, then while the reader
    // empties the pipe.
    const std::string payload = patterned(1 << 19, 'p');
    const int before = Interruptions;
    std::string drained;
    std::thread reader([&] {
        const auto until = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < until || Interruptions - before < 3) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string buffer(65536, '\0');
        int round = 0;
        while (drained.size() < filled + payload.size()) {
            const ssize_t got = read(ends[0], buffer.data(), buffer.size());
            if (got > 0) {
                drained.append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
            if (++round % 3 == 0) {
                pthread_kill(writer, SIGUSR1);
            }
        }
    });
    const std::size_t written = writeFully(ends[1], payload.data(), payload.size());
    const int failure = errno;
    // The reader sees the end of what was written, all of it or not.
    close(ends[1]);
    reader.join();
    sigaction(SIGUSR1, &previous, nullptr);
    close(ends[0]);
    EXPECT_EQ(written, payload.size()) << std::strerror(failure);
    EXPECT_GE(Interruptions - before, 3);
    ASSERT_EQ(drained.size(), filled + payload.size());
    EXPECT_TRUE(drained.substr(filled) == payload);
}

// The XDG Base Directory rules, for each kind of folder.
TEST(UserFolders, XdgVariablesAndTheHomeFallback) {
    const struct {
        UserFolder kind;
        const char* xdg; // nullptr: not set
        const char* home;
        const char* expected;
    } cases[] = {
        // Unset: the folder in HOME.
        {UserFolder::State, nullptr, "/home/ann", "/home/ann/.local/state/zelvor-play"},
        {UserFolder::Cache, nullptr, "/home/ann", "/home/ann/.cache/zelvor-play"},
        // An absolute value is used.
        {UserFolder::State, "/var/state", "/home/ann", "/var/state/zelvor-play"},
        {UserFolder::Cache, "/var/cache/ann", "/home/ann", "/var/cache/ann/zelvor-play"},
        {UserFolder::State, "/var/state/", "/home/ann", "/var/state/zelvor-play"},
        {UserFolder::Cache, "/x", nullptr, "/x/zelvor-play"},
        // A relative or empty value is ignored, as the rules say.
        {UserFolder::State, "state", "/home/ann", "/home/ann/.local/state/zelvor-play"},
        {UserFolder::Cache, "./cache", "/home/ann", "/home/ann/.cache/zelvor-play"},
        {UserFolder::State, "", "/home/ann", "/home/ann/.local/state/zelvor-play"},
        {UserFolder::Cache, "", "/home/ann", "/home/ann/.cache/zelvor-play"},
        // HOME must be absolute too; without either there is no folder.
        {UserFolder::State, nullptr, "/", "/.local/state/zelvor-play"},
        {UserFolder::Cache, nullptr, "/home/ann/", "/home/ann/.cache/zelvor-play"},
        {UserFolder::State, nullptr, nullptr, ""},
        {UserFolder::Cache, nullptr, "home/ann", ""},
        {UserFolder::State, "state", "", ""},
        {UserFolder::Cache, "", nullptr, ""},
    };
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* const value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    };
    const auto put = [](const char* name, const char* value) {
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    };
    const std::optional<std::string> state = saved("XDG_STATE_HOME");
    const std::optional<std::string> cache = saved("XDG_CACHE_HOME");
    const std::optional<std::string> home = saved("HOME");
    for (const auto& c : cases) {
        const bool isState = c.kind == UserFolder::State;
        SCOPED_TRACE(std::string(isState ? "state" : "cache") + ", XDG " +
                     (c.xdg == nullptr ? "unset" : std::string("'") + c.xdg + "'") + ", HOME " +
                     (c.home == nullptr ? "unset" : std::string("'") + c.home + "'"));
        EXPECT_EQ(userFolderFrom(c.kind, "zelvor-play", c.xdg, c.home), c.expected);
        // Through the environment; the other kind's variable never counts.
        put(isState ? "XDG_STATE_HOME" : "XDG_CACHE_HOME", c.xdg);
        put(isState ? "XDG_CACHE_HOME" : "XDG_STATE_HOME", "/the/other/kind");
        put("HOME", c.home);
        EXPECT_EQ(userFolder(c.kind, "zelvor-play"), c.expected);
    }
    put("XDG_STATE_HOME", state ? state->c_str() : nullptr);
    put("XDG_CACHE_HOME", cache ? cache->c_str() : nullptr);
    put("HOME", home ? home->c_str() : nullptr);
}

} // namespace
