#include "encoder/bundle_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bundle/catalogue.h"
#include "platform/file_commit.h"

namespace {

struct Range {
    std::int64_t begin;
    std::int64_t end;
};

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

Range rowSlot(std::int32_t row) {
    const std::int64_t begin = TrackCatalogue[static_cast<std::size_t>(row)].streamOffset;
    const std::int64_t capacity = rowCapacity(row);
    const std::int64_t end =
        capacity == std::numeric_limits<std::int64_t>::max() ? capacity : begin + capacity;
    return Range{begin, end};
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, std::int64_t at) {
    return writeFullyAt(fd, data, size, at) == size;
}

// Copies [begin, end) of the old file, visiting only its data extents so that
// holes stay holes.
bool copyRange(int from, int to, Range range) {
    std::vector<std::uint8_t> chunk(1 << 20);
    std::int64_t at = range.begin;
    while (at < range.end) {
        off_t data = lseek(from, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                return true; // only a hole remains
            }
            data = at; // no extent information: copy everything
        }
        if (data >= range.end) {
            return true;
        }
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0) {
            hole = range.end;
        }
        const std::int64_t stop = std::min<std::int64_t>(hole, range.end);
        for (std::int64_t p = data; p < stop;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::int64_t>(stop - p, chunk.size()));
            const ssize_t got = pread(from, chunk.data(), want, p);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return got == 0;
            }
            if (!writeAll(to, chunk.data(), static_cast<std::size_t>(got), p)) {
                return false;
            }
            p += got;
        }
        at = stop;
    }
    return true;
}

