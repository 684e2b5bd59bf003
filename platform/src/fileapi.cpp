// CreateFileA and the calls on an open file handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "file_internal.h"

using namespace vekcom::files;

namespace {

// Flag bits of dwFlagsAndAttributes (the attribute bits sit below them).
constexpr DWORD kFlagBits = 0xFFFF0000u;
constexpr DWORD kSupportedFlags = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_SEQUENTIAL_SCAN;
// The kernel moves at most about 2 GiB per call; stay well below.
constexpr size_t kTransferChunk = size_t(1) << 30;
// Bounds the open/create loop of OPEN_ALWAYS and CREATE_ALWAYS against a
// file that keeps appearing and vanishing under it.
constexpr int kCreateRaceAttempts = 64;

struct Rights {
    bool read = false;
    bool write = false;
    unsigned kinds = 0;  // access kinds that take part in sharing
};

Rights RightsOf(DWORD access)
{
    Rights rights;
    bool all = (access & GENERIC_ALL) != 0;
    rights.read = all || (access & (GENERIC_READ | FILE_READ_DATA));
    rights.write = all || (access & (GENERIC_WRITE | FILE_WRITE_DATA));
    // Execute access shares like read access.
    if (rights.read || (access & GENERIC_EXECUTE)) rights.kinds |= kReadKind;
    if (rights.write) rights.kinds |= kWriteKind;
    if (all || (access & DELETE)) rights.kinds |= kDeleteKind;
    return rights;
}

struct OpenedPath {
    UniqueFd fd;
    bool created = false;
    int error = 0;
};

// Opens without truncating; truncation waits until the share check passed.
OpenedPath OpenByDisposition(const char* path, DWORD disposition, int accessMode, mode_t createMode)
{
    OpenedPath result;
    int flags = accessMode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    auto open_with = [&](int extra) { return RetryOnInterrupt([&] { return open(path, flags | extra, createMode); }); };
    if (disposition == CREATE_NEW) {
        result.fd.Reset(open_with(O_CREAT | O_EXCL));
        result.created = true;
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        result.fd.Reset(open_with(0));
    } else {
        // Open first, create only if missing: tells "existed" exactly.
        for (int attempt = 0; attempt < kCreateRaceAttempts; ++attempt) {
            result.fd.Reset(open_with(0));
            if (result.fd.Get() >= 0 || errno != ENOENT) break;
            result.fd.Reset(open_with(O_CREAT | O_EXCL));
            result.created = true;
            if (result.fd.Get() >= 0 || errno != EEXIST) break;
            result.created = false;
        }
    }
    if (result.fd.Get() < 0) result.error = errno;
    return result;
}

// Opens a descriptor able to do what the handle may do; a file that is
// writable but not readable still opens for writing only.
OpenedPath OpenForRights(const char* path, DWORD disposition, const Rights& rights, mode_t createMode, int extraFlags,
                         int& accessMode)
{
    bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    accessMode = rights.write || truncates ? O_RDWR : O_RDONLY;
    OpenedPath opened = OpenByDisposition(path, disposition, accessMode | extraFlags, createMode);
    if (opened.error == EACCES && accessMode == O_RDWR && !rights.read) {
        accessMode = O_WRONLY;
        opened = OpenByDisposition(path, disposition, accessMode | extraFlags, createMode);
    }
    return opened;
}

DWORD CheckParameters(LPCSTR name, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                      HANDLE templateFile, const Rights& rights)
{
    if (!name) return ERROR_INVALID_PARAMETER;
    if (!*name) return ERROR_PATH_NOT_FOUND;
    if (share & ~DWORD(kAllKinds)) return ERROR_INVALID_PARAMETER;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
    if (disposition == TRUNCATE_EXISTING && !rights.write) return ERROR_INVALID_PARAMETER;
    if ((flags & kFlagBits) & ~kSupportedFlags) return ERROR_INVALID_PARAMETER;
    // Neither security descriptors nor templates can be honoured here;
    // refusing them beats creating a file other than the one asked for.
    if ((security && security->lpSecurityDescriptor) || templateFile) return ERROR_NOT_SUPPORTED;
    return ERROR_SUCCESS;
}

// Brings a fresh descriptor into the state the handle needs; returns a
// Win32 error. *isRegular says whether it is a regular file.
DWORD PrepareOpened(int fd, bool created, const Rights& rights, int accessMode, DWORD share, DWORD disposition,
                    DWORD flags, bool* isRegular)
{
    struct stat info = {};
    if (fstat(fd, &info) != 0) return ErrorFromErrno(errno);
    *isRegular = S_ISREG(info.st_mode);
    // A directory is no file (ERROR_ACCESS_DENIED, as on Windows without
    // backup semantics); pipes and sockets could block a reader forever. So
    // only regular files and character devices open.
    if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) return ERROR_ACCESS_DENIED;
    // The open was non-blocking so that a FIFO could not stall it; transfers
    // block. Of the flags F_SETFL can change the descriptor was opened with
    // O_NONBLOCK alone, so clearing them all clears just that one.
    if (fcntl(fd, F_SETFL, 0) < 0) return ErrorFromErrno(errno);
    if (!S_ISREG(info.st_mode)) return ERROR_SUCCESS;
    bool truncates = !created && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    // The read-only attribute is the owner's write bit, and it binds every
    // caller, the superuser too, as on Windows.
    if (!created && (rights.write || truncates) && !(info.st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
    DWORD error = AcquireShareLocks(fd, accessMode != O_WRONLY, accessMode != O_RDONLY, rights.kinds, share);
    if (error != ERROR_SUCCESS) return error;
    if (truncates && RetryOnInterrupt([&] { return ftruncate(fd, 0); }) != 0) return ErrorFromErrno(errno);
    if (truncates && disposition == CREATE_ALWAYS && (flags & FILE_ATTRIBUTE_READONLY) &&
        fchmod(fd, info.st_mode & 07777 & ~mode_t(0222)) != 0)
        return ErrorFromErrno(errno);
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    else if (flags & FILE_FLAG_RANDOM_ACCESS)
        posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return ERROR_SUCCESS;
}

HANDLE FailOpen(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// The open file behind a handle, or null with ERROR_INVALID_HANDLE set.
std::shared_ptr<FileObject> Lookup(HANDLE handle)
{
    std::shared_ptr<FileObject> file = FindHandle(handle);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

bool CurrentOffset(const FileObject& file, off_t& offset)
{
    offset = lseek(file.fd, 0, SEEK_CUR);
    return offset >= 0;
}

// Moves the file pointer of `file` (its mutex held); returns a Win32 error.
DWORD MovePointer(FileObject& file, LONGLONG distance, DWORD method, LONGLONG& position)
{
    off_t base = 0;
    if (method == FILE_CURRENT) {
        if (!CurrentOffset(file, base)) return ErrorFromErrno(errno);
    } else if (method == FILE_END) {
        struct stat info = {};
        if (fstat(file.fd, &info) != 0) return ErrorFromErrno(errno);
        base = info.st_size;
    } else if (method != FILE_BEGIN) {
        return ERROR_INVALID_PARAMETER;
    }
    LONGLONG target = 0;
    if (__builtin_add_overflow(LONGLONG(base), distance, &target))
        return distance < 0 ? DWORD(ERROR_NEGATIVE_SEEK) : DWORD(ERROR_INVALID_PARAMETER);
    if (target < 0) return ERROR_NEGATIVE_SEEK;
    off_t moved = lseek(file.fd, off_t(target), SEEK_SET);
    if (moved < 0) return ErrorFromErrno(errno);
    position = moved;
    return ERROR_SUCCESS;
}

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile)
{
    Rights rights = RightsOf(dwDesiredAccess);
    DWORD error = CheckParameters(lpFileName, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                                  dwFlagsAndAttributes, hTemplateFile, rights);
    if (error != ERROR_SUCCESS) return FailOpen(error);
    mode_t createMode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int extraFlags = (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) ? O_DSYNC : 0;
    int accessMode = O_RDONLY;
    OpenedPath opened = OpenForRights(lpFileName, dwCreationDisposition, rights, createMode, extraFlags, accessMode);
    if (opened.error) return FailOpen(ErrorForPath(opened.error, lpFileName));
    bool isRegular = false;
    error = PrepareOpened(opened.fd.Get(), opened.created, rights, accessMode, dwShareMode, dwCreationDisposition,
                          dwFlagsAndAttributes, &isRegular);
    if (error != ERROR_SUCCESS) return FailOpen(error);
    HANDLE handle = nullptr;
    try {
        auto file = std::make_shared<FileObject>();
        file->fd = opened.fd.Release();
        file->canRead = rights.read;
        file->canWrite = rights.write;
        file->isRegular = isRegular;
        handle = InsertHandle(std::move(file));
    } catch (const std::bad_alloc&) {
        handle = nullptr;
    }
    if (!handle) return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
    bool reportExisting =
        !opened.created && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    std::shared_ptr<FileObject> file = Lookup(hFile);
    if (!file) return FALSE;
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
    if (!file->canRead) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(file->mutex);
    auto* bytes = static_cast<unsigned char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToRead) {
        size_t chunk = std::min<size_t>(nNumberOfBytesToRead - done, kTransferChunk);
        ssize_t n = RetryOnInterrupt([&] { return read(file->fd, bytes + done, chunk); });
        if (n < 0) {
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
            return FailWithErrno(errno, Operation::Read);
        }
        if (n == 0) break;
        done += DWORD(n);
        if (!file->isRegular) break;
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    std::shared_ptr<FileObject> file = Lookup(hFile);
    if (!file) return FALSE;
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(file->mutex);
    auto* bytes = static_cast<const unsigned char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        size_t chunk = std::min<size_t>(nNumberOfBytesToWrite - done, kTransferChunk);
        ssize_t n = RetryOnInterrupt([&] { return write(file->fd, bytes + done, chunk); });
        // A write that moves nothing without an error can only mean no room.
        if (n <= 0) {
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            return n == 0 ? Fail(ERROR_DISK_FULL) : FailWithErrno(errno, Operation::Write);
        }
        done += DWORD(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    std::shared_ptr<FileObject> file = Lookup(hFile);
    if (!file) return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is a signed 32-bit number.
    LONGLONG distance = lpDistanceToMoveHigh
                            ? LONGLONG((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) | uint32_t(lDistanceToMove))
                            : LONGLONG(lDistanceToMove);
    LONGLONG position = 0;
    DWORD error;
    {
        std::lock_guard lock(file->mutex);
        error = MovePointer(*file, distance, dwMoveMethod, position);
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part a position past 4 GiB comes back cut to its low
    // 32 bits, as on Windows; callers of large files pass the high part.
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = LONG(uint64_t(position) >> 32);
    // A low part of 0xFFFFFFFF is a valid position: the cleared error tells
    // it from a failure.
    SetLastError(ERROR_SUCCESS);
    return DWORD(uint64_t(position) & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod)
{
    std::shared_ptr<FileObject> file = Lookup(hFile);
    if (!file) return FALSE;
    LONGLONG position = 0;
    DWORD error;
    {
        std::lock_guard lock(file->mutex);
        error = MovePointer(*file, liDistanceToMove.QuadPart, dwMoveMethod, position);
    }
    if (error != ERROR_SUCCESS) return Fail(error);
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    std::shared_ptr<FileObject> file = Lookup(hFile);
    if (!file) return INVALID_FILE_SIZE;
    struct stat info = {};
    if (fstat(file->fd, &info) != 0) {
        FailWithErrno(errno);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = uint64_t(info.st_size);
    if (lpFileSizeHigh) *lpFileSizeHigh = DWORD(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return DWORD(size & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    std::shared_ptr<FileObject> file = Lookup(hFile);
    if (!file) return FALSE;
    if (!lpFileSize) return Fail(ERROR_INVALID_PARAMETER);
    struct stat info = {};
    if (fstat(file->fd, &info) != 0) return FailWithErrno(errno);
    lpFileSize->QuadPart = info.st_size;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile)
{
    std::shared_ptr<FileObject> file = Lookup(hFile);
    if (!file) return FALSE;
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(file->mutex);
    off_t offset = 0;
    if (!CurrentOffset(*file, offset)) return FailWithErrno(errno);
    if (RetryOnInterrupt([&] { return ftruncate(file->fd, offset); }) != 0)
        return FailWithErrno(errno, Operation::Write);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile)
{
    std::shared_ptr<FileObject> file = Lookup(hFile);
    if (!file) return FALSE;
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
    if (RetryOnInterrupt([&] { return fsync(file->fd); }) != 0) return FailWithErrno(errno, Operation::Write);
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject)
{
    // The descriptor closes, and its share locks go, when the last call
    // still using the file returns.
    if (!RemoveHandle(hObject)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}
