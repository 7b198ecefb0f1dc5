// What the companion tools do with paths and standard output alike on every
// system; the system calls are in file_commit_posix.cpp and file_commit_windows.cpp.
#include "platform/file_commit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "platform/utf8.h"

namespace {

#ifdef _WIN32
constexpr const char* Separators = "/\\";
#else
constexpr const char* Separators = "/";
#endif

// A run of decimal digits in [from, to) as a number; -1 when empty or too long.
long digitsValue(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to || to - from > 9) {
        return -1;
    }
    long value = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// ".NAME.PID-N.part": the writer's process id, or -1 when entry is not of our
// naming (or not for name, unless name is empty).
long writerIn(const std::string& entry, const std::string& name) {
    const std::string suffix = ".part";
    if (entry.size() < 1 + suffix.size() || entry[0] != '.' || !entry.ends_with(suffix)) {
        return -1;
    }
    const std::size_t end = entry.size() - suffix.size();
    const std::size_t dash = entry.rfind('-', end);
    const std::size_t dot = dash == std::string::npos ? dash : entry.rfind('.', dash);
    if (dot == std::string::npos || dot < 2 || digitsValue(entry, dash + 1, end) < 0) {
        return -1;
    }
    if (!name.empty() && entry.compare(1, dot - 1, name) != 0) {
        return -1;
    }
    return digitsValue(entry, dot + 1, dash);
}

const char* OutputProgram = "";
// Why an earlier flush failed; 0 when none did.
int OutputError = 0;

void checkOutputNow() {
    const bool earlier = std::ferror(stdout) != 0;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int error = flushed || errno == 0 ? OutputError : errno;
    if (!earlier && flushed) {
        // Closing may report what a file system deferred; a standard output
        // closed from the start is no failure when nothing was printed.
        errno = 0;
        if (std::fclose(stdout) == 0 || errno == EBADF) {
            return;
        }
        error = errno;
    }
    if (error == EPIPE) {
        _exit(1); // the reader has gone: nothing to tell it
    }
    if (error != 0) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", OutputProgram,
                     std::strerror(error));
    } else {
        std::fprintf(stderr, "%s: cannot write to standard output\n", OutputProgram);
    }
    _exit(1);
}

} // namespace

namespace {

// Calls writeSome(from, part, done) until count bytes are written: again
// after EINTR and after a short write. Returns the bytes written, fewer with
// errno set (ENOSPC for a write that took nothing).
template <typename WriteSome>
std::size_t writeAll(const void* bytes, std::size_t count, WriteSome writeSome) {
    const auto* const from = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        // Windows takes no more than an unsigned int at once.
        const std::size_t part = std::min<std::size_t>(count - done, std::size_t{1} << 30);
        const std::int64_t put = writeSome(from + done, part, done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = ENOSPC;
            }
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

} // namespace

std::size_t writeFully(int fd, const void* bytes, std::size_t count) {
    return writeAll(bytes, count, [fd](const char* from, std::size_t part, std::size_t) {
        return static_cast<std::int64_t>(write(fd, from, static_cast<unsigned>(part)));
    });
}

std::size_t writeFullyAt(int fd, const void* bytes, std::size_t count, std::int64_t offset) {
    return writeAll(bytes, count,
                    [fd, offset](const char* from, std::size_t part, std::size_t done) {
                        return writeAt(fd, from, part, offset + static_cast<std::int64_t>(done));
                    });
}

bool commitTemporary(int fd, const std::string& temporary, const std::string& path,
                     std::string& error) {
    bool complete = true;
    if (!syncFile(fd)) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        complete = false;
    }
    // Closing may report what the file system deferred.
    if (close(fd) != 0 && complete) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        complete = false;
    }
    if (complete && !replaceFile(temporary, path)) {
        error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
        complete = false;
    }
    if (!complete) {
        removeFile(temporary);
    }
    clearPendingTemporary(temporary);
    return complete;
}

void abandonTemporary(int fd, const std::string& temporary) {
    if (fd >= 0) {
        close(fd);
    }
    removeFile(temporary);
    clearPendingTemporary(temporary);
}

bool writeFileCompletely(const std::string& path, const std::string& text, mode_t mode,
                         std::string& error) {
    const std::string folder = folderOf(path);
    std::string temporary;
    const int fd = createTemporary(folder, nameOf(path), mode, temporary);
    if (fd < 0) {
        error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (writeFully(fd, text.data(), text.size()) != text.size()) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        abandonTemporary(fd, temporary);
        return false;
    }
    return commitTemporary(fd, temporary, path, error);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(Separators);
    if (slash == std::string::npos) {
        return ".";
    }
#ifdef _WIN32
    // "C:" alone is the current folder of drive C, not its root.
    if (slash > 0 && path[slash - 1] == ':') {
        return path.substr(0, slash + 1);
    }
#endif
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string pathIn(const std::string& folder, const std::string& name) {
    std::filesystem::path path = pathOf(folder) / pathOf(name);
    return utf8Of(path.make_preferred());
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(Separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

long temporaryWriter(const std::string& entry, const std::string& name) {
    return writerIn(entry, name);
}

void removeStaleTemporariesOf(const std::string& file) {
    const std::string resolved = resolveLinks(file);
    removeStaleTemporaries(folderOf(resolved), nameOf(resolved));
}

void flushOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0 && OutputError == 0) {
        OutputError = errno;
    }
}

void checkOutputAtExit(const char* program) {
    OutputProgram = program;
    std::atexit(checkOutputNow);
}
