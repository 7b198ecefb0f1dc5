#include "tools/zelvor-play/resume.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "bundle/catalogue.h"

namespace {

constexpr const char* Header = "zelvor-play position 1";
// The first bytes of a bundle: its first track's header and block table.
constexpr std::size_t IdentityBytes = 65536;
// More than any queue a command line gives; a file that claims more is not
// believed.
constexpr std::size_t MostTracks = 100000;
constexpr std::size_t MostFileBytes = 4u << 20;

// FNV-1a, 64 bits: a checksum for telling files apart, not a defence.
std::uint64_t hashOf(const char* bytes, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    }
    return hash;
}

std::string hexOf(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string stateFolder() {
    const char* const state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/zelvor-play";
    }
    const char* const home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/zelvor-play";
    }
    return "";
}

std::string numbersText(const std::vector<std::int32_t>& numbers) {
    std::string text;
    for (const std::int32_t number : numbers) {
        text += ' ' + std::to_string(number);
    }
    return text;
}

// "key value..." with the key expected; the rest of the line in value.
bool field(std::istringstream& lines, const char* key, std::string& value) {
    std::string line;
    if (!std::getline(lines, line)) {
        return false;
    }
    const std::size_t length = std::strlen(key);
    if (line.compare(0, length, key) != 0 || (line.size() > length && line[length] != ' ')) {
        return false;
    }
    value = line.size() > length ? line.substr(length + 1) : "";
    return true;
}

template <typename Number> bool numbersOf(const std::string& text, std::vector<Number>& numbers) {
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        Number number{};
        const auto [stop, failure] = std::from_chars(at, end, number);
        if (failure != std::errc{} || (stop != end && *stop != ' ') ||
            numbers.size() >= MostTracks) {
            return false;
        }
        numbers.push_back(number);
        at = stop == end ? end : stop + 1;
    }
    return true;
}

template <typename Number> bool numberOf(const std::string& text, Number& number) {
    std::vector<Number> numbers;
    if (!numbersOf(text, numbers) || numbers.size() != 1) {
        return false;
    }
    number = numbers[0];
    return true;
}

} // namespace

std::string bundleIdentity(const std::string& path) {
    std::FILE* const file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "";
    }
    std::string bytes(IdentityBytes, '\0');
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    struct stat status {};
    const bool sized = fstat(fileno(file), &status) == 0;
    std::fclose(file);
    if (!sized) {
        return "";
    }
    return std::to_string(status.st_size) + "-" + hexOf(hashOf(bytes.data(), got));
}

std::string checksumText(const std::string& text) {
    return hexOf(hashOf(text.data(), text.size()));
}

std::string positionFile(const std::string& identity) {
    const std::string folder = stateFolder();
    return folder.empty() ? "" : folder + "/" + identity + ".position";
}

bool writeStateFile(const std::string& path, const std::string& text, std::string& error) {
    std::error_code failure;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), failure);
    // A whole file under another name first: a crash or a full disk leaves
    // the old file, never half of a new one.
    const std::string temporary = path + ".new" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put <= 0) {
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    const bool whole = done == text.size() && fsync(fd) == 0;
    const int savedErrno = errno;
    close(fd);
    if (!whole || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(whole ? errno : savedErrno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool savePosition(const std::string& identity, const SavedPosition& position, std::string& error) {
    const std::string path = positionFile(identity);
    if (path.empty()) {
        error = "neither XDG_STATE_HOME nor HOME names a folder";
        return false;
    }
    std::string text = std::string(Header) + "\nbundle " + identity + "\nqueue" +
                       numbersText(position.queue) + "\norder" + numbersText(position.order) +
                       "\nshuffle " + (position.shuffle ? "1" : "0") + "\nslot " +
                       std::to_string(position.slot) + "\nframe " + std::to_string(position.frame) +
                       "\n";
    text += "check " + checksumText(text) + "\n";

    return writeStateFile(path, text, error);
}

bool loadPosition(const std::string& identity, SavedPosition& position, std::string& error) {
    error.clear();
    const std::string path = positionFile(identity);
    if (path.empty()) {
        return false;
    }
    std::FILE* const file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (errno != ENOENT) {
            error = "cannot read " + path + ": " + std::strerror(errno);
        }
        return false;
    }
    std::string text(MostFileBytes + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        error = "cannot read " + path;
        return false;
    }
    const std::string damaged = path + " is damaged";
    const std::size_t checkAt = text.rfind("check ");
    if (text.size() > MostFileBytes || checkAt == std::string::npos ||
        text.substr(checkAt) != "check " + hexOf(hashOf(text.data(), checkAt)) + "\n") {
        error = damaged;
        return false;
    }
    std::istringstream lines(text.substr(0, checkAt));
    std::string header;
    std::string bundle;
    std::string queue;
    std::string order;
    std::string shuffle;
    std::string slot;
    std::string frame;
    if (!std::getline(lines, header) || header != Header || !field(lines, "bundle", bundle) ||
        !field(lines, "queue", queue) || !field(lines, "order", order) ||
        !field(lines, "shuffle", shuffle) || !field(lines, "slot", slot) ||
        !field(lines, "frame", frame)) {
        error = damaged;
        return false;
    }
    if (bundle != identity) {
        error = path + " belongs to another bundle";
        return false;
    }
    SavedPosition read;
    read.shuffle = shuffle == "1";
    if (!numbersOf(queue, read.queue) || !numbersOf(order, read.order) ||
        !numberOf(slot, read.slot) || !numberOf(frame, read.frame) ||
        (shuffle != "0" && shuffle != "1")) {
        error = damaged;
        return false;
    }
    // Every number where it can stand: tracks that exist, an order that
    // holds each queue position once, a slot in it, a frame in a track.
    std::vector<std::int32_t> sorted = read.order;
    std::sort(sorted.begin(), sorted.end());
    bool inOrder = sorted.size() == read.queue.size();
    for (std::size_t i = 0; inOrder && i < sorted.size(); ++i) {
        inOrder = sorted[i] == static_cast<std::int32_t>(i);
    }
    const bool tracksExist = std::all_of(read.queue.begin(), read.queue.end(), [](std::int32_t n) {
        return n >= 0 && n < visibleCount();
    });
    if (read.queue.empty() || !inOrder || !tracksExist || read.slot < 0 ||
        read.slot >= static_cast<std::int32_t>(read.queue.size()) || read.frame < 0 ||
        read.frame > (std::int64_t{1} << 40)) {
        error = damaged;
        return false;
    }
    position = read;
    return true;
}
