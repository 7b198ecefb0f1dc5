#include "tools/zelvor-export/jobs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "tools/common/tool_io.h"
#include "tools/common/track_survey.h"

namespace {

// One track's job. A job writes its progress as lines "DONE TOTAL" on its
// pipe and, last, "R WRITTEN FRAMES DAMAGED", a line for each of the
// DAMAGED things verify names wrong with the track, and the error text.
struct Job {
    std::int32_t number = 0;
    pid_t pid = -1;
    int fd = -1; // the pipe's reading end while the job runs
    std::string reply;
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool finished = false;
    ExportResult result;
};

std::vector<Job> Jobs;
std::size_t NextStart = 0;
std::size_t NextResult = 0;
std::int32_t Running = 0;
std::int32_t MostRunning = 1;
// Why the last job could not be started.
int StartError = 0;

std::string BundlePath;
std::string Directory;
AudioFormat Format = AudioFormat::Flac;
double Quality = 0;
AlbumTags Album;
bool Progress = false;

void writeAll(int fd, const std::string& text) {
    static_cast<void>(writeFully(fd, text.data(), text.size()));
}

// In the child: exports the job's track and reports to the parent.
[[noreturn]] void runJob(const Job& job, int fd) {
    ExportResult result;
    std::string error;
    OpenBundle bundle;
    if (openBundle(bundle, BundlePath, error)) {
        sendProgressTo(Progress ? fd : -1);
        const auto reader = std::make_unique<StreamReader>();
        result =
            exportTrack(*reader, bundle, job.number, Directory, Format, Quality, Album, Progress);
        closeBundle(bundle);
    } else {
        result.error = error;
    }
    std::replace(result.error.begin(), result.error.end(), '\n', ' ');
    char head[80];
    std::snprintf(head, sizeof head, "R %d %lld %zu\n", result.written ? 1 : 0,
                  static_cast<long long>(result.frames), result.damage.size());
    std::string reply = head;
    for (std::string problem : result.damage) {
        std::replace(problem.begin(), problem.end(), '\n', ' ');
        reply += problem + "\n";
    }
    writeAll(fd, reply + result.error);
    _exit(0);
}

// Forks the job for the next track; false when no process can be made now.
bool startNextJob() {
    Job& job = Jobs[NextStart];
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        StartError = errno;
        return false;
    }
    const pid_t parent = getpid();
    // No signal may come between the fork and the noting of the child.
    holdTerminationSignals();
    const pid_t pid = fork();
    StartError = pid < 0 ? errno : EAGAIN;
    if (pid == 0) {
        forgetAllChildProcesses();
        close(ends[0]);
        for (const Job& other : Jobs) {
            if (other.fd >= 0) {
                close(other.fd);
            }
        }
        // A parent killed outright takes its jobs with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        releaseTerminationSignals();
        runJob(job, ends[1]);
    }
    const bool noted = pid > 0 && noteChildProcess(pid);
    if (pid > 0 && !noted) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    releaseTerminationSignals();
    close(ends[1]);
    if (!noted) {
        close(ends[0]);
        return false;
    }
    job.pid = pid;
    job.fd = ends[0];
    ++Running;
    ++NextStart;
    return true;
}

void startJobs() {
    while (NextStart < Jobs.size() && Running < MostRunning) {
        if (startNextJob()) {
            continue;
        }
        if (Running > 0) {
            return; // another try once a job has ended
        }
        Job& job = Jobs[NextStart++];
        job.result.error = std::string("cannot start its job: ") + std::strerror(StartError);
        job.finished = true;
    }
}

// Progress lines complete so far.
void readProgress(Job& job) {
    std::size_t end = 0;
    while (!job.reply.starts_with("R ") && (end = job.reply.find('\n')) != std::string::npos) {
        long long done = 0;
        long long total = 0;
        if (std::sscanf(job.reply.c_str(), "%lld %lld", &done, &total) == 2) {
            job.done = done;
            job.total = total;
        }
        job.reply.erase(0, end + 1);
    }
}

