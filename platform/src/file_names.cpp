// The file API calls that work on names: attributes, temporary files,
// delete and move.
//
// Attributes on Linux:
// - FILE_ATTRIBUTE_READONLY is the owner's write bit being clear. Setting it
//   clears every write bit; clearing it gives the owner write access back.
//   CreateFileA (write or delete access), DeleteFileA and a replacing
//   MoveFileExA refuse a read-only file with ERROR_ACCESS_DENIED, for every
//   caller, the superuser too.
// - Directories report FILE_ATTRIBUTE_DIRECTORY, regular files
//   FILE_ATTRIBUTE_ARCHIVE, names whose last part starts with a dot
//   FILE_ATTRIBUTE_HIDDEN; anything else with no other bit reports
//   FILE_ATTRIBUTE_NORMAL.
// - SetFileAttributesA accepts the other standard bits (hidden, system,
//   archive, temporary, ...) but keeps only read-only: Linux has nowhere to
//   store them.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_internal.h"

using namespace vekcom::files;

namespace {

constexpr DWORD kKnownAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL |
                                   FILE_ATTRIBUTE_TEMPORARY | 0x00001000u /* offline */ |
                                   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kKnownMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
constexpr UINT kUniqueRange = 0xFFFF;
constexpr size_t kPrefixCharacters = 3;
constexpr size_t kCopyChunk = size_t(1) << 20;

// Null names are a caller's mistake; an empty name names nothing.
DWORD CheckName(LPCSTR name)
{
    if (!name) return ERROR_INVALID_PARAMETER;
    return *name ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_PATH_NOT_FOUND);
}

