// The batch behind `vekaudio convert -o OUTDIR`: the inputs become jobs (IN,
// OUT), each job runs in a worker process of its own (this program, converting
// one file and printing one --json result line), a crash or a refusal ends
// that job alone, and one progress bar on a terminal counts the whole batch.
#include "batch.h"
#include "convert.h"
#include "inputs.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>

namespace vekaudio {

namespace {

namespace fs = std::filesystem;

// Turns the command's arguments into a list of jobs and drives them to their end through child
// processes, from one thread. RunBatch parses the options, lets PlanJobs settle which jobs fail or
// are skipped before any work, and hands the pending ones to Scheduler, whose loop forks workers
// and reaps them. What a worker printed comes back through memory files and becomes the job's
// outcome, which BatchProgress counts and Report prints. These steps share the vector of jobs,
// which must not be resized while Scheduler holds indexes into it. A signal handler sets gStop,
// which the loop polls.
constexpr const char* kUsage =
    "usage: vekaudio convert -o OUTDIR [--format SPEC|source] [--ext .EXT] [-j N] [-r] [--overwrite] [--json]\n"
    "                        [--param NAME=VALUE]... [--quiet] IN...\n"
    "  converts each IN into OUTDIR (a folder IN with -r: its audio files, the tree mirrored below\n"
    "  OUTDIR/FOLDERNAME); --ext replaces the extension; -j runs N conversions at once (default: the\n"
    "  processors); an existing output is kept unless --overwrite\n";

constexpr int kMaxJobs = 1024;

struct BatchOptions {
    std::string outDir, extension;
    // Kept as separate words, name then value, so that StartWorker can append them to a worker's
    // argument list unchanged.
    std::vector<std::string> passed;  // --format and --param, for every worker
    std::vector<std::string> inputs;
    // 0 means that -j was not given; ParseBatchOptions replaces it with the processor count before
    // it returns.
    int jobs = 0;
    bool recursive = false, overwrite = false, json = false, quiet = false;
};

// Pending covers both a job still in the queue and one whose worker is running. A job leaves
// Pending once, in PlanJobs or when Scheduler finishes it.
enum class Outcome { Pending, Converted, Skipped, Failed };

struct Job {
    std::string in, out;
    // The input's size, 0 when it cannot be read. It is the job's weight in the progress bar, not
    // a limit on anything.
    int64_t bytes = 0;
    Outcome outcome = Outcome::Pending;
    std::string message;  // why it failed or was skipped
    // The worker's own JSON line; it stays null for a job that had no worker or whose worker
    // printed no usable result.
    nlohmann::json result;
};

// Written by the signal handler and read by the main loop, hence the volatile sig_atomic_t. It
// holds the signal's number, not just a flag, because RunBatch builds the exit status from it.
volatile sig_atomic_t gStop = 0;

// Does nothing but store the number, since little else is permitted inside a signal handler;
// Scheduler::Run does the actual stopping.
void NoteStop(int signal) { gStop = signal; }

// Asks for the affinity mask first, so a process confined to 2 of 16 processors starts 2 workers
// and not 16. The call can fail where the mask is too small for the machine; the online count then
// serves, and 1 is the floor.
int ProcessorCount()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

std::optional<BatchOptions> ParseBatchOptions(const std::vector<std::string>& args)
{
    BatchOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the value from "NAME=VALUE" or from the next argument, in which case it advances i
        // so that the loop does not read the value as an input. arg still refers to the option
        // itself after that step.
        auto valueOf = [&](const char* shortName, const char* longName) -> std::optional<std::string> {
            for (const char* name : {shortName, longName}) {
                if (!name) continue;
                const std::string prefix = std::string(name) + "=";
                if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
                if (arg == name) {
                    if (i + 1 < args.size()) return args[++i];
                    std::fprintf(stderr, "vekaudio: %s needs a value\n", name);
                    return std::nullopt;
                }
            }
            return std::nullopt;
        };
        // Tests for an option without consuming anything, so the chain below can pick a branch
        // before valueOf moves i. "-j 4" and "-j=4" match; "-j4" does not and ends as an unknown
        // option.
        auto named = [&](const char* shortName, const char* longName) {
            return (shortName && (arg == shortName || arg.rfind(std::string(shortName) + "=", 0) == 0)) ||
                   (longName && (arg == longName || arg.rfind(std::string(longName) + "=", 0) == 0));
        };
        if (named("-o", "--output-dir")) {
            const auto v = valueOf("-o", "--output-dir");
            if (!v || v->empty()) return std::nullopt;
            o.outDir = *v;
        } else if (named(nullptr, "--ext")) {
            const auto v = valueOf(nullptr, "--ext");
            // A slash would move the output into another folder, and a lone dot names no
            // extension.
            if (!v || v->empty() || v->find('/') != std::string::npos || *v == ".") return std::nullopt;
            // "ogg" and ".ogg" both become ".ogg".
            o.extension = (*v)[0] == '.' ? *v : "." + *v;
        } else if (named("-j", "--jobs")) {
            const auto v = valueOf("-j", "--jobs");
            char* end = nullptr;
            const long n = v ? std::strtol(v->c_str(), &end, 10) : 0;
            // *end catches trailing text such as "4x". A number too large for strtol comes back as
            // the largest long and fails the upper bound, so the cast to int below cannot
            // overflow.
            if (!v || v->empty() || *end || n < 1 || n > kMaxJobs) {
                std::fprintf(stderr, "vekaudio: -j takes a count from 1 to %d\n", kMaxJobs);
                return std::nullopt;
            }
            o.jobs = int(n);
        } else if (named(nullptr, "--format")) {
            const auto v = valueOf(nullptr, "--format");
            // Checked here, before any worker exists, so that a bad format is one usage error and
            // not the same failure once per file.
            if (!v || !ValidFormat(*v)) return std::nullopt;
            o.passed.insert(o.passed.end(), {"--format", *v});
        } else if (named(nullptr, "--param")) {
            const auto v = valueOf(nullptr, "--param");
            // The search for '=' comes first and proves the value is not empty, which makes
            // reading its first character valid.
            if (!v || v->find('=') == std::string::npos || (*v)[0] == '=') {
                std::fprintf(stderr, "vekaudio: --param takes NAME=VALUE\n");
                return std::nullopt;
            }
            o.passed.insert(o.passed.end(), {"--param", *v});
        } else if (arg == "-r" || arg == "--recursive") {
            o.recursive = true;
        } else if (arg == "--overwrite" || arg == "-y") {
            o.overwrite = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "vekaudio: unknown option '%s'\n", arg.c_str());
            return std::nullopt;
        } else {
            o.inputs.push_back(arg);
        }
    }
    // Some refusals above print no message of their own; the usage text that RunBatch prints for
    // an empty result covers them.
    if (o.outDir.empty() || o.inputs.empty()) return std::nullopt;
    if (o.jobs == 0) o.jobs = ProcessorCount();
    return o;
}

