// Files and the console's interruptions through the Windows calls: UTF-8
// paths become UTF-16 at each call, a file replaces another with
// MoveFileExW, and a console control handler does what the POSIX build's
// signal handler does.
#include "platform/file_commit.h"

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

// The console's code page before printUtf8OnConsole changed it, 0 when it
// did not: the console outlives the program when it is a shell's.
volatile UINT ConsoleCodePage = 0;

void restoreConsoleCodePage() {
    if (ConsoleCodePage != 0) {
        SetConsoleOutputCP(ConsoleCodePage);
    }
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
    // threads may hold the locks they take. The one exit handler that
    // matters to the user's shell, the code page's, is done here.
    restoreConsoleCodePage();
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

// The length of the root of path (backslashes only), which is there and
// is not made: C:\ or C:, \\?\C:\, \\server\share\ or
// \\?\UNC\server\share\, \\?\Volume{...}\, a lone backslash, or nothing.
std::size_t rootLength(const std::wstring& path) {
    // After the first count backslashes from from, or the whole path.
    const auto afterParts = [&path](std::size_t from, int count) {
        for (; count > 0 && from < path.size(); --count) {
            const std::size_t slash = path.find(L'\\', from);
            from = slash == std::wstring::npos ? path.size() : slash + 1;
        }
        return std::min(from, path.size());
    };
    const auto drive = [&path](std::size_t at) {
        return path.size() >= at + 2 && path[at + 1] == L':' &&
               ((path[at] >= L'A' && path[at] <= L'Z') || (path[at] >= L'a' && path[at] <= L'z'));
    };
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        return afterParts(8, 2);
    }
    if (path.starts_with(L"\\\\?\\")) {
        return drive(4) ? std::min<std::size_t>(7, path.size()) : afterParts(4, 1);
    }
    if (path.starts_with(L"\\\\")) {
        return afterParts(2, 2);
    }
    if (drive(0)) {
        return std::min<std::size_t>(3, path.size());
    }
    return path.starts_with(L"\\") ? 1 : 0;
}

} // namespace

bool makeFolders(const std::string& folder, std::string& error) {
    // One by one below the root: MinGW's std::filesystem::create_directories
    // takes the \\?\ of such a path for a server's name and fails on it
    // (EINVAL).
    std::wstring path = widened(folder);
    if (path.empty()) {
        error = std::strerror(folder.empty() ? ENOENT : EINVAL);
        return false;
    }
    std::replace(path.begin(), path.end(), L'/', L'\\');
    const std::size_t root = rootLength(path);
    for (std::size_t end = path.find(L'\\', root);; end = path.find(L'\\', end + 1)) {
        const std::wstring part = path.substr(0, end);
        if (part.size() > root && part.back() != L'\\' &&
            CreateDirectoryW(part.c_str(), nullptr) == 0 &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            noteLastError();
            error = std::strerror(errno);
            return false;
        }
        if (end == std::wstring::npos) {
            break;
        }
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

void printUtf8OnConsole() {
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
        ConsoleCodePage = codePage;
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
        path = pathIn(directory, "." + name + "." + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(attempt) + ".part");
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
    HANDLE const search = FindFirstFileW(widened(pathIn(directory, "*")).c_str(), &entry);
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
        DeleteFileW(widened(pathIn(directory, entryName)).c_str());
    } while (FindNextFileW(search, &entry) != 0);
    FindClose(search);
}

void catchTerminationSignals() {
    SetConsoleCtrlHandler(removePendingAndEnd, TRUE);
}
