#include "metadata/safe_save.h"

#include <vekcom/fileapi.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace vek {

namespace {

constexpr int kNameAttempts = 100;
constexpr size_t kCopyBlock = size_t(1) << 20;
constexpr int64_t kCopyPiece = int64_t(8) << 20;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A name beside path that no file has: the original's name, a dot in front
// so that listings pass over it, and a random tail.
std::string CandidateName(const std::string& path, std::mt19937_64& random)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char tail[24];
    std::snprintf(tail, sizeof tail, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    return folder + "." + name + tail;
}

bool WriteAll(int descriptor, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(descriptor, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

bool SyncFolder(const std::string& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool synced = ::fsync(descriptor) == 0;
    return ::close(descriptor) == 0 && synced;
}

}  // namespace

std::unique_ptr<SafeReplacement> SafeReplacement::Begin(const std::string& path)
{
    if (path.empty()) return nullptr;
    // A file without a name until the commit: a process killed while it
    // writes leaves nothing behind. Linking it needs /proc/self/fd.
    if (::access("/proc/self/fd", X_OK) == 0) {
        const int descriptor = ::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (descriptor >= 0)
            return std::unique_ptr<SafeReplacement>(new SafeReplacement(path, std::string(), descriptor));
    }
    // File systems without unnamed files: a named one, made exclusively.
    std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string temporary = CandidateName(path, random);
        const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0)
            return std::unique_ptr<SafeReplacement>(new SafeReplacement(path, std::move(temporary), descriptor));
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

SafeReplacement::SafeReplacement(std::string path, std::string temporary, int descriptor)
    : path_(std::move(path)), temporary_(std::move(temporary)), descriptor_(descriptor)
{}

SafeReplacement::~SafeReplacement()
{
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool SafeReplacement::Write(std::span<const uint8_t> bytes)
{
    if (failed_ || descriptor_ < 0) return false;
    if (!WriteAll(descriptor_, bytes.data(), bytes.size())) {
        failed_ = true;
        return false;
    }
    size_ += int64_t(bytes.size());
    return true;
}

bool SafeReplacement::CopyFrom(int source, int64_t offset, int64_t length)
{
    if (failed_ || descriptor_ < 0 || offset < 0 || length < 0) return false;
    off64_t from = offset;
    int64_t left = length;
    // The kernel copies (and may share blocks) without the bytes passing
    // through here, in pieces whose writeback starts at once, so that the
    // sync of the commit finds little left to write; where it cannot copy,
    // a plain read and write loop follows.
    while (left > 0) {
        const off64_t pieceStart = off64_t(size_);
        const ssize_t n =
            ::copy_file_range(source, &from, descriptor_, nullptr, size_t(std::min<int64_t>(left, kCopyPiece)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left -= n;
        size_ += n;
        ::sync_file_range(descriptor_, pieceStart, n, SYNC_FILE_RANGE_WRITE);
    }
    std::unique_ptr<uint8_t[]> block;
    while (left > 0) {
        if (!block) block.reset(new uint8_t[kCopyBlock]);
        const ssize_t n = ::pread(source, block.get(), size_t(std::min<int64_t>(left, int64_t(kCopyBlock))), from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !WriteAll(descriptor_, block.get(), size_t(n))) {
            failed_ = true;
            return false;
        }
        from += n;
        left -= n;
        size_ += n;
    }
    return true;
}

bool SafeReplacement::Commit()
{
    if (failed_ || descriptor_ < 0 || committed_) return false;
    struct stat original {};
    bool ok = ::stat(path_.c_str(), &original) == 0;
    if (ok) {
        // The owner can only be kept where the process may give it away;
        // elsewhere the new file keeps this process's owner.
        if (original.st_uid != ::geteuid() || original.st_gid != ::getegid())
            (void)::fchown(descriptor_, original.st_uid, original.st_gid);
        ok = ::fchmod(descriptor_, original.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(descriptor_) == 0;
    ok = ok && (!temporary_.empty() || LinkUnnamed());
    const bool closed = ::close(descriptor_) == 0;
    descriptor_ = -1;
    ok = ok && closed && ::rename(temporary_.c_str(), path_.c_str()) == 0;
    if (!ok) {
        failed_ = true;
        return false;
    }
    committed_ = true;
    // The rename has happened; a failing folder sync cannot undo it.
    SyncFolder(FolderOf(path_));
    return true;
}

bool SafeReplacement::LinkUnnamed()
{
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
    std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = CandidateName(path_, random);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

ReadOnlyLift::ReadOnlyLift(const std::string& path) : path_(path)
{
    const DWORD attributes = GetFileAttributesA(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return;
    attributes_ = attributes;
    lifted_ = SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL) != FALSE;
}

ReadOnlyLift::~ReadOnlyLift()
{
    if (lifted_) SetFileAttributesA(path_.c_str(), attributes_);
}

bool SyncFile(int descriptor) { return descriptor >= 0 && ::fsync(descriptor) == 0; }

}  // namespace vek
