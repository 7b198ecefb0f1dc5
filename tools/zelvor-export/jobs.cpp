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
#include "platform/file_commit.h"
#include "tools/common/track_survey.h"

#ifndef _WIN32
#include <csignal>
#include <ctime>
#include <pthread.h>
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
    bool taken = false; // its result handed out (main thread only)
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
    std::size_t taken = 0;
    std::vector<std::thread> workers;
    // The bar on screen (under Committing): a job erases it before its
    // lines, and the main thread draws it again.
    std::string shownName;
    std::int64_t shownPercent = -1;
#ifndef _WIN32
    sigset_t callerSignals; // the calling thread's mask before the export
#endif
};

ParallelExport Export;
std::mutex Lock;
std::condition_variable Finished;
// Held from a file's rename to its line being printed, by the thread that
// ends the program on a signal (a file is in place and printed, or
// neither), and while the bar is drawn or erased.
std::timed_mutex Committing;
// How long a signal waits for a job's line: a standard output that takes
// nothing (a pager stopped) does not keep the program from ending.
constexpr auto LongestLineWait = std::chrono::seconds(2);

// How often the bar of the track awaited is brought up to date.
constexpr auto BarInterval = std::chrono::milliseconds(40);

#ifndef _WIN32
sigset_t endingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        sigaddset(&signals, signalNumber);
    }
    return signals;
}

// A signal taken by the main thread: with no file between its rename and
// its line, it gets the signal's own handling (which removes the unfinished
// files and ends the program, unless the signal is ignored).
void passOnSignal(int signalNumber) {
    std::unique_lock<std::timed_mutex> held(Committing, LongestLineWait);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_kill(pthread_self(), signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
}

// A SIGPIPE from a write of this worker's, which blocks it, goes to the
// process, for the main thread to take.
void passOnBrokenPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{0, 0};
    if (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        kill(getpid(), SIGPIPE);
    }
}
#endif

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
            result =
                exportTrack(*reader, bundle, job.number, Export.directory, Export.format,
                            Export.quality, Export.album, Export.progress, &job.progress, false);
        } else {
            const char* const title = rowForNumber(job.number).title;
            result.path =
                pathIn(Export.directory, exportFileName(job.number, title, Export.format));
            result.error = openError;
        }
        {
            const std::lock_guard<std::timed_mutex> held(Committing);
            commitExport(result);
            if (!Export.shownName.empty()) {
                eraseExportProgress(Export.shownName);
                Export.shownName.clear();
                Export.shownPercent = -1;
            }
            reportExport(job.number, result);
        }
#ifndef _WIN32
        passOnBrokenPipe();
#endif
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

// The bar of job, when its percentage or its track has moved since drawn.
void drawBar(const Job& job) {
    const std::int64_t total = job.progress.total.load();
    const std::int64_t written = job.progress.done.load();
    if (!Export.progress || total <= 0) {
        return;
    }
    const std::string name =
        exportFileName(job.number, rowForNumber(job.number).title, Export.format);
    // Not while a job prints: the bar waits for the next turn.
    const std::unique_lock<std::timed_mutex> held(Committing, std::try_to_lock);
    if (!held.owns_lock()) {
        return;
    }
    if (name == Export.shownName && written * 100 / total == Export.shownPercent) {
        return;
    }
    if (!Export.shownName.empty() && name != Export.shownName) {
        eraseExportProgress(Export.shownName);
    }
    Export.shownName = name;
    Export.shownPercent = written * 100 / total;
    drawExportProgress(name, written, total);
}

// Waits for a job to finish, or the bar's next turn; on POSIX systems the
// termination signals are taken here meanwhile.
void awaitJobs(std::unique_lock<std::mutex>& held) {
#ifdef _WIN32
    Finished.wait_for(held, BarInterval);
#else
    held.unlock();
    const sigset_t signals = endingSignals();
    const timespec interval{0, std::chrono::nanoseconds(BarInterval).count()};
    const int signalNumber = sigtimedwait(&signals, nullptr, &interval);
    if (signalNumber > 0) {
        passOnSignal(signalNumber);
    }
    held.lock();
#endif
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
    Export.taken = 0;
    Export.shownName.clear();
    Export.shownPercent = -1;
#ifndef _WIN32
    // The workers start with the signals blocked and keep them so: only
    // this thread takes them, in awaitJobs.
    const sigset_t signals = endingSignals();
    pthread_sigmask(SIG_BLOCK, &signals, &Export.callerSignals);
#endif
    const auto threads = static_cast<std::size_t>(std::max(1, jobs));
    for (std::size_t i = 0; i < std::min(threads, numbers.size()); ++i) {
        try {
            Export.workers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // no more threads now: those started take every track
        }
    }
}

FinishedJob nextParallelResult() {
    if (Export.workers.empty() && Export.nextStart < Export.count) {
#ifndef _WIN32
        pthread_sigmask(SIG_SETMASK, &Export.callerSignals, nullptr);
#endif
        // Not even one thread could be started: this one exports them all.
        work();
    }
    std::unique_lock<std::mutex> held(Lock);
    Job* done = nullptr;
    while (done == nullptr) {
        Job* awaited = nullptr;
        for (std::size_t i = 0; i < Export.count && done == nullptr; ++i) {
            Job& job = Export.jobs[i];
            if (job.finished && !job.taken) {
                done = &job;
            } else if (!job.finished && awaited == nullptr) {
                awaited = &job;
            }
        }
        if (done != nullptr) {
            break;
        }
        // The bar of the first track still being written, when its
        // percentage has moved.
        held.unlock();
        drawBar(*awaited);
        held.lock();
        awaitJobs(held);
    }
    done->taken = true;
    ++Export.taken;
    held.unlock();
    FinishedJob finished{done->number, std::move(done->result)};
    if (Export.taken == Export.count) {
        for (std::thread& worker : Export.workers) {
            worker.join();
        }
        Export.workers.clear();
        if (!Export.shownName.empty()) {
            eraseExportProgress(Export.shownName);
            Export.shownName.clear();
        }
#ifndef _WIN32
        pthread_sigmask(SIG_SETMASK, &Export.callerSignals, nullptr);
#endif
    }
    return finished;
}
