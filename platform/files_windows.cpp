#include "platform/files.h"

#include <algorithm>
#include <array>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include "platform/utf8.h"

namespace {

// A UTF-16 unit takes at most three bytes of UTF-8 (a surrogate pair, two
// units, takes four).
constexpr int MaxArgumentBytes = 3 * MaxPathUnits;
constexpr int ConvertedArguments = 3;

std::array<std::array<char, MaxArgumentBytes>, ConvertedArguments> ArgumentText;
std::array<char, 1> NoText{};
// Room for the arguments a command line can hold (it is at most 32767
// units, and arguments are separated by a space), and the final nullptr.
std::array<char*, MaxPathUnits / 2 + 2> Arguments;

std::array<wchar_t, MaxPathUnits> WidePath;

} // namespace

char** utf8Arguments(int argc, wchar_t** argv) {
    const int count = std::min(argc, static_cast<int>(Arguments.size()) - 1);
    for (int i = 0; i < count; ++i) {
        if (i >= ConvertedArguments) {
            Arguments[i] = NoText.data();
            continue;
        }
        std::array<char, MaxArgumentBytes>& text = ArgumentText[i];
        if (utf8FromWide(argv[i], text) == 0) {
            text[0] = '\0';
        }
        Arguments[i] = text.data();
    }
    Arguments[count] = nullptr;
    return Arguments.data();
}

// MinGW's off_t and fseeko are 32 bits wide unless told otherwise; the
// 64-bit calls are used by name so that no block past 2 GiB is read from
// the wrong place.
std::FILE* openRegularFile(const char* path) {
    if (wideFromUtf8(path, WidePath) == 0) {
        return nullptr;
    }
    std::FILE* const file = _wfopen(WidePath.data(), L"rb");
    if (file == nullptr) {
        return nullptr;
    }
    // Device names such as NUL or CON open, but are no bundle.
    struct _stat64 status {};
    if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

bool seekFile(std::FILE* file, std::int64_t position) {
    return _fseeki64(file, position, SEEK_SET) == 0;
}

std::size_t readFileAt(std::FILE* file, std::int64_t position, void* buffer, std::size_t size) {
    if (!seekFile(file, position)) {
        return 0;
    }
    return std::fread(buffer, 1, size, file);
}

bool outputIsConsole() {
    return _isatty(_fileno(stdout)) != 0;
}
