/*
 * Saves and loads a play position as a short line-based text file kept per bundle identity.
 * savePosition writes the header, then the bundle, queue, order, shuffle, slot and frame lines,
 * then a check line holding the FNV-1a 64 hash of everything before it, and hands the text to
 * writeStateFile. loadPosition reads the file, checks its size and check line, reads the fields in
 * that same fixed order, compares the bundle with the identity asked for, and range-checks every
 * number. Only after all of that does it overwrite the caller's position.
 */
#include "tools/zelvor-play/resume.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "bundle/catalogue.h"
#include "platform/file_commit.h"
#include "tools/common/bundle_identity.h"
#include "tools/common/user_folders.h"

namespace {

constexpr const char* Header = "zelvor-play position 1";
// More than any queue a command line gives; a file that claims more is not
// believed.
constexpr std::size_t MostTracks = 100000;
// 4u << 20 is 4194304 bytes; loadPosition reads one byte more than this so that a larger file can
// be told apart.
constexpr std::size_t MostFileBytes = 4u << 20;

// Each number gets a leading space: {3, 7} becomes " 3 7", so the line reads "queue 3 7", and an
// empty list leaves a bare "queue".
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
    // The key must be followed by a space or by the end of the line, so "queued 1" does not match
    // "queue". A bare key yields an empty value.
    if (line.compare(0, length, key) != 0 || (line.size() > length && line[length] != ' ')) {
        return false;
    }
    value = line.size() > length ? line.substr(length + 1) : "";
    return true;
}

// Appends space-separated numbers. Empty text gives none and succeeds, a doubled space fails, and
// more than MostTracks numbers fails.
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
        // Steps over the single separating space. A trailing space therefore ends the loop without
        // error.
        at = stop == end ? end : stop + 1;
    }
    return true;
}

// Succeeds only on exactly one number, so "" and "1 2" both fail.
template <typename Number> bool numberOf(const std::string& text, Number& number) {
    std::vector<Number> numbers;
    if (!numbersOf(text, numbers) || numbers.size() != 1) {
        return false;
    }
    number = numbers[0];
    return true;
}

} // namespace

std::string checksumText(const std::string& text) {
    return hex64(fnv1a64(text.data(), text.size()));
}

std::string positionFile(const std::string& identity) {
    const std::string folder = userFolder(UserFolder::State, "zelvor-play");
    return folder.empty() ? "" : folder + "/" + identity + ".position";
}

bool writeStateFile(const std::string& path, const std::string& text, std::string& error) {
    std::error_code failure;
    // A failure here is not acted on by itself; the result comes from the write that follows.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), failure);
    // A crash or a full disk leaves the old file, never half of a new one.
    return writeFileCompletely(path, text, 0600, error);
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
    // The hash covers every byte up to and including the frame line's newline, the same span
    // loadPosition rehashes up to checkAt.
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
    // A file larger than MostFileBytes fills the whole buffer, so the size check below rejects it
    // instead of reading a cut copy.
    std::string text(MostFileBytes + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        error = "cannot read " + path;
        return false;
    }
    const std::string damaged = path + " is damaged";
    // The tail from the last "check " must be exactly "check <hash>\n", so a file cut short or
    // with bytes after that line counts as damaged.
    const std::size_t checkAt = text.rfind("check ");
    if (text.size() > MostFileBytes || checkAt == std::string::npos ||
        text.substr(checkAt) != "check " + hex64(fnv1a64(text.data(), checkAt)) + "\n") {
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
    // Only "0" or "1" survives the check below; any other value rejects the file.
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
    // On every failure above, position is left as the caller had it.
    position = read;
    return true;
}