bool IsHiddenName(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.find_last_of('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.size() > 1 && last[0] == '.' && last != "..";
}

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens `path` and takes delete access on it with every share bit, as a
// Windows delete or rename does: fails with ERROR_SHARING_VIOLATION while a
// handle that does not share delete is open. The hold lasts while `hold`
// stays open. A file this process cannot open at all cannot be checked.
DWORD HoldForRemoval(const char* path, UniqueFd& hold)
{
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    bool readable = true;
    hold.Reset(RetryOnInterrupt([&] { return open(path, flags | O_RDONLY); }));
    if (hold.Get() < 0 && errno == EACCES) {
        readable = false;
        hold.Reset(RetryOnInterrupt([&] { return open(path, flags | O_WRONLY); }));
    }
    if (hold.Get() < 0) return errno == ENOENT ? ErrorFromErrno(errno) : DWORD(ERROR_SUCCESS);
    struct stat info = {};
    if (fstat(hold.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return ERROR_SUCCESS;
    return AcquireShareLocks(hold.Get(), readable, !readable, kDeleteKind, kAllKinds);
}

// Checks that an existing regular file may be removed or replaced.
DWORD CheckRemovable(const char* path, const struct stat& info, UniqueFd& hold)
{
    if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
    if (!S_ISREG(info.st_mode)) return ERROR_SUCCESS;
    if (!(info.st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
    return HoldForRemoval(path, hold);
}

bool SyncDirectoryOf(const std::string& path)
{
    UniqueFd directory(open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.Get() >= 0 && RetryOnInterrupt([&] { return fsync(directory.Get()); }) == 0;
}

// 0 or errno.
int CopyContents(int from, int to)
{
    std::string buffer(kCopyChunk, '\0');
    for (;;) {
        ssize_t got = RetryOnInterrupt([&] { return read(from, buffer.data(), buffer.size()); });
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (ssize_t put = 0; put < got;) {
            ssize_t n = RetryOnInterrupt([&] { return write(to, buffer.data() + put, size_t(got - put)); });
            if (n <= 0) return n < 0 ? errno : ENOSPC;
            put += n;
        }
    }
}

// Renames without replacing; 0 or errno (EEXIST when the target exists).
int RenameNoReplace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the flag: a hard link fails on an existing target.
    if (link(from, to) != 0) return errno;
    unlink(from);
    return 0;
}

// Moves a regular file to another file system: copy beside the target, then
// rename into place, then remove the source. Returns a Win32 error.
DWORD CopyAcross(const char* from, const char* to, const struct stat& info, bool replace, bool writeThrough)
{
    UniqueFd source(RetryOnInterrupt([&] { return open(from, O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
    if (source.Get() < 0) return ErrorFromErrno(errno);
    std::string staging;
    UniqueFd copy;
    for (int attempt = 0; attempt < 16 && copy.Get() < 0; ++attempt) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(NextRandom()));
        staging = std::string(to) + suffix;
        copy.Reset(RetryOnInterrupt(
            [&] { return open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777); }));
        if (copy.Get() < 0 && errno != EEXIST) return ErrorFromErrno(errno);
    }
    if (copy.Get() < 0) return ERROR_FILE_EXISTS;
    int error = CopyContents(source.Get(), copy.Get());
    if (!error && writeThrough && fsync(copy.Get()) != 0) error = errno;
    if (!error) error = replace ? (rename(staging.c_str(), to) == 0 ? 0 : errno) : RenameNoReplace(staging.c_str(), to);
    if (error) {
        unlink(staging.c_str());
        return error == EEXIST ? DWORD(ERROR_ALREADY_EXISTS) : ErrorFromErrno(error, Operation::Write);
    }
    if (unlink(from) != 0) return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

DWORD MoveName(const char* from, const char* to, const struct stat& source, DWORD flags)
{
    bool replace = flags & MOVEFILE_REPLACE_EXISTING;
    int error = replace ? (rename(from, to) == 0 ? 0 : errno) : RenameNoReplace(from, to);
    if (error == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(source.st_mode))
        return CopyAcross(from, to, source, replace, flags & MOVEFILE_WRITE_THROUGH);
    if (error == EEXIST) return ERROR_ALREADY_EXISTS;
    return ErrorForPath(error, to);
}

// "<up to three characters of prefix>", whole UTF-8 sequences only.
std::string PrefixPart(LPCSTR prefix)
{
    std::string part;
    if (!prefix) return part;
    size_t characters = 0;
    for (const char* p = prefix; *p && characters < kPrefixCharacters; ++characters) {
        part += *p++;
        while ((static_cast<unsigned char>(*p) & 0xC0) == 0x80)
            part += *p++;
    }
    return part;
}

std::string UniqueName(const std::string& base, UINT unique)
{
    char number[16];
    snprintf(number, sizeof number, "%X.tmp", unique & kUniqueRange);
    return base + number;
}

bool FitsPath(const std::string& name) { return name.size() < MAX_PATH; }

}  // namespace

DWORD GetFileAttributesA(LPCSTR lpFileName)
{
    DWORD error = CheckName(lpFileName);
    struct stat info = {};
    if (error == ERROR_SUCCESS && stat(lpFileName, &info) != 0) error = ErrorForPath(errno, lpFileName);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(info.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(info.st_mode))
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (!(info.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    if (IsHiddenName(lpFileName)) attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes)
{
    DWORD error = CheckName(lpFileName);
    if (error != ERROR_SUCCESS) return Fail(error);
    if (dwFileAttributes & ~kKnownAttributes) return Fail(ERROR_INVALID_PARAMETER);
    struct stat info = {};
    if (stat(lpFileName, &info) != 0) return Fail(ErrorForPath(errno, lpFileName));
    mode_t mode = info.st_mode & 07777;
    mode_t wanted = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? mode & ~mode_t(0222) : mode | S_IWUSR;
    if (wanted != mode && chmod(lpFileName, wanted) != 0) return FailWithErrno(errno);
    return TRUE;
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer)
{
    // A relative TMPDIR would move with the working directory; it is not used.
    const char* directory = getenv("TMPDIR");
    std::string path = directory && directory[0] == '/' ? directory : "/tmp";
    if (path.back() != '/') path += '/';
    if (path.size() >= 0xFFFFFFFFu) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    DWORD needed = DWORD(path.size() + 1);
    if (nBufferLength < needed) return needed;
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::memcpy(lpBuffer, path.c_str(), needed);
    return needed - 1;
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName)
{
    if (!lpPathName || !lpTempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string base = lpPathName;
    if (!base.empty() && base.back() != '/') base += '/';
    std::string prefix = PrefixPart(lpPrefixString);
    // The name must stay inside lpPathName.
    if (prefix.find('/') != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    base += prefix;
    if (uUnique != 0) {
        std::string name = UniqueName(base, uUnique);
        if (!FitsPath(name)) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique;
    }
    UINT start = UINT(NextRandom() % kUniqueRange);
    for (UINT i = 0; i < kUniqueRange; ++i) {
        UINT unique = (start + i) % kUniqueRange + 1;
        std::string name = UniqueName(base, unique);
        if (!FitsPath(name)) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        int fd = RetryOnInterrupt(
            [&] { return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666); });
        if (fd >= 0) {
            close(fd);
            std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
            return unique;
        }
        if (errno != EEXIST) {
            SetLastError(errno == ENOENT || errno == ENOTDIR ? DWORD(ERROR_DIRECTORY) : ErrorFromErrno(errno));
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

BOOL DeleteFileA(LPCSTR lpFileName)
{
    DWORD error = CheckName(lpFileName);
    if (error != ERROR_SUCCESS) return Fail(error);
    struct stat info = {};
    if (lstat(lpFileName, &info) != 0) return Fail(ErrorForPath(errno, lpFileName));
    UniqueFd hold;
    error = CheckRemovable(lpFileName, info, hold);
    if (error != ERROR_SUCCESS) return Fail(error);
    if (unlink(lpFileName) != 0) return FailWithErrno(errno);
    return TRUE;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    // A null target asks for removal at reboot, which is not available.
    if (!lpExistingFileName || !lpNewFileName || (dwFlags & ~kKnownMoveFlags)) return Fail(ERROR_INVALID_PARAMETER);
    DWORD error = CheckName(lpExistingFileName);
    if (error == ERROR_SUCCESS) error = CheckName(lpNewFileName);
    if (error != ERROR_SUCCESS) return Fail(error);
    struct stat source = {};
    if (lstat(lpExistingFileName, &source) != 0) return Fail(ErrorForPath(errno, lpExistingFileName));
    // Renaming needs delete access to the source (a read-only file may be
    // renamed, as on Windows).
    UniqueFd sourceHold;
    if (S_ISREG(source.st_mode)) {
        error = HoldForRemoval(lpExistingFileName, sourceHold);
        if (error != ERROR_SUCCESS) return Fail(error);
    }
    struct stat target = {};
    UniqueFd targetHold;
    if (lstat(lpNewFileName, &target) == 0) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
        bool same = target.st_dev == source.st_dev && target.st_ino == source.st_ino;
        error = same ? DWORD(ERROR_SUCCESS) : CheckRemovable(lpNewFileName, target, targetHold);
        if (error != ERROR_SUCCESS) return Fail(error);
    } else if (errno != ENOENT) {
        return FailWithErrno(errno);
    }
    error = MoveName(lpExistingFileName, lpNewFileName, source, dwFlags);
    if (error != ERROR_SUCCESS) return Fail(error);
    if ((dwFlags & MOVEFILE_WRITE_THROUGH) && !SyncDirectoryOf(lpNewFileName))
        return FailWithErrno(errno, Operation::Write);
    return TRUE;
}