// Joins OUTDIR and the relative name, then swaps the extension: "out", "live/a.b.mp3" and ".wav"
// give "out/live/a.b.wav". The path is normalised because PlanJobs compares outputs as strings,
// and "out/./a.wav" must equal "out/a.wav".
std::string OutputName(const BatchOptions& o, const fs::path& relative)
{
    fs::path name = fs::path(o.outDir) / relative;
    if (!o.extension.empty()) name.replace_extension(o.extension);
    return name.lexically_normal().string();
}

// An unreadable file counts as 0 bytes; the error is dropped here because the size only feeds the
// progress bar.
int64_t SizeOf(const std::string& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : int64_t(size);
}

// The folder's own name below OUTDIR, as `cp -r` places it ("." and ".."
// put the tree at OUTDIR itself).
fs::path FolderBase(const std::string& folder)
{
    // Normalising keeps a trailing slash, and "music/" then has no filename; its parent path is
    // "music", which does.
    fs::path name = fs::path(folder).lexically_normal();
    if (!name.has_filename()) name = name.parent_path();
    const std::string base = name.filename().string();
    return base == "." || base == ".." ? fs::path() : fs::path(base);
}

// Whether path lies below folder (both made absolute, links resolved).
bool Below(const fs::path& path, const fs::path& folder)
{
    std::error_code error;
    const fs::path a = fs::weakly_canonical(path, error), b = fs::weakly_canonical(folder, error);
    // Compares whole path components, not characters: "/data/out2/a.wav" is not below "/data/out",
    // since "out2" differs from "out". Reaching the end of b means that every component of the
    // folder matched.
    const auto [at, end] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    // An empty folder path would match at once, so it is ruled out explicitly.
    return at == b.end() && !b.empty();
}