// Opens the bundle at target and takes its lock for the whole update; old
// stays -1 when there is no bundle yet.
bool lockBundle(const std::string& path, const std::string& target, BundleWait wait, int& old,
                std::string& error) {
    while (true) {
        bool notRegular = false;
        old = openRegularFile(target, notRegular);
        if (old < 0) {
            if (notRegular) {
                error = path + " is not a regular file";
                return false;
            }
            if (errno == ENOENT) {
                return true;
            }
            error = systemError("cannot open", path);
            return false;
        }
        if (flock(old, LOCK_EX | LOCK_NB) != 0) {
            // A file system without locks (or that locks only files open
            // for writing, as NFS does) is updated as before locks existed.
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EBADF) {
                return true;
            }
            if (errno != EWOULDBLOCK) {
                error = systemError("cannot lock", path);
                close(old);
                return false;
            }
            if (wait == BundleWait::NoWait) {
                error = path + " is being updated by another program (--no-wait: not waiting)";
                close(old);
                return false;
            }
            int locked = 0;
            while ((locked = flock(old, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (locked != 0) {
                error = systemError("cannot lock", path);
                close(old);
                return false;
            }
        }
        // The one before us has replaced the file while we waited: its
        // successor is the one to lock and read.
        struct stat held {};
        struct stat named {};
        if (fstat(old, &held) == 0 && stat(target.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return true;
        }
        close(old);
    }
}

enum class Replacement : std::uint8_t { Done, Failed, Raced };

// Writes the new bundle into a temporary file beside target and renames it
// over target. Without an old bundle, Raced when one has appeared meanwhile.
Replacement replaceBundle(const std::string& path, const std::string& target, int old,
                          std::span<const TrackUpdate> updates, BundleMode mode,
                          std::vector<Range> replaced, std::int64_t size, std::string& error) {
    mode_t permissions = 0644;
    std::int64_t oldSize = 0;
    struct stat info {};
    if (old >= 0) {
        if (fstat(old, &info) != 0) {
            error = systemError("cannot open", path);
            return Replacement::Failed;
        }
        permissions = info.st_mode & 07777;
        oldSize = info.st_size;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        permissions = 0666 & ~mask;
    }
    if (mode == BundleMode::Fresh) {
        oldSize = 0; // locked only, not kept
    }

    std::string temporary;
    const int fd = createTemporary(folderOf(target), nameOf(target), 0600, temporary);
    if (fd < 0) {
        error = systemError("cannot create a temporary file for", path);
        return Replacement::Failed;
    }
    const auto fail = [&](const std::string& message) {
        error = message;
        abandonTemporary(fd, temporary);
        return Replacement::Failed;
    };

    // Keep the old bytes outside the replaced slots.
    std::sort(replaced.begin(), replaced.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::int64_t at = 0;
    for (std::size_t i = 0; oldSize > 0 && i <= replaced.size(); ++i) {
        const std::int64_t stop = i < replaced.size() ? replaced[i].begin : oldSize;
        const Range keep{at, std::min(stop, oldSize)};
        if (keep.begin < keep.end) {
            if (!copyRange(old, fd, keep)) {
                return fail(systemError("cannot copy the old tracks of", path));
            }
            size = std::max(size, keep.end);
        }
        if (i < replaced.size()) {
            at = replaced[i].end;
        }
    }
    for (const TrackUpdate& u : updates) {
        const std::int64_t offset = TrackCatalogue[static_cast<std::size_t>(u.row)].streamOffset;
        if (!writeAll(fd, u.bytes.data(), u.bytes.size(), offset)) {
            return fail(systemError("cannot write", temporary));
        }
    }
    // The new file keeps the old one's owner and group. Only root may give a
    // file away; anyone else's update leaves the bundle theirs, with the
    // old group when they belong to it.
    if (old >= 0 && fchown(fd, info.st_uid, info.st_gid) != 0 && errno == EPERM) {
        static_cast<void>(fchown(fd, static_cast<uid_t>(-1), info.st_gid));
    }
    // After the owner: a change of owner clears the set-id bits.
    if (ftruncate(fd, size) != 0 || fchmod(fd, permissions) != 0 || !syncFile(fd)) {
        return fail(systemError("cannot finish", temporary));
    }
    if (close(fd) != 0) {
        error = systemError("cannot finish", temporary);
        abandonTemporary(-1, temporary);
        return Replacement::Failed;
    }
    int renameError = 0;
    if (old >= 0) {
        renameError = rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
    } else {
        // Nothing was locked: never replace a bundle another run created.
        renameError =
            renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0
                ? 0
                : errno;
        if (renameError == EINVAL || renameError == ENOSYS) {
            // A file system without that rename: a hard link fails the same way.
            renameError = link(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
            if (renameError == 0) {
                unlink(temporary.c_str());
            }
        }
    }
    if (renameError != 0) {
        unlink(temporary.c_str());
    }
    clearPendingTemporary(temporary);
    if (renameError == EEXIST && old < 0) {
        return Replacement::Raced;
    }
    if (renameError != 0) {
        errno = renameError;
        error = systemError("cannot replace", path);
        return Replacement::Failed;
    }
    return Replacement::Done;
}

} // namespace

std::int64_t rowCapacity(std::int32_t row) {
    if (row + 1 >= CatalogueRows) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return std::int64_t{TrackCatalogue[static_cast<std::size_t>(row) + 1].streamOffset} -
           TrackCatalogue[static_cast<std::size_t>(row)].streamOffset;
}

bool writeBundle(const std::string& path, std::span<const TrackUpdate> updates, BundleMode mode,
                 std::string& error, BundleWait wait) {
    std::vector<Range> replaced;
    std::int64_t size = 0;
    for (const TrackUpdate& u : updates) {
        if (u.row < 0 || u.row >= CatalogueRows) {
            error = "catalogue row " + std::to_string(u.row) + " does not exist";
            return false;
        }
        for (const TrackUpdate& other : updates) {
            if (&other != &u && other.row == u.row) {
                error = "catalogue row " + std::to_string(u.row) + " is given twice";
                return false;
            }
        }
        const std::int64_t bytes = static_cast<std::int64_t>(u.bytes.size());
        if (bytes > rowCapacity(u.row)) {
            error = "the track for catalogue row " + std::to_string(u.row) + " takes " +
                    std::to_string(bytes) + " bytes and would run into the next row, which " +
                    "leaves room for " + std::to_string(rowCapacity(u.row)) +
                    " bytes; shorten the audio";
            return false;
        }
        const Range slot = rowSlot(u.row);
        replaced.push_back(slot);
        size = std::max(size, slot.begin + bytes);
    }

    const std::string target = resolveLinks(path);
    removeStaleTemporariesOf(target);
    // A bundle that appears between our look and our rename is locked and
    // read in the next round, so that its tracks are kept.
    for (int round = 0; round < 100; ++round) {
        int old = -1;
        if (!lockBundle(path, target, wait, old, error)) {
            return false;
        }
        const Replacement done =
            replaceBundle(path, target, old, updates, mode, replaced, size, error);
        if (old >= 0) {
            close(old); // and with it the lock
        }
        if (done != Replacement::Raced) {
            return done == Replacement::Done;
        }
    }
    error = "cannot replace " + path + ": it keeps being created by others";
    return false;
}
