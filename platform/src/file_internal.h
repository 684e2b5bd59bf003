// Pieces of the file API shared by its source files: errno translation,
// share-mode locks and the handle table.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#include <memory>
#include <mutex>

#include "vekcom/fileapi.h"

namespace vekcom::files {

// What a failing system call was doing; EIO reads differently for each.
enum class Operation { Other, Read, Write };

DWORD ErrorFromErrno(int error, Operation operation = Operation::Other);

// Sets the thread's last error from errno and returns FALSE, for the
// common "fail with the system's reason" exit of the BOOL functions.
BOOL FailWithErrno(int error, Operation operation = Operation::Other);

// As ErrorFromErrno for a call on `path`: a missing file whose folder is
// missing too reads ERROR_PATH_NOT_FOUND, as on Windows.
DWORD ErrorForPath(int error, const char* path);
BOOL Fail(DWORD error);

// Access kinds that take part in sharing. The values are those of the
// FILE_SHARE_* bits that allow the same kind to others.
enum AccessKind : unsigned {
    kReadKind = FILE_SHARE_READ,
    kWriteKind = FILE_SHARE_WRITE,
    kDeleteKind = FILE_SHARE_DELETE,
};
constexpr unsigned kAllKinds = kReadKind | kWriteKind | kDeleteKind;

// Takes the share-mode locks of one open file description: it claims the
// access kinds in `kinds` and denies the kinds missing from `share`, after
// checking that no other open file description (of this or any process)
// conflicts. `readable`/`writable` say how fd was opened, which decides the
// lock types it may take. Returns ERROR_SUCCESS, ERROR_SHARING_VIOLATION or
// the error of a failing lock call. Closing fd releases everything.
DWORD AcquireShareLocks(int fd, bool readable, bool writable, unsigned kinds, unsigned share);

// Owns a descriptor until it is handed on.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// One open file: its own open file description and the rights the handle
// was opened with (checked here, not by the kernel, because the descriptor
// may be opened with more access than the handle asked for).
struct FileObject {
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;
    // Regular files are read to the full count; devices return what they have.
    bool isRegular = false;
    // Serialises pointer moves and transfers that take several system calls.
    std::mutex mutex;

    FileObject() = default;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;
    ~FileObject();
};

// Process-wide table of open file handles. A HANDLE encodes a slot and the
// slot's generation, so a closed or forged handle is recognised without
// touching any descriptor.
HANDLE InsertHandle(std::shared_ptr<FileObject> file);
std::shared_ptr<FileObject> FindHandle(HANDLE handle);
std::shared_ptr<FileObject> RemoveHandle(HANDLE handle);

// Calls the system until it stops reporting EINTR.
template <typename Call>
auto RetryOnInterrupt(Call call)
{
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// A 64-bit value that differs between calls, threads and processes; used
// for lock slots, temporary names and back-off times (not for secrets).
uint64_t NextRandom();

}  // namespace vekcom::files
