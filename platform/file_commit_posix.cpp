// Files and signals through the POSIX calls.
#include "platform/file_commit.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/signals.h"

namespace {

// The temporary files being written, from any thread, for the signal
// handler to remove: fixed places, since the handler may not allocate.
struct PendingPlace {
    char path[4096];
    // Free, taken by a thread that is filling in the path, or holding it.
    std::atomic<int> state;
};
constexpr int PlaceFree = 0;
constexpr int PlaceTaken = 1;
constexpr int PlaceHeld = 2;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");
PendingPlace Pending[MostPendingTemporaries];
// Threads between taking a place and the file's creation, and whether the
// handler has begun: the handler waits for the first to be none, and
// anyone who comes later sees the second and creates nothing.
std::atomic<int> Creating{0};
std::atomic<int> Ending{0};

constexpr int CaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

sigset_t terminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signalNumber : CaughtSignals) {
        sigaddset(&signals, signalNumber);
    }
    return signals;
}

void removePendingAndEnd(int signalNumber) {
    Ending.store(1);
    // A file another thread is creating right now is noted before it
    // exists and is removed with the rest once its open has returned.
    while (Creating.load() > 0) {
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    for (PendingPlace& place : Pending) {
        if (place.state.load() == PlaceHeld) {
            unlink(place.path);
        }
    }
    takeUsualAction(signalNumber, nullptr);
}

// A free place taken for this thread; nullptr when all are held.
PendingPlace* takePlace() {
    for (PendingPlace& place : Pending) {
        int expected = PlaceFree;
        if (place.state.compare_exchange_strong(expected, PlaceTaken)) {
            return &place;
        }
    }
    return nullptr;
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
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        notRegular = true;
        return -1;
    }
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
        std::string target(static_cast<std::size_t>(status.st_size) + 256, '\0');
        const ssize_t length = readlink(resolved.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            return resolved;
        }
        target.resize(static_cast<std::size_t>(length));
        resolved = target[0] == '/' ? target : folderOf(resolved) + "/" + target;
    }
    return resolved;
}

int createTemporary(const std::string& directory, const std::string& name, mode_t mode,
                    std::string& path) {
    // The handler never runs on this thread while it creates: it would wait
    // for it.
    const sigset_t signals = terminationSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    Creating.fetch_add(1);
    if (Ending.load() != 0) {
        // The program is being ended by a signal: nothing more is begun.
        Creating.fetch_sub(1);
        while (true) {
            pause();
        }
    }
    PendingPlace* const place = takePlace();
    int fd = -1;
    int error = EMFILE;
    for (int attempt = 0; place != nullptr && attempt < 100; ++attempt) {
        path = directory + "/." + name + "." + std::to_string(getpid()) + "-" +
               std::to_string(attempt) + ".part";
        // Noted before it exists, so that no moment is left uncovered. A
        // path too long to note is one the system refuses too.
        place->state.store(PlaceTaken);
        if (path.size() < sizeof place->path) {
            std::memcpy(place->path, path.c_str(), path.size() + 1);
            place->state.store(PlaceHeld);
        }
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        error = errno;
        if (fd >= 0 || error != EEXIST) {
            break;
        }
    }
    if (place != nullptr && fd < 0) {
        place->state.store(PlaceFree);
    }
    Creating.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        errno = error;
    }
    return fd;
}

void clearPendingTemporary(const std::string& temporary) {
    for (PendingPlace& place : Pending) {
        if (place.state.load() == PlaceHeld && temporary == place.path) {
            place.state.store(PlaceFree);
            return;
        }
    }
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

bool makeFolders(const std::string& folder, std::string& error) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        error = made.message();
        return false;
    }
    return true;
}

void removeStaleTemporaries(const std::string& directory, const std::string& name) {
    DIR* const folder = opendir(directory.c_str());
    if (folder == nullptr) {
        return;
    }
    while (const dirent* const entry = readdir(folder)) {
        const long writer = temporaryWriter(entry->d_name, name);
        if (writer <= 0 || kill(static_cast<pid_t>(writer), 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat status {};
        if (fstatat(dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
            unlinkat(dirfd(folder), entry->d_name, 0);
        }
    }
    closedir(folder);
}

void catchTerminationSignals() {
    sigset_t mask;
    sigemptyset(&mask);
    for (const int signalNumber : CaughtSignals) {
        sigaddset(&mask, signalNumber);
    }
    for (const int signalNumber : CaughtSignals) {
        catchSignal(signalNumber, removePendingAndEnd, mask, 0);
    }
}
