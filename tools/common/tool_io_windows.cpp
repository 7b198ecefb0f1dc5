// Files and the console's interruptions through the Windows calls: UTF-8
// paths become UTF-16 at each call, a file replaces another with
// MoveFileExW, and a console control handler does what the POSIX build's
// signal handler does.
#include "tools/common/tool_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/utf8.h"

namespace {

// The temporary files being written, from any thread, for the control
// handler to remove: fixed places, ready in UTF-16, since the handler runs
// on a thread of its own while the others go on.
struct PendingPlace {
    wchar_t path[32768];
    // Free, taken by a thread that is filling in the path, or holding it.
    volatile LONG state;
};
constexpr LONG PlaceFree = 0;
constexpr LONG PlaceTaken = 1;
constexpr LONG PlaceHeld = 2;
PendingPlace Pending[MostPendingTemporaries];
// Threads between taking a place and the file's creation, and whether the
// handler has begun: the handler waits for the first to be none, and
// anyone who comes later sees the second and creates nothing.
volatile LONG Creating = 0;
volatile LONG Ending = 0;

// The status a console program ends with when Ctrl-C ends it.
constexpr UINT InterruptedStatus = 0xC000013A;

// Through the one conversion of the programs (platform/utf8.h): a name
// that is not valid UTF-8 opens nothing rather than another file.
std::wstring widened(const std::string& text) {
    return wideOf(text);
}

std::string narrowed(const wchar_t* text) {
    return utf8OfWide(text);
}

// errno for the last Windows error, for the messages strerror makes.
void noteLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        errno = ENOENT;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_WRITE_PROTECT:
        errno = EROFS;
        break;
    default:
        errno = EIO;
        break;
    }
}

// A free place taken for this thread; nullptr when all are held.
PendingPlace* takePlace() {
    for (PendingPlace& place : Pending) {
        if (InterlockedCompareExchange(&place.state, PlaceTaken, PlaceFree) == PlaceFree) {
            return &place;
        }
    }
    return nullptr;
}

BOOL WINAPI removePendingAndEnd(DWORD) {
    // Every event ends the program: Ctrl-C and Ctrl-Break, the console's
    // close, a log-off and a shutdown. A file another thread is creating
    // right now is noted before it exists and is removed with the rest once
    // its creation has returned. The files were opened for deleting while
    // open, so they go even though other threads still write them.
    InterlockedExchange(&Ending, 1);
    while (InterlockedCompareExchange(&Creating, 0, 0) > 0) {
        Sleep(1);
    }
    for (PendingPlace& place : Pending) {
        if (InterlockedCompareExchange(&place.state, PlaceHeld, PlaceHeld) == PlaceHeld) {
            DeleteFileW(place.path);
        }
    }
    // Not ExitProcess: that would run the exit handlers while the other
    // threads may hold the locks they take.
    TerminateProcess(GetCurrentProcess(), InterruptedStatus);
    return TRUE;
}

// Whether the process that wrote a temporary file still runs.
bool processRuns(long id) {
    HANDLE const process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        // Gone, or another user's: only a missing one is taken as gone.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

UINT ConsoleCodePage = 0;

void restoreConsoleCodePage() {
    SetConsoleOutputCP(ConsoleCodePage);
}

} // namespace

void printUtf8OnConsole() {
    ConsoleCodePage = GetConsoleOutputCP();
    if (ConsoleCodePage != 0 && ConsoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
        std::atexit(restoreConsoleCodePage);
    }
}

std::vector<std::string> utf8ArgumentList(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(narrowed(argv[i]));
    }
    return arguments;
}

int openRegularFile(const std::string& path, bool& notRegular) {
    notRegular = false;
    const std::wstring wide = widened(path);
    struct _stat64 status {};
    if (_wstat64(wide.c_str(), &status) != 0) {
        return -1;
    }
    if ((status.st_mode & _S_IFMT) != _S_IFREG) {
        notRegular = true;
        return -1;
    }
    const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        return -1;
    }
    // Device names such as NUL or CON open as well.
    if (_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        _close(fd);
        notRegular = true;
        return -1;
    }
    return fd;
}