// Builds the jobs in the order of the command line and decides all that can be known without
// converting. Problems become jobs that have already failed rather than errors returned, so they
// are reported and counted like the rest and do not hold up the other inputs.
std::vector<Job> PlanJobs(const BatchOptions& o)
{
    std::vector<Job> jobs;
    const std::set<std::string> extensions = o.recursive ? ReadableExtensions() : std::set<std::string>{};
    for (const std::string& input : o.inputs) {
        std::error_code error;
        if (fs::is_directory(input, error)) {
            if (!o.recursive) {
                // The empty output is harmless to the duplicate check below, which passes over
                // jobs that are no longer pending.
                jobs.push_back({input, "", 0, Outcome::Failed, "is a folder (-r converts the files below it)", {}});
                continue;
            }
            std::vector<TreeProblem> problems;
            // A tree that holds OUTDIR: what an earlier run wrote there is
            // not an input.
            for (const TreeFile& file : CollectTree(input, extensions, &problems))
                if (!Below(file.path, o.outDir))
                    jobs.push_back({file.path, OutputName(o, FolderBase(input) / file.relative), SizeOf(file.path)});
            for (const TreeProblem& p : problems)
                jobs.push_back({p.path, "", 0, Outcome::Failed, p.reason, {}});
            continue;
        }
        // A plain file lands directly in OUTDIR under its own filename; the folders it came from
        // are not mirrored.
        Job job{input, OutputName(o, fs::path(input).filename()), SizeOf(input)};
        if (auto problem = InputProblem(input)) {
            job.outcome = Outcome::Failed;
            job.message = *problem;
        }
        jobs.push_back(job);
    }
    // Two inputs that would make the same output: the first one wins, the
    // second is not allowed to replace it.
    std::map<std::string, std::string> taken;
    std::error_code ignored;
    for (Job& job : jobs) {
        if (job.outcome != Outcome::Pending) continue;
        // emplace leaves an existing entry alone, so at->second is the earlier input. With --ext
        // .ogg, "a/song.wav" and "b/song.mp3" both want "OUTDIR/song.ogg": the first keeps it and
        // the second fails, naming "a/song.wav".
        auto [at, added] = taken.emplace(job.out, job.in);
        if (!added) {
            job.outcome = Outcome::Failed;
            job.message = "its output " + job.out + " is also the output of " + at->second;
        } else if (!o.overwrite && fs::exists(fs::symlink_status(job.out, ignored))) {
            job.outcome = Outcome::Skipped;
            job.message = job.out + " exists";
        }
    }
    return jobs;
}

// ---------------------------------------------------------------- workers

// A path as a worker's argument: one that starts with '-' would read as an
// option.
std::string Argument(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

struct Worker {
    size_t job = 0;
    int out = -1, err = -1;  // the worker's standard output and errors, in memory files
};

std::string ReadAll(int fd)
{
    std::string text;
    // The worker wrote through a descriptor that shares this one's file offset, which therefore
    // stands at the end of its output. Without the rewind the read would return nothing.
    if (lseek(fd, 0, SEEK_SET) != 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, size_t(n));
    }
}

// Runs `vekaudio convert IN OUT --json --quiet …` for one job; -1 when no
// process could be started.
pid_t StartWorker(const BatchOptions& o, const Job& job, Worker* worker)
{
    std::vector<std::string> args{"vekaudio", "convert", Argument(job.in), Argument(job.out), "--json", "--quiet"};
    // Repeats the check of PlanJobs inside the worker: an output that appeared after planning is
    // still kept, and the worker answers "exists".
    if (!o.overwrite) args.push_back("-n");
    args.insert(args.end(), o.passed.begin(), o.passed.end());
    std::vector<char*> argv;
    // execv wants mutable char pointers. They point into args, which must not change from here
    // until the call.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Close-on-exec keeps these descriptors, and those of other running workers, out of the new
    // program. The dup2 copies made in the child do not carry the flag, so its standard streams
    // stay open.
    worker->out = memfd_create("vekaudio-out", MFD_CLOEXEC);
    worker->err = memfd_create("vekaudio-err", MFD_CLOEXEC);
    // A file that did get opened is left in *worker; the caller closes it.
    if (worker->out < 0 || worker->err < 0) return -1;
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A batch that dies (even by SIGKILL) stops its workers, and each
        // removes its unfinished output.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died between fork and prctl, too early for the death signal to be
        // sent. A changed parent process id reveals that case.
        if (getppid() != parent) _exit(127);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(worker->out, STDOUT_FILENO);
        dup2(worker->err, STDERR_FILENO);
        // Until execv the child still has the batch's handler, which would merely note a stop
        // signal in the child's copy of gStop and lose it at the exec. The default action ends the
        // child instead.
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            signal(s, SIG_DFL);
        // Runs this same executable even if it was started through a relative path or PATH;
        // args[0] is only the name shown.
        execv("/proc/self/exe", argv.data());
        // Reached only when execv failed. FinishJob then finds no result line and reports exit
        // status 127.
        _exit(127);
    }
    return pid;
}

