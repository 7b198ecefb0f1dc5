#include "tools/zelvor-export/track_export.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "platform/console_text.h"
#include "platform/file_commit.h"
#include "stream/stream_reader.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-export/tag_fields.h"
#include "tools/zelvor-export/tag_writing.h"
#include "tools/zelvor-export/tags.h"

namespace {

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

constexpr int BarWidth = 30;

void drawProgress(const std::string& name, std::int64_t done, std::int64_t total) {
    const int filled = total > 0 ? static_cast<int>(done * BarWidth / total) : BarWidth;
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    printText(stderr, "\r%s [%.*s%*s] %3d%%", name.c_str(), filled,
              "##############################", BarWidth - filled, "", percent);
}

void eraseProgress(const std::string& name) {
    printText(stderr, "\r%*s\r", static_cast<int>(name.size()) + BarWidth + 8, "");
}

// Opus: the samples resampled to its rate, and how many frames of it the
// track comes to. soxr's high quality keeps the tracks flat to 10 kHz and
// runs several times as fast as libsamplerate's fastest converter, which
// already cuts 10 dB at 9.5 kHz.
constexpr std::size_t ResampledFrames = SampleBatchSize / ExportChannels * 2;

// What one track's export keeps while it runs, each export its own, so that
// tracks can be exported on several threads at once. libsndfile writes
// through the sink (its user data), so that every failed write is seen:
// its encoders drop the result of some of their own writes.
struct TrackWriting {
    int sinkFd = -1;
    int sinkError = 0;
    // Lossy encoders take floats; libsndfile's MP3 writer also garbles
    // 16-bit stereo input.
    std::array<float, SampleBatchSize> floatBatch{};
    std::array<float, ResampledFrames * ExportChannels> resampledBatch{};
    soxr_t resampler = nullptr;
    std::int64_t resampledWritten = 0;
    // Where the progress goes instead of the bar; nullptr for the bar.
    JobProgress* report = nullptr;
};

TrackWriting& writingOf(void* data) {
    return *static_cast<TrackWriting*>(data);
}

sf_count_t sinkLength(void* data) {
    return fileSize(writingOf(data).sinkFd);
}

sf_count_t sinkSeek(sf_count_t offset, int whence, void* data) {
    return lseek(writingOf(data).sinkFd, offset, whence);
}

sf_count_t sinkRead(void* bytes, sf_count_t count, void* data) {
    const int fd = writingOf(data).sinkFd;
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got =
            read(fd, static_cast<char*>(bytes) + done, static_cast<size_t>(count - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += got;
    }
    return done;
}

sf_count_t sinkWrite(const void* bytes, sf_count_t count, void* data) {
    TrackWriting& writing = writingOf(data);
    const auto wanted = static_cast<std::size_t>(count);
    const std::size_t done = writeFully(writing.sinkFd, bytes, wanted);
    if (done < wanted && writing.sinkError == 0) {
        writing.sinkError = errno;
    }
    return static_cast<sf_count_t>(done);
}

sf_count_t sinkTell(void* data) {
    return lseek(writingOf(data).sinkFd, 0, SEEK_CUR);
}

SF_VIRTUAL_IO SinkIo{sinkLength, sinkSeek, sinkRead, sinkWrite, sinkTell};

bool sinkFailed(const TrackWriting& writing, std::string& error) {
    if (writing.sinkError != 0) {
        error = std::string("cannot write: ") + std::strerror(writing.sinkError);
        return true;
    }
    return false;
}

// A write libsndfile reports as failed: the system's reason when there is
// one, else libsndfile's.
void writeFailed(const TrackWriting& writing, SNDFILE* file, std::string& error) {
    if (!sinkFailed(writing, error)) {
        error = std::string("cannot write: ") + sf_strerror(file);
    }
}

void showProgress(const TrackWriting& writing, const std::string& name, std::int64_t done,
                  std::int64_t total) {
    if (writing.report != nullptr) {
        writing.report->total.store(total);
        writing.report->done.store(done);
    } else {
        drawProgress(name, done, total);
    }
}

bool writeResampled(TrackWriting& writing, SNDFILE* file, std::size_t frames, std::int64_t target,
                    std::string& error) {
    const sf_count_t room = std::max<std::int64_t>(0, target - writing.resampledWritten);
    const sf_count_t count = std::min<sf_count_t>(static_cast<sf_count_t>(frames), room);
    if (count > 0 && sf_writef_float(file, writing.resampledBatch.data(), count) != count) {
        writeFailed(writing, file, error);
        return false;
    }
    writing.resampledWritten += count;
    return !sinkFailed(writing, error);
}

// Writes what the resampler makes of frames of input, and with last set all
// it still holds, so that the file then has exactly target frames.
bool resampleAndWrite(TrackWriting& writing, SNDFILE* file, const float* input, std::size_t frames,
                      bool last, std::int64_t target, std::string& error) {
    while (frames > 0) {
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t failure =
            soxr_process(writing.resampler, input, frames, &used, writing.resampledBatch.data(),
                         ResampledFrames, &made);
        if (failure != nullptr) {
            error = std::string("cannot resample: ") + failure;
            return false;
        }
        if (!writeResampled(writing, file, made, target, error)) {
            return false;
        }
        input += used * ExportChannels;
        frames -= used;
    }
    if (!last) {
        return true;
    }
    // No input: the resampler gives up what it holds.
    for (std::size_t made = 1; made > 0;) {
        const soxr_error_t failure =
            soxr_process(writing.resampler, nullptr, 0, nullptr, writing.resampledBatch.data(),
                         ResampledFrames, &made);
        if (failure != nullptr) {
            error = std::string("cannot resample: ") + failure;
            return false;
        }
        if (!writeResampled(writing, file, made, target, error)) {
            return false;
        }
    }
    // Its last frames may fall a frame or two short of the exact length.
    std::fill(writing.resampledBatch.begin(), writing.resampledBatch.end(), 0.0F);
    while (writing.resampledWritten < target) {
        if (!writeResampled(writing, file, ResampledFrames, target, error)) {
            return false;
        }
    }
    return true;
}

std::int64_t opusFrames(std::int64_t frames) {
    return (frames * OpusRate + SampleRate / 2) / SampleRate;
}

bool writeBatch(TrackWriting& writing, SNDFILE* file, AudioFormat format,
                const StreamReader& reader, std::int32_t count, std::int64_t& frames,
                std::string& error) {
    const auto& samples = reader.SampleBuffer;
    if (!isLossy(format)) {
        if (sf_write_short(file, samples.data(), count) != count) {
            writeFailed(writing, file, error);
            return false;
        }
        frames += count / ExportChannels;
        return !sinkFailed(writing, error);
    }
    for (std::int32_t i = 0; i < count; ++i) {
        writing.floatBatch[static_cast<std::size_t>(i)] =
            static_cast<float>(samples[static_cast<std::size_t>(i)]) / 32768.0F;
    }
    frames += count / ExportChannels;
    if (format == AudioFormat::Opus) {
        return resampleAndWrite(writing, file, writing.floatBatch.data(),
                                static_cast<std::size_t>(count / ExportChannels), false,
                                opusFrames(frames), error);
    }
    if (sf_writef_float(file, writing.floatBatch.data(), count / ExportChannels) !=
        count / ExportChannels) {
        writeFailed(writing, file, error);
        return false;
    }
    return !sinkFailed(writing, error);
}

// Streams the open track into the file; false with a message when a write fails.
bool writeSamples(TrackWriting& writing, SNDFILE* file, AudioFormat format, StreamReader& reader,
                  std::int64_t total, const std::string& name, bool progress, std::int64_t& frames,
                  std::string& error) {
    frames = 0;
    int shownPercent = -1;
    while (true) {
        const std::int32_t count = fillBatch(reader);
        if (count > 0 && !writeBatch(writing, file, format, reader, count, frames, error)) {
            return false;
        }
        const std::int64_t written = frames * ExportChannels;
        if (progress && total > 0 && static_cast<int>(written * 100 / total) != shownPercent) {
            shownPercent = static_cast<int>(written * 100 / total);
            showProgress(writing, name, written, total);
        }
        // Fewer than a full batch: the data has ended, and the partial batch
        // the player would drop is in the file.
        if (count < SampleBatchSize) {
            break;
        }
    }
    if (format == AudioFormat::Opus && !resampleAndWrite(writing, file, writing.floatBatch.data(),
                                                         0, true, opusFrames(frames), error)) {
        return false;
    }
    // The FLAC and MP3 encoders start at the first samples; a track without
    // any still needs its stream header (and ID3 tag) to be a readable file.
    // libsndfile's Ogg Vorbis writer manages alone, but the Opus file it
    // closes without an audio page is one that no reader takes.
    if (frames == 0 && format == AudioFormat::Opus) {
        error = "the track has no samples, and an Opus file cannot be empty";
        return false;
    }
    if (frames == 0 && format != AudioFormat::Ogg) {
        sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
    return !sinkFailed(writing, error);
}

// Opens the encoder on fd with the track's tags and quality set; nullptr
// with a message when libsndfile refuses.
SNDFILE* openEncoder(TrackWriting& writing, int fd, AudioFormat format, double quality,
                     std::int32_t number, const char* title, std::string& error) {
    writing.sinkFd = fd;
    writing.sinkError = 0;
    SF_INFO info{};
    info.samplerate = fileRate(format);
    info.channels = ExportChannels;
    info.format = sndfileFormat(format);
    SNDFILE* const file = sf_open_virtual(&SinkIo, SFM_WRITE, &info, &writing);
    if (file == nullptr) {
        error = std::string("cannot open the ") + formatName(format) +
                " encoder: " + sf_strerror(nullptr);
        return nullptr;
    }
    if (format == AudioFormat::Opus) {
        // The Opus header names the rate the samples came at.
        int original = SampleRate;
        sf_command(file, SFC_SET_ORIGINAL_SAMPLERATE, &original, sizeof original);
        soxr_error_t failure = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t recipe = soxr_quality_spec(SOXR_HQ, 0);
        writing.resampler =
            soxr_create(SampleRate, OpusRate, ExportChannels, &failure, &io, &recipe, nullptr);
        writing.resampledWritten = 0;
        if (failure != nullptr) {
            error = std::string("cannot resample: ") + failure;
            sf_close(file);
            return nullptr;
        }
    }
    if (!applyQuality(file, format, quality, error) ||
        !setFileTags(file, format, number, visibleCount(), title, error)) {
        sf_close(file);
        return nullptr;
    }
    return file;
}

} // namespace

std::string safeTitle(std::string_view title) {
    std::string safe;
    for (const char c : title) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unsafe = byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
        safe += unsafe ? '_' : c;
    }
    const std::size_t first = safe.find_first_not_of(" .");
    if (first == std::string::npos) {
        return "_";
    }
    const std::size_t last = safe.find_last_not_of(" .");
    return safe.substr(first, last - first + 1);
}

std::string exportFileName(std::int32_t number, std::string_view title, AudioFormat format) {
    char prefix[16];
    // The number the file is tagged with (see trackNumberTag), which a
    // library names it by.
    std::snprintf(prefix, sizeof prefix, "%02d ", number + 1);
    return prefix + safeTitle(title) + formatExtension(format);
}

ExportResult exportTrack(StreamReader& reader, const OpenBundle& bundle, std::int32_t number,
                         const std::string& directory, AudioFormat format, double quality,
                         const AlbumTags& album, bool progress, JobProgress* report, bool commit) {
    ExportResult result;
    const std::int32_t row = rowOfNumber(number);
    const char* const title = TrackCatalogue[static_cast<std::size_t>(row)].title;
    const std::string name = exportFileName(number, title, format);
    result.path = pathIn(directory, name);

    const RowOpening opening = openRow(reader, bundle, row);
    if (opening.state != RowState::Ready) {
        result.error = openingProblem(opening);
        return result;
    }

    std::string temporary;
    const int fd = createTemporary(directory, name, 0666, temporary);
    if (fd < 0) {
        result.error = systemError("cannot create a file in " + directory);
        return result;
    }
    const auto writing = std::make_unique<TrackWriting>();
    writing->report = report;
    std::string encoderError;
    SNDFILE* const file = openEncoder(*writing, fd, format, quality, number, title, encoderError);
    bool complete = false;
    if (file == nullptr) {
        result.error = encoderError;
    } else {
        complete = writeSamples(*writing, file, format, reader, opening.samples, name, progress,
                                result.frames, result.error);
        // Closing writes the header and the encoder's last frames.
        if (sf_close(file) != 0 && complete) {
            result.error = "cannot finish " + temporary;
            complete = false;
        }
        if (complete && sinkFailed(*writing, result.error)) {
            complete = false;
        }
        if (progress && report == nullptr) {
            eraseProgress(name);
        }
    }
    if (writing->resampler != nullptr) {
        soxr_delete(writing->resampler);
    }
    if (complete &&
        !writeTags(fd, format, trackFields(format, number, visibleCount(), title, album),
                   album.cover, result.error)) {
        complete = false;
    }
    if (!complete) {
        abandonTemporary(fd, temporary);
        return result;
    }
    // Entries dropped from the table shorten the track; blocks damaged or
    // cut change or end it. Verify's own check names each of them, blocks
    // past a cut too.
    if (opening.droppedEntries > 0 || reader.notedBlocks > 0) {
        result.damage = rowProblems(checkRow(reader, bundle, row));
    }
    result.pendingFd = fd;
    result.temporary = temporary;
    if (commit) {
        commitExport(result);
    }
    return result;
}

void printError(const std::string& message) {
    printText(stderr, "zelvor-export: %s\n", message.c_str());
}

void commitExport(ExportResult& result) {
    if (result.pendingFd < 0) {
        return;
    }
    result.written = commitTemporary(result.pendingFd, result.temporary, result.path, result.error);
    result.pendingFd = -1;
}

bool reportExport(std::int32_t number, const ExportResult& result) {
    if (!result.written) {
        printError("track " + std::to_string(number) + " not exported: " + result.error);
        return false;
    }
    if (!result.damage.empty()) {
        printError(damageMessage(number, result.damage));
    }
    printText(stdout, "%s\n", result.path.c_str());
    flushOutput();
    return result.damage.empty();
}

std::string damageMessage(std::int32_t number, const std::vector<std::string>& damage) {
    std::string message =
        "track " + std::to_string(number) + " damaged, written as the player plays it: ";
    for (std::size_t i = 0; i < damage.size(); ++i) {
        message += (i == 0 ? "" : "; ") + damage[i];
    }
    return message;
}

int createTemporaryFile(const std::string& directory, const std::string& name, std::string& path) {
    return createTemporary(directory, name, 0666, path);
}

void drawExportProgress(const std::string& name, std::int64_t done, std::int64_t total) {
    drawProgress(name, done, total);
}

void eraseExportProgress(const std::string& name) {
    eraseProgress(name);
}

void installInterruptCleanup() {
    catchTerminationSignals();
}
