// Translation of errno values into Win32 error codes.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "file_internal.h"

namespace vekcom::files {

DWORD ErrorFromErrno(int error, Operation operation)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    // The process or file-system size limit: named for what it is rather
    // than folded into ERROR_DISK_FULL, so that callers can tell "the disk
    // has room, this file may not grow" from a full disk.
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EBUSY: return ERROR_BUSY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ESPIPE: return ERROR_SEEK_ON_DEVICE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENXIO:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EIO:
        if (operation == Operation::Read) return ERROR_READ_FAULT;
        if (operation == Operation::Write) return ERROR_WRITE_FAULT;
        return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
    }
}

DWORD ErrorForPath(int error, const char* path)
{
    if (error != ENOENT || !path) return ErrorFromErrno(error);
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;  // the working directory exists
    folder.resize(slash == 0 ? 1 : slash);
    struct stat info = {};
    bool folderExists = stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return folderExists ? DWORD(ERROR_FILE_NOT_FOUND) : DWORD(ERROR_PATH_NOT_FOUND);
}

BOOL FailWithErrno(int error, Operation operation) { return Fail(ErrorFromErrno(error, operation)); }

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

}  // namespace vekcom::files