// The last line of what a worker printed.
std::string LastLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

// Reads the worker's result line into its job.
void FinishJob(Job& job, const Worker& worker, int status)
{
    const std::string out = ReadAll(worker.out), err = ReadAll(worker.err);
    close(worker.out);
    close(worker.err);
    // The last argument turns exceptions off: empty or broken output gives a discarded value,
    // which is not an object and falls through to the exit status below.
    const nlohmann::json result = nlohmann::json::parse(LastLine(out), nullptr, false);
    // A result line takes precedence over the exit status, because a worker exits with 1 for
    // "exists" as well as for "failed" and only the line tells them apart.
    if (result.is_object() && result.contains("status")) {
        job.result = result;
        const std::string word = result.value("status", "");
        job.outcome = word == "converted" ? Outcome::Converted : word == "exists" ? Outcome::Skipped : Outcome::Failed;
        if (result.contains("error")) {
            const auto& error = result["error"];
            job.message = error.value("message", "failed");
            // Present when the audio library refused a call; the message then reads like "call
            // failed (0x80004005)".
            if (error.contains("hresult")) job.message += " (" + error.value("hresult", "") + ")";
        }
        // Replaces the worker's wording so that a late skip reads the same as one found by
        // PlanJobs.
        if (job.outcome == Outcome::Skipped) job.message = job.out + " exists";
        return;
    }
    job.outcome = Outcome::Failed;
    char reason[64];
    if (WIFSIGNALED(status))
        std::snprintf(reason, sizeof reason, "the conversion ended by signal %d", WTERMSIG(status));
    else
        std::snprintf(reason, sizeof reason, "the conversion failed (exit status %d)", WEXITSTATUS(status));
    job.message = reason;
    // What a dying worker printed last is usually the nearest thing to a cause, so one line of it
    // is appended.
    const std::string last = LastLine(err);
    if (!last.empty()) job.message += ": " + last;
}

// ---------------------------------------------------------------- progress

class BatchProgress {
public:
    BatchProgress(bool shown, size_t files, int64_t bytes) : shown_(shown), files_(files), bytes_(bytes) {}

    // Failed and skipped jobs count with their full size too; otherwise the bar could not reach
    // its end.
    void Count(const Job& job)
    {
        ++doneFiles_;
        doneBytes_ += job.bytes;
    }

