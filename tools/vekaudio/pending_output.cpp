#include "pending_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vekaudio {

namespace {

namespace fs = std::filesystem;

// The temporary file the signal handler removes; one pending output a
// process (the tool converts one file a process).
char gPendingPath[4096];
volatile sig_atomic_t gPendingSet = 0;

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RemovePendingAndDie(int signal)
{
    if (gPendingSet) unlink(gPendingPath);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void CatchSignals()
{
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : kCleanedSignals)
        sigaction(s, &action, nullptr);
}

void RememberPending(const std::string& path)
{
    gPendingSet = 0;
    if (path.size() >= sizeof gPendingPath) return;
    std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
    gPendingSet = 1;
}

void ForgetPending() { gPendingSet = 0; }

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// renameat2's RENAME_NOREPLACE, with link and unlink where the file system
// has no such rename.
bool RenameNoReplace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (link(from, to) != 0) return false;
    unlink(from);
    return true;
}

}  // namespace

PendingOutput::~PendingOutput() { Discard(); }

bool PendingOutput::Begin(const std::string& target, std::string* error)
{
    Discard();
    target_ = target;
    struct stat existing {};
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        direct_ = true;
        path_ = target;
        return true;
    }
    // A symbolic link stays a link: the file it names is replaced.
    std::error_code linkError;
    if (exists && fs::is_symlink(target, linkError)) {
        const fs::path real = fs::canonical(target, linkError);
        if (!linkError) target_ = real.string();
    }
    // The kind comes from the name asked for, the folder from the file
    // replaced.
    const std::string asked = fs::path(target).filename().string();
    const size_t dot = asked.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : asked.substr(dot);
    // The temporary name is 8 bytes longer than the asked one; a long name
    // gives up the end of its stem to stay within a file name's limit.
    constexpr size_t kNameMax = 255, kAdded = 8;
    std::string stem = asked.substr(0, dot == std::string::npos ? asked.size() : dot);
    if (stem.size() + extension.size() + kAdded > kNameMax && extension.size() + kAdded < kNameMax)
        stem.resize(kNameMax - kAdded - extension.size());
    std::string pattern = (fs::path(target_).parent_path() / ("." + stem + ".XXXXXX" + extension)).string();
    const int fd = mkstemps(pattern.data(), int(extension.size()));
    if (fd < 0) {
        *error = Reason("cannot create a temporary file beside " + target);
        return false;
    }
    // The finished file gets the replaced file's permissions, else the
    // ones a new file gets.
    mode_t mode = 0;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    close(fd);
    path_ = pattern;
    pending_ = true;
    RememberPending(path_);
    CatchSignals();
    StartGuardian();
    return true;
}

bool PendingOutput::Commit(bool replace, bool* exists, std::string* error)
{
    *exists = false;
    if (direct_) return true;
    if (!pending_) {
        *error = "nothing to commit";
        return false;
    }
    const bool moved =
        replace ? std::rename(path_.c_str(), target_.c_str()) == 0 : RenameNoReplace(path_.c_str(), target_.c_str());
    if (!moved) {
        *exists = errno == EEXIST;
        *error =
            *exists ? target_ + " already exists (--overwrite replaces it)" : Reason("cannot rename to " + target_);
        Discard();
        return false;
    }
    pending_ = false;
    ForgetPending();
    ReleaseGuardian();
    return true;
}

void PendingOutput::Discard()
{
    if (pending_) {
        unlink(path_.c_str());
        pending_ = false;
        ForgetPending();
    }
    ReleaseGuardian();
}

// The guardian waits on a pipe whose only writer is this process: a byte
// means the temporary file was dealt with, the end of the pipe (this
// process died, even by SIGKILL) means it must go.
void PendingOutput::StartGuardian()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return;
    }
    if (child == 0) {
        for (int s : kCleanedSignals)
            signal(s, SIG_IGN);
        dup2(ends[0], STDIN_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close_range(3, ~0U, 0);
        char byte = 0;
        ssize_t got;
        do {
            got = read(STDIN_FILENO, &byte, 1);
        } while (got < 0 && errno == EINTR);
        if (got == 0) unlink(gPendingPath);
        _exit(0);
    }
    close(ends[0]);
    guardianPipe_ = ends[1];
    guardian_ = child;
}

void PendingOutput::ReleaseGuardian()
{
    if (guardianPipe_ >= 0) {
        const char done = 'd';
        ssize_t ignored = write(guardianPipe_, &done, 1);
        (void)ignored;
        close(guardianPipe_);
        guardianPipe_ = -1;
    }
    if (guardian_ > 0) {
        while (waitpid(guardian_, nullptr, 0) < 0 && errno == EINTR) {
        }
        guardian_ = -1;
    }
}

}  // namespace vekaudio
