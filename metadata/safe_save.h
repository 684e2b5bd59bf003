// Replacing a file's contents so that it is never lost: the new contents go
// to a temporary file in the same folder (unnamed until the commit where the
// file system allows it, else of a unique name, created exclusively), are
// synced, take the original's permission bits (and owner where the process
// may set it), and are renamed over the original in one step; then the
// folder is synced. Until that rename the original is untouched; a
// replacement that is not committed leaves no temporary file, and one whose
// process is killed before its commit leaves none either unless the file
// system has no unnamed files.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vek {

class SafeReplacement {
public:
    // A replacement of the file at path (a narrow name). Null when the
    // temporary file cannot be created (no such folder, no right to write
    // in it).
    static std::unique_ptr<SafeReplacement> Begin(const std::string& path);

    SafeReplacement(const SafeReplacement&) = delete;
    SafeReplacement& operator=(const SafeReplacement&) = delete;
    // Removes the temporary file unless Commit succeeded.
    ~SafeReplacement();

    // Appends bytes to the new contents; false when not all were written
    // (a full disk, a size limit). Once a write has failed, every later call
    // and Commit fail.
    bool Write(std::span<const uint8_t> bytes);
    // Appends length bytes of the open file `source` from offset (the audio
    // carried over unchanged), in the kernel where it can; false when fewer
    // arrive.
    bool CopyFrom(int source, int64_t offset, int64_t length);
    // Bytes written so far.
    int64_t Size() const { return size_; }

    // Syncs the new contents, gives them the original's mode and owner and
    // renames them over the original; false, with the original unchanged and
    // the temporary file removed, when any step fails.
    bool Commit();

    // The temporary file's name (for tests): empty while it has none.
    const std::string& TemporaryPath() const { return temporary_; }

private:
    SafeReplacement(std::string path, std::string temporary, int descriptor);
    // Gives the unnamed file a unique name beside the original.
    bool LinkUnnamed();

    std::string path_;
    std::string temporary_;
    int descriptor_ = -1;
    int64_t size_ = 0;
    bool failed_ = false;
    bool committed_ = false;
};

// A file's read-only protection lifted for the length of a save: the
// attributes are cleared when the read-only one is set, and put back when
// this object goes, whatever the save did.
class ReadOnlyLift {
public:
    explicit ReadOnlyLift(const std::string& path);
    ReadOnlyLift(const ReadOnlyLift&) = delete;
    ReadOnlyLift& operator=(const ReadOnlyLift&) = delete;
    ~ReadOnlyLift();

    // Whether the file was read-only when the lift began.
    bool Lifted() const { return lifted_; }

private:
    std::string path_;
    uint32_t attributes_ = 0;
    bool lifted_ = false;
};

// Syncs the open file's data: what an in-place rewrite calls between steps
// that must reach the disk in order. False when the platform reports a
// failure.
bool SyncFile(int descriptor);

}  // namespace vek