    // A line printed while the bar is shown replaces it (and the bar comes
    // back on the next redraw).
    void Clear()
    {
        if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

    // Measures progress in bytes, or in files when the total size is 0. With 30 of 120 MB done
    // after 10 s, the fraction 0.25 fills 6 of 24 cells, the speed is 3 MB/s and the remaining 90
    // MB give 0:30 left.
    void Draw(bool last = false)
    {
        if (!shown_) return;
        const auto now = Clock::now();
        // The 100 ms limit applies only while a bar is on the screen, so a bar removed by Clear
        // comes back at the next call.
        if (!last && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double fraction = bytes_ > 0   ? double(doneBytes_) / double(bytes_)
                                : files_ > 0 ? double(doneFiles_) / double(files_)
                                             : 1.0;
        const double speed = seconds > 0 ? double(doneBytes_) / seconds : 0;
        const double left = speed > 0 ? double(bytes_ - doneBytes_) / speed : 0;
        constexpr int kWidth = 24;
        const int filled = int(std::clamp(fraction, 0.0, 1.0) * kWidth);
        const long leftSeconds = long(left + 0.5);
        std::fprintf(stderr, "\r[%s%s] %zu/%zu files  %.1f/%.1f MB  %.1f MB/s  %ld:%02ld left \033[K",
                     std::string(size_t(filled), '#').c_str(), std::string(size_t(kWidth - filled), '-').c_str(),
                     doneFiles_, files_, double(doneBytes_) / 1e6, double(bytes_) / 1e6, speed / 1e6, leftSeconds / 60,
                     leftSeconds % 60);
        if (last) std::fputc('\n', stderr);
        std::fflush(stderr);
        // After the last drawing the line is finished, and a later Clear must not erase it.
        drawn_ = !last;
    }

    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    size_t files_;
    int64_t bytes_;
    size_t doneFiles_ = 0;
    int64_t doneBytes_ = 0;
    Clock::time_point start_ = Clock::now(), lastDraw_{};
    bool drawn_ = false;
};

// ---------------------------------------------------------------- reporting

const char* Word(Outcome o)
{
    switch (o) {
    case Outcome::Converted: return "converted";
    case Outcome::Skipped: return "skipped";
    case Outcome::Failed: return "failed";
    default: return "pending";
    }
}

void Report(const BatchOptions& o, const Job& job, BatchProgress& progress)
{
    progress.Clear();
    if (o.json) {
        // Starts from the worker's line to keep its extra fields, such as the duration, then
        // overwrites the common ones. The worker may have been given "./-a.wav" for "-a.wav" and
        // says "exists" where the batch says "skipped".
        nlohmann::json line = job.result.is_object() ? job.result : nlohmann::json{{"input", job.in}};
        line["input"] = job.in;
        line["output"] = job.out;
        line["status"] = Word(job.outcome);
        if (job.outcome == Outcome::Failed && !line.contains("error")) line["error"] = {{"message", job.message}};
        // File names need not be valid UTF-8; the replace handler substitutes such bytes where
        // dump would otherwise throw.
        std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        std::fflush(stdout);
    } else if (job.outcome == Outcome::Failed) {
        std::fprintf(stderr, "vekaudio: %s: %s\n", job.in.c_str(), job.message.c_str());
    }
}

void Summarise(const BatchOptions& o, const std::vector<Job>& jobs, double seconds, bool interrupted)
{
    size_t converted = 0, skipped = 0, failed = 0, pending = 0;
    for (const Job& job : jobs) {
        converted += job.outcome == Outcome::Converted;
        skipped += job.outcome == Outcome::Skipped;
        failed += job.outcome == Outcome::Failed;
        // After an interruption these are the jobs that never started. Workers that were stopped
        // have been reaped by then and have an outcome.
        pending += job.outcome == Outcome::Pending;
    }
    // --quiet hides the summary of a good run only; failures and an interruption still print it.
    if (o.quiet && !failed && !interrupted) return;
    // JSON lines stay alone on standard output.
    FILE* to = o.json ? stderr : stdout;
    std::fprintf(to, "%zu files: %zu converted, %zu skipped (output exists), %zu failed", jobs.size(), converted,
                 skipped, failed);
    if (interrupted) std::fprintf(to, ", %zu not done (interrupted)", pending);
    std::fprintf(to, "; %.1f s\n", seconds);
}

// Makes the folders of a job's output; false with the reason in the job.
bool MakeFolder(Job& job)
{
    std::error_code error;
    const fs::path folder = fs::path(job.out).parent_path();
    // An empty parent means that the output goes into the current directory, where there is
    // nothing to create.
    if (folder.empty() || fs::is_directory(folder, error)) return true;
    fs::create_directories(folder, error);
    if (!error) return true;
    job.outcome = Outcome::Failed;
    job.message = "cannot make " + folder.string() + ": " + error.message();
    return false;
}

void Pause()
{
    // 20 ms keeps the polling cheap. A caught signal ends the sleep early, and the remainder is
    // deliberately not slept, so Run notices gStop at once.
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// The jobs in flight: at most o.jobs workers, the next job started as one
// ends; a stop signal ends the workers (each removes its unfinished output).
class Scheduler {
public:
    Scheduler(const BatchOptions& o, std::vector<Job>& jobs, BatchProgress& progress)
        : o_(o), jobs_(jobs), progress_(progress)
    {
        for (size_t i = 0; i < jobs.size(); ++i)
            if (jobs[i].outcome == Outcome::Pending) queue_.push_back(i);
    }

    // Runs every job; false when a signal stopped the batch.
    bool Run()
    {
        // Each round checks for a stop, fills the free slots, then reaps. After a successful reap
        // it goes round without pausing, so a freed slot is refilled immediately.
        while (!queue_.empty() || !running_.empty()) {
            if (gStop && !stopping_) Stop();
            if (!stopping_) StartWorkers();
            // Needed because a stop leaves the queue as it is; the loop condition alone would
            // never become false.
            if (stopping_ && running_.empty()) break;
            if (!ReapWorker()) {
                progress_.Draw();
                Pause();
            }
        }
        return !stopping_;
    }

private:
    // Runs once, since stopping_ is set first and also prevents new starts. The workers stay in
    // running_, and the loop goes on reaping them until the last has ended.
    void Stop()
    {
        stopping_ = true;
        for (const auto& [pid, worker] : running_)
            kill(pid, SIGTERM);
    }

    void Finish(Job& job)
    {
        progress_.Count(job);
        Report(o_, job, progress_);
    }

    void StartWorkers()
    {
        while (!queue_.empty() && running_.size() < size_t(o_.jobs)) {
            const size_t index = queue_.front();
            queue_.pop_front();
            Job& job = jobs_[index];
            // Folders are made just before each job starts, so an interrupted batch creates none
            // for jobs it did not reach.
            if (!MakeFolder(job)) {
                Finish(job);
                continue;
            }
            Worker worker{index};
            const pid_t pid = StartWorker(o_, job, &worker);
            if (pid < 0) {
                // Saved first, because the close calls below may change errno.
                const int error = errno;
                if (worker.out >= 0) close(worker.out);
                if (worker.err >= 0) close(worker.err);
                job.outcome = Outcome::Failed;
                job.message = std::string("cannot start a worker: ") + std::strerror(error);
                Finish(job);
                continue;
            }
            // A worker that has already ended remains a zombie until ReapWorker waits for it, so
            // its entry is in the map in time.
            running_.emplace(pid, worker);
        }
    }

    // Collects one worker that ended; false when none has.
    bool ReapWorker()
    {
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        // 0 means that children run but none has ended; -1 is an error, such as having no
        // children.
        if (done <= 0) return false;
        const auto it = running_.find(done);
        // A child that is not in the map was still collected, so the caller should look for
        // another one straight away.
        if (it == running_.end()) return true;
        // Copied because erase destroys the entry, while FinishJob still needs its descriptors.
        const Worker worker = it->second;
        running_.erase(it);
        Job& job = jobs_[worker.job];
        FinishJob(job, worker, status);
        Finish(job);
        return true;
    }

    const BatchOptions& o_;
    std::vector<Job>& jobs_;
    BatchProgress& progress_;
    std::deque<size_t> queue_;
    std::map<pid_t, Worker> running_;
    bool stopping_ = false;
};

}  // namespace

bool IsBatch(const std::vector<std::string>& args)
{
    for (const std::string& arg : args)
        if (arg == "-o" || arg == "--output-dir" || arg.rfind("-o=", 0) == 0 || arg.rfind("--output-dir=", 0) == 0)
            return true;
    return false;
}

int RunBatch(const std::vector<std::string>& args)
{
    const std::optional<BatchOptions> options = ParseBatchOptions(args);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const BatchOptions& o = *options;
    std::vector<Job> jobs = PlanJobs(o);
    int64_t bytes = 0;
    // Includes the jobs already settled, since these are counted into the bar as well; the total
    // and the done part must cover the same set.
    for (const Job& job : jobs)
        bytes += job.bytes;
    BatchProgress progress(!o.quiet && isatty(STDERR_FILENO), jobs.size(), bytes);
    // The jobs that PlanJobs settled are reported before the first worker starts, and Scheduler
    // queues only the others.
    for (const Job& job : jobs)
        if (job.outcome != Outcome::Pending) {
            progress.Count(job);
            Report(o, job, progress);
        }

    // Installed only now: during planning a signal simply ends the program, as there are no
    // workers to stop yet.
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
    const bool stopping = !Scheduler(o, jobs, progress).Run();
    progress.Draw(true);
    Summarise(o, jobs, progress.Seconds(), stopping);
    // The shell's convention for death by a signal: 130 for SIGINT (2), 143 for SIGTERM (15).
    if (stopping) return 128 + int(gStop);
    // Skipped jobs do not affect the exit status.
    for (const Job& job : jobs)
        if (job.outcome == Outcome::Failed) return 1;
    return 0;
}

}  // namespace vekaudio
