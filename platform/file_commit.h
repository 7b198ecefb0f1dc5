#pragma once
// Files, signals and standard output as the companion programs handle them:
// a file being written lives under a temporary name beside its final one
// until it is complete, and nothing is left behind by an interrupted run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Opens path for reading without blocking on a FIFO or a device; -1 with
// errno set when it cannot be opened, or with notRegular set when it is
// anything but a regular file (nothing is opened then).
int openRegularFile(const std::string& path, bool& notRegular);

// The file a path finally names, symbolic links followed, also when the last
// link points to a file that does not exist yet.
std::string resolveLinks(const std::string& path);
// The folder and the name of a path ("." for a bare name). On Windows a
// backslash separates them too, and the root of a drive keeps its
// backslash (C:\ and \\?\C:\ are folders, C: is not one).
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);
// The path of name in folder with the system's separator throughout (on
// Windows a backslash, the only one that \\?\ paths take): as it is opened
// and as it is shown.
std::string pathIn(const std::string& folder, const std::string& name);
// Makes folder and any folder above it that is missing; false with the
// reason in error when it cannot, or when folder names something else.
bool makeFolders(const std::string& folder, std::string& error);

// The process id that wrote entry, a name of the temporary files' naming
// (see createTemporary); -1 when entry is not of that naming, or not for
// name unless name is empty.
long temporaryWriter(const std::string& entry, const std::string& name);

// Temporary files noted at once, by all threads together: more than the
// most tracks zelvor-export writes at once, with room for the playlist.
inline constexpr int MostPendingTemporaries = 72;

// Creates ".NAME.PID-N.part" in directory, exclusively, and notes it for
// removal when a termination signal arrives; -1 with errno when it cannot
// (EMFILE when MostPendingTemporaries are noted already). Any thread may
// call it; each file is noted on its own until it is cleared.
int createTemporary(const std::string& directory, const std::string& name, mode_t mode,
                    std::string& path);
// The temporary file at path is renamed or removed: a signal no longer
// touches it.
void clearPendingTemporary(const std::string& temporary);
// Replaces to with from, in one step where nothing sees neither; false with
// errno set when it cannot.
bool replaceFile(const std::string& from, const std::string& to);
// Removes path (a temporary file given up).
void removeFile(const std::string& path);
// Puts what was written to fd onto the disk; false with errno set.
bool syncFile(int fd);

// Writing a file completely and committing it. Every tool that writes a
// file goes through these, so that none is seen half written.
//
// Writes all count bytes to fd, going on after a short write and after a
// signal that interrupts one (EINTR). Returns the bytes written: fewer than
// count only on a failure, with errno set (ENOSPC when the system wrote
// nothing and gave no reason).
std::size_t writeFully(int fd, const void* bytes, std::size_t count);
// The same at offset, without moving fd's position (as writeAt).
std::size_t writeFullyAt(int fd, const void* bytes, std::size_t count, std::int64_t offset);
// Commits a temporary file from createTemporary whose bytes are all written:
// puts them onto the disk, closes fd and renames the file over path. fd is
// closed whatever happens; on a failure the temporary file is removed, path
// is left as it was and error says why. The file is no longer noted for the
// termination signals afterwards.
bool commitTemporary(int fd, const std::string& temporary, const std::string& path,
                     std::string& error);
// Gives up a temporary file from createTemporary: closes fd (unless it is
// -1), removes the file and no longer notes it.
void abandonTemporary(int fd, const std::string& temporary);
// Writes text as the whole of the file at path: into a temporary file beside
// it (created with mode, as createTemporary does) that commitTemporary then
// renames over it. False, with the reason in error, when any step fails:
// path then keeps its old contents (or stays absent) and no temporary file
// is left.
bool writeFileCompletely(const std::string& path, const std::string& text, mode_t mode,
                         std::string& error);
// The size of the open file fd, -1 with errno set when unknown.
std::int64_t fileSize(int fd);
// Reads or writes at offset without moving fd's position, as pread and
// pwrite do; the bytes done, or -1 with errno set.
std::int64_t readAt(int fd, void* bytes, std::size_t count, std::int64_t offset);
std::int64_t writeAt(int fd, const void* bytes, std::size_t count, std::int64_t offset);
// Cuts or extends fd's file to size; false with errno set.
bool resizeFile(int fd, std::int64_t size);
// Removes the temporary files of our naming in directory whose process is
// gone (killed, or the machine restarted): those for name, or all of them
// when name is empty. Files of a running process are kept.
void removeStaleTemporaries(const std::string& directory, const std::string& name);
// The same for the temporary files of file itself (after an update of it).
void removeStaleTemporariesOf(const std::string& file);

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE remove every pending temporary
// file and then end the program as the signal would have. A signal that the
// program was started with ignored (nohup) stays ignored. On Windows the
// console's Ctrl-C, Ctrl-Break and close (and a log-off or shutdown) do the
// same, and the program ends with the status Windows gives a Ctrl-C.
void catchTerminationSignals();

#ifdef _WIN32
// The program's arguments as UTF-8, from the UTF-16 ones that Windows hands
// to wmain.
std::vector<std::string> utf8ArgumentList(int argc, wchar_t** argv);
// A console shows what the libraries print through the C runtime (UTF-8,
// CLI11's help and errors) as such until the program ends, when the
// console gets its code page back, also when Ctrl-C or the window's close
// ends it. The program's own messages go through platform/console_text.h.
void printUtf8OnConsole();
#endif

// Flushes standard output now (to show progress through a pipe), keeping
// the cause of a failure for the check at exit.
void flushOutput();
// At exit, checks that everything printed reached standard output; when it
// did not, the program ends with status 1 and a message on standard error
// (quietly for a pipe whose reader has gone).
void checkOutputAtExit(const char* program);