// The job's pipe has closed: reaps it and takes its result.
void finishJob(Job& job) {
    close(job.fd);
    job.fd = -1;
    int status = 0;
    holdTerminationSignals();
    while (waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
    }
    forgetChildProcess(job.pid);
    releaseTerminationSignals();
    --Running;
    job.finished = true;
    int written = 0;
    long long frames = 0;
    std::size_t damaged = 0;
    std::size_t lineEnd = job.reply.find('\n');
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && lineEnd != std::string::npos &&
        std::sscanf(job.reply.c_str(), "R %d %lld %zu", &written, &frames, &damaged) == 3) {
        job.result.written = written != 0;
        job.result.frames = frames;
        // One line for each thing verify names wrong with the track.
        for (; damaged > 0 && lineEnd != std::string::npos; --damaged) {
            const std::size_t next = job.reply.find('\n', lineEnd + 1);
            if (next == std::string::npos) {
                break;
            }
            job.result.damage.push_back(job.reply.substr(lineEnd + 1, next - lineEnd - 1));
            lineEnd = next;
        }
        job.result.error = job.reply.substr(lineEnd + 1);
    } else if (WIFSIGNALED(status)) {
        job.result.error = std::string("its job ended by signal ") +
                           std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                           ")";
    } else {
        job.result.error = "its job ended without a result";
    }
    const char* const title = rowForNumber(job.number).title;
    job.result.path = Directory + "/" + exportFileName(job.number, title, Format);
}

void serviceJobs() {
    std::vector<pollfd> waiting;
    std::vector<Job*> owners;
    for (Job& job : Jobs) {
        if (job.fd >= 0) {
            waiting.push_back({job.fd, POLLIN, 0});
            owners.push_back(&job);
        }
    }
    if (waiting.empty()) {
        return;
    }
    if (poll(waiting.data(), waiting.size(), -1) < 0) {
        return; // interrupted: the caller comes back
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i].revents == 0) {
            continue;
        }
        Job& job = *owners[i];
        char bytes[4096];
        const ssize_t got = read(job.fd, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got > 0) {
            job.reply.append(bytes, static_cast<std::size_t>(got));
            readProgress(job);
        } else {
            finishJob(job);
        }
    }
}

} // namespace

std::int32_t availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<std::int32_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

void startParallelExport(OpenBundle& bundle, const std::string& bundlePath,
                         const std::vector<std::int32_t>& numbers, const std::string& directory,
                         AudioFormat format, double quality, const AlbumTags& album, bool progress,
                         std::int32_t jobs) {
    // Each job reads the bundle through a file of its own: a shared one
    // would share its position too.
    closeBundle(bundle);
    BundlePath = bundlePath;
    Directory = directory;
    Format = format;
    Quality = quality;
    Album = album;
    Progress = progress;
    MostRunning = std::max(1, jobs);
    Jobs.assign(numbers.size(), Job{});
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        Jobs[i].number = numbers[i];
    }
    NextStart = 0;
    NextResult = 0;
    Running = 0;
    startJobs();
}

ExportResult nextParallelResult() {
    Job& job = Jobs[NextResult++];
    const char* const title = rowForNumber(job.number).title;
    const std::string name = exportFileName(job.number, title, Format);
    bool drawn = false;
    std::int64_t shownPercent = -1;
    while (!job.finished) {
        if (Progress && job.total > 0 && job.done * 100 / job.total != shownPercent) {
            shownPercent = job.done * 100 / job.total;
            drawExportProgress(name, job.done, job.total);
            drawn = true;
        }
        serviceJobs();
        startJobs();
    }
    // A track done before its turn shows its bar too, as with one job.
    if (Progress && !drawn && job.total > 0) {
        drawExportProgress(name, job.done, job.total);
        drawn = true;
    }
    if (drawn) {
        eraseExportProgress(name);
    }
    startJobs();
    return job.result;
}
