// Files and signals through the POSIX calls.
#include "tools/common/tool_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The temporary file being written, for the signal handler to remove.
char PendingPath[4096];
// Nonzero only while PendingPath holds a complete path; a volatile sig_atomic_t, so the handler
// reads a value the main flow wrote whole.
volatile std::sig_atomic_t PendingSet = 0;

// Both the handler's blocked set during its run and the set that holdTerminationSignals and
// releaseTerminationSignals block and unblock.
constexpr int CaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Children that clean up after themselves; 0 marks a free place.
constexpr int MostChildren = 256;
// Read by the signal handler, hence volatile.
volatile pid_t Children[MostChildren];

// Signals every noted child before waiting for any, so all of them end together; a wait
// interrupted by a signal is retried on EINTR.
void endChildren(int signalNumber) {
    for (const volatile pid_t& child : Children) {
        if (child > 0) {
            kill(child, signalNumber);
        }
    }
    for (const volatile pid_t& child : Children) {
        if (child > 0) {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

// Runs with all the caught signals blocked, so a second one cannot cut in. Children are ended
// before the temporary file is removed.
void removePendingAndEnd(int signalNumber) {
    endChildren(signalNumber);
    if (PendingSet != 0) {
        unlink(PendingPath);
    }
    struct sigaction fallback {};
    // Back to the default action, so the raised signal ends the program as it would have without
    // the handler.
    fallback.sa_handler = SIG_DFL;
    sigaction(signalNumber, &fallback, nullptr);
    // Delivered once the handler returns, with the default action.
    raise(signalNumber);
}

// The flag is cleared before the copy, so the handler never unlinks a half-written path; a path of
// 4096 bytes or more is cut by snprintf and so left unnoted.
void setPending(const std::string& path) {
    PendingSet = 0;
    std::snprintf(PendingPath, sizeof PendingPath, "%s", path.c_str());
    PendingSet = path.size() < sizeof PendingPath ? 1 : 0;
}

} // namespace

int openRegularFile(const std::string& path, bool& notRegular) {
    notRegular = false;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        notRegular = true;
        return -1;
    }
    // Non-blocking, in case it became a FIFO since the look.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // Checked again on the opened descriptor, since the path may name another file than the one
    // stat saw.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        notRegular = true;
        return -1;
    }
    // O_NONBLOCK served only the open; reads afterwards block as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string resolveLinks(const std::string& path) {
    std::string resolved = path;
    // As many links as the system itself follows.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        if (lstat(resolved.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return resolved;
        }
        // Room beyond st_size in case the link changed since lstat; a target that fills the buffer
        // may be cut, so the path reached so far is returned.
        std::string target(static_cast<std::size_t>(status.st_size) + 256, '\0');
        const ssize_t length = readlink(resolved.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            return resolved;
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target is joined to the link's own folder without normalising; e.g. /a/b
        // pointing to ../c gives /a/../c.
        resolved = target[0] == '/' ? target : folderOf(resolved) + "/" + target;
    }
    return resolved;
}

int createTemporary(const std::string& directory, const std::string& name, mode_t mode,
                    std::string& path) {
    // Up to 100 names by attempt number, e.g. ".x.1234-0.part" then ".x.1234-1.part"; only EEXIST
    // moves on, any other error returns at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = directory + "/." + name + "." + std::to_string(getpid()) + "-" +
               std::to_string(attempt) + ".part";
        // Noted before it exists, so that no moment is left uncovered.
        setPending(path);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            return fd;
        }
        // Cleared on each failure, so the handler never removes a file of that name that another
        // process created.
        clearPendingTemporary();
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void clearPendingTemporary() {
    PendingSet = 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void removeFile(const std::string& path) {
    unlink(path.c_str());
}

bool syncFile(int fd) {
    return fsync(fd) == 0;
}

std::int64_t fileSize(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? status.st_size : -1;
}

std::int64_t readAt(int fd, void* bytes, std::size_t count, std::int64_t offset) {
    return pread(fd, bytes, count, static_cast<off_t>(offset));
}

std::int64_t writeAt(int fd, const void* bytes, std::size_t count, std::int64_t offset) {
    return pwrite(fd, bytes, count, static_cast<off_t>(offset));
}

bool resizeFile(int fd, std::int64_t size) {
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

void removeStaleTemporaries(const std::string& directory, const std::string& name) {
    DIR* const folder = opendir(directory.c_str());
    if (folder == nullptr) {
        return;
    }
    while (const dirent* const entry = readdir(folder)) {
        const long writer = temporaryWriter(entry->d_name, name);
        // kill with signal 0 only probes: success, or any errno but ESRCH such as EPERM for
        // another user's process, counts as running, so only files of a writer known to be gone
        // are removed.
        if (writer <= 0 || kill(static_cast<pid_t>(writer), 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat status {};
        // Not following links, only a regular file is unlinked, never a link or a folder.
        if (fstatat(dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
            unlinkat(dirfd(folder), entry->d_name, 0);
        }
    }
    closedir(folder);
}

void catchTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = removePendingAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : CaughtSignals) {
        sigaddset(&action.sa_mask, signalNumber);
    }
    // Each signal is checked on its own: one ignored at start keeps SIG_IGN while the others get
    // the handler.
    for (const int signalNumber : CaughtSignals) {
        struct sigaction previous {};
        sigaction(signalNumber, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) {
            sigaction(signalNumber, &action, nullptr);
        }
    }
}

// Takes the first free place; false when all 256 hold an id.
bool noteChildProcess(pid_t child) {
    for (volatile pid_t& place : Children) {
        if (place == 0) {
            place = child;
            return true;
        }
    }
    return false;
}

// Clears every place holding this id, should it have been noted twice.
void forgetChildProcess(pid_t child) {
    for (volatile pid_t& place : Children) {
        if (place == child) {
            place = 0;
        }
    }
}

void forgetAllChildProcesses() {
    for (volatile pid_t& place : Children) {
        place = 0;
    }
}

namespace {

sigset_t terminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signalNumber : CaughtSignals) {
        sigaddset(&signals, signalNumber);
    }
    return signals;
}

} // namespace

void holdTerminationSignals() {
    const sigset_t signals = terminationSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

void releaseTerminationSignals() {
    const sigset_t signals = terminationSignals();
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
}