// Windows programs replace the link itself, as MoveFileExW does: there is
// nothing to follow.
std::string resolveLinks(const std::string& path) {
    return path;
}

int createTemporary(const std::string& directory, const std::string& name, mode_t,
                    std::string& path) {
    InterlockedIncrement(&Creating);
    if (InterlockedCompareExchange(&Ending, 0, 0) != 0) {
        // The program is being ended: nothing more is begun.
        InterlockedDecrement(&Creating);
        while (true) {
            Sleep(INFINITE);
        }
    }
    PendingPlace* const place = takePlace();
    int fd = -1;
    int error = EMFILE;
    for (int attempt = 0; place != nullptr && attempt < 100; ++attempt) {
        path = directory + "/." + name + "." + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(attempt) + ".part";
        const std::wstring wide = widened(path);
        // Noted before it exists, so that no moment is left uncovered.
        InterlockedExchange(&place->state, PlaceTaken);
        if (wide.size() < sizeof place->path / sizeof place->path[0]) {
            std::memcpy(place->path, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
            InterlockedExchange(&place->state, PlaceHeld);
        }
        // Shared for deleting, so that the control handler can remove it
        // while it is open.
        HANDLE const file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
            if (fd < 0) {
                CloseHandle(file);
                DeleteFileW(wide.c_str());
                error = EMFILE;
            }
            break;
        }
        const DWORD failure = GetLastError();
        if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) {
            noteLastError();
            error = errno;
            break;
        }
        error = EEXIST;
    }
    if (place != nullptr && fd < 0) {
        InterlockedExchange(&place->state, PlaceFree);
    }
    InterlockedDecrement(&Creating);
    if (fd < 0) {
        errno = error;
    }
    return fd;
}

void clearPendingTemporary(const std::string& temporary) {
    const std::wstring wide = widened(temporary);
    for (PendingPlace& place : Pending) {
        if (InterlockedCompareExchange(&place.state, PlaceHeld, PlaceHeld) == PlaceHeld &&
            wide == place.path) {
            InterlockedExchange(&place.state, PlaceFree);
            return;
        }
    }
}

bool replaceFile(const std::string& from, const std::string& to) {
    if (MoveFileExW(widened(from).c_str(), widened(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        noteLastError();
        return false;
    }
    return true;
}

void removeFile(const std::string& path) {
    DeleteFileW(widened(path).c_str());
}

bool syncFile(int fd) {
    return _commit(fd) == 0;
}

std::int64_t fileSize(int fd) {
    struct _stat64 status {};
    return _fstat64(fd, &status) == 0 ? status.st_size : -1;
}

// Windows's positioned reads and writes move the file position, which no
// caller relies on: it is put back.
std::int64_t readAt(int fd, void* bytes, std::size_t count, std::int64_t offset) {
    const std::int64_t was = _lseeki64(fd, 0, SEEK_CUR);
    if (was < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) {
        return -1;
    }
    const int got = _read(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(count, 1U << 30)));
    _lseeki64(fd, was, SEEK_SET);
    return got;
}

std::int64_t writeAt(int fd, const void* bytes, std::size_t count, std::int64_t offset) {
    const std::int64_t was = _lseeki64(fd, 0, SEEK_CUR);
    if (was < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) {
        return -1;
    }
    const int put =
        _write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(count, 1U << 30)));
    _lseeki64(fd, was, SEEK_SET);
    return put;
}

bool resizeFile(int fd, std::int64_t size) {
    errno = _chsize_s(fd, size);
    return errno == 0;
}

void removeStaleTemporaries(const std::string& directory, const std::string& name) {
    WIN32_FIND_DATAW entry{};
    HANDLE const search = FindFirstFileW(widened(directory + "/*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::string entryName = narrowed(entry.cFileName);
        const long writer = temporaryWriter(entryName, name);
        const DWORD notFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        if (writer <= 0 || (entry.dwFileAttributes & notFile) != 0 || processRuns(writer)) {
            continue;
        }
        DeleteFileW(widened(directory + "/" + entryName).c_str());
    } while (FindNextFileW(search, &entry) != 0);
    FindClose(search);
}

void catchTerminationSignals() {
    SetConsoleCtrlHandler(removePendingAndEnd, TRUE);
}
