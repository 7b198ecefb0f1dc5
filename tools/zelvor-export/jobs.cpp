#include "tools/zelvor-export/jobs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "bundle/catalogue.h"
#include "tools/common/tool_io.h"
#include "tools/common/track_survey.h"

#ifndef _WIN32
#include <sched.h>
#include <unistd.h>
#endif

namespace {

// One track's job: the thread that takes it fills in the result and sets
// finished (under Lock); its progress is read while it runs.
struct Job {
    std::int32_t number = 0;
    JobProgress progress;
    bool finished = false;
    ExportResult result;
};

// What every job shares: the export's settings, read only, and the queue.
struct ParallelExport {
    std::string bundlePath;
    std::string directory;
    AudioFormat format = AudioFormat::Flac;
    double quality = 0;
    AlbumTags album;
    bool progress = false;
    std::unique_ptr<Job[]> jobs;
    std::size_t count = 0;
    std::size_t nextStart = 0; // under Lock
    std::size_t nextResult = 0;
    std::vector<std::thread> workers;
};

ParallelExport Export;
std::mutex Lock;
std::condition_variable Finished;

// How often the bar of the track awaited is brought up to date.
constexpr auto BarInterval = std::chrono::milliseconds(40);

// A worker: takes the next track not begun until none is left.
void work() {
    std::string openError;
    OpenBundle bundle;
    const bool opened = openBundle(bundle, Export.bundlePath, openError);
    const auto reader = std::make_unique<StreamReader>();
    while (true) {
        std::size_t at = 0;
        {
            const std::lock_guard<std::mutex> held(Lock);
            if (Export.nextStart >= Export.count) {
                break;
            }
            at = Export.nextStart++;
        }
        Job& job = Export.jobs[at];
        ExportResult result;
        if (opened) {
            result = exportTrack(*reader, bundle, job.number, Export.directory, Export.format,
                                 Export.quality, Export.album, Export.progress, &job.progress);
        } else {
            const char* const title = rowForNumber(job.number).title;
            result.path =
                pathIn(Export.directory, exportFileName(job.number, title, Export.format));
            result.error = openError;
        }
        {
            const std::lock_guard<std::mutex> held(Lock);
            job.result = std::move(result);
            job.finished = true;
        }
        Finished.notify_all();
    }
    if (opened) {
        closeBundle(bundle);
    }
}

} // namespace

std::int32_t availableProcessors() {
#ifdef _WIN32
    return static_cast<std::int32_t>(std::max(1U, std::thread::hardware_concurrency()));
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<std::int32_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
#endif
}

void startParallelExport(const std::string& bundlePath, const std::vector<std::int32_t>& numbers,
                         const std::string& directory, AudioFormat format, double quality,
                         const AlbumTags& album, bool progress, std::int32_t jobs) {
    Export.bundlePath = bundlePath;
    Export.directory = directory;
    Export.format = format;
    Export.quality = quality;
    Export.album = album;
    Export.progress = progress;
    Export.count = numbers.size();
    Export.jobs = std::make_unique<Job[]>(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        Export.jobs[i].number = numbers[i];
    }
    Export.nextStart = 0;
    Export.nextResult = 0;
    const auto threads = static_cast<std::size_t>(std::max(1, jobs));
    for (std::size_t i = 0; i < std::min(threads, numbers.size()); ++i) {
        try {
            Export.workers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // no more threads now: those started take every track
        }
    }
}

ExportResult nextParallelResult() {
    if (Export.workers.empty() && Export.nextStart < Export.count) {
        // Not even one thread could be started: this one exports them all.
        work();
    }
    Job& job = Export.jobs[Export.nextResult++];
    const char* const title = rowForNumber(job.number).title;
    const std::string name = exportFileName(job.number, title, Export.format);
    bool drawn = false;
    std::int64_t shownPercent = -1;
    // The bar as the job's counts stand, when its percentage has moved.
    const auto draw = [&] {
        const std::int64_t total = job.progress.total.load();
        const std::int64_t done = job.progress.done.load();
        if (Export.progress && total > 0 && done * 100 / total != shownPercent) {
            shownPercent = done * 100 / total;
            drawExportProgress(name, done, total);
            drawn = true;
        }
    };
    std::unique_lock<std::mutex> held(Lock);
    while (!job.finished) {
        held.unlock();
        draw();
        held.lock();
        if (!job.finished) {
            Finished.wait_for(held, BarInterval);
        }
    }
    held.unlock();
    // Its last state, also for a track done before its turn, as with one job.
    draw();
    if (drawn) {
        eraseExportProgress(name);
    }
    if (Export.nextResult == Export.count) {
        for (std::thread& worker : Export.workers) {
            worker.join();
        }
        Export.workers.clear();
    }
    return std::move(job.result);
}
