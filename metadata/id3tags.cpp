#include "metadata/id3tags.h"

#include "metadata/descriptor.h"
#include "metadata/id3v1.h"
#include "metadata/id3v2.h"
#include "metadata/safe_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace vek {

namespace {

// Tags stacked at the head of a file (an older writer put its new tag in
// front of a 2.4 one) are all replaced, up to this many.
constexpr int kMaxStackedTags = 16;

// Bytes read at offset: fewer at the end of the file; nothing on an error.
std::optional<size_t> ReadAt(int fd, void* into, size_t count, int64_t offset)
{
    auto* bytes = static_cast<uint8_t*>(into);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, bytes + done, count - done, off_t(offset + int64_t(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += size_t(n);
    }
    return done;
}

bool ReadAllAt(int fd, void* into, size_t count, int64_t offset) { return ReadAt(fd, into, count, offset) == count; }

bool WriteAt(int fd, const void* from, size_t count, int64_t offset)
{
    const auto* bytes = static_cast<const uint8_t*>(from);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, count - done, off_t(offset + int64_t(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::optional<int64_t> LengthOf(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return int64_t(info.st_size);
}

// ---------------------------------------------------------------- version 1

bool ReadVersion1(int fd, int64_t length, TagRecord& tags)
{
    if (length < int64_t(id3v1::kRecordSize)) return false;
    std::array<uint8_t, id3v1::kRecordSize> bytes;
    if (!ReadAllAt(fd, bytes.data(), bytes.size(), length - int64_t(bytes.size()))) return false;
    const std::optional<id3v1::Record> record = id3v1::ParseRecord(bytes);
    return record && id3v1::StoreRecord(*record, tags);
}

bool WriteVersion1(const std::string& path, const TagRecord& tags)
{
    Descriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!file.IsOpen()) return false;
    const std::optional<int64_t> length = LengthOf(file.Get());
    if (!length) return false;
    std::array<uint8_t, id3v1::kRecordSize> old{};
    bool hasRecord = false;
    if (*length >= int64_t(old.size())) {
        if (!ReadAllAt(file.Get(), old.data(), old.size(), *length - int64_t(old.size()))) return false;
        hasRecord = std::memcmp(old.data(), "TAG", 3) == 0;
    }
    const int64_t offset = hasRecord ? *length - int64_t(old.size()) : *length;

    if (id3v1::IsRemoval(tags)) {
        const bool cut =
            offset == 0 || offset == *length || (::ftruncate(file.Get(), off_t(offset)) == 0 && SyncFile(file.Get()));
        return file.Close() && cut;
    }
    const std::array<uint8_t, id3v1::kRecordSize> record = id3v1::BuildRecord(tags);
    if (!WriteAt(file.Get(), record.data(), record.size(), offset) || !SyncFile(file.Get())) {
        // Back to the old bytes: the old record, or the length before the append.
        if (hasRecord)
            WriteAt(file.Get(), old.data(), old.size(), offset);
        else
            (void)::ftruncate(file.Get(), off_t(*length));
        SyncFile(file.Get());
        return false;
    }
    return file.Close();
}

// ---------------------------------------------------------------- version 2

bool ReadVersion2(int fd, int64_t length, TagRecord& tags)
{
    std::array<uint8_t, id3v2::kHeaderSize> head;
    if (!ReadAllAt(fd, head.data(), head.size(), 0)) return false;
    const std::optional<id3v2::Header> header = id3v2::ParseHeader(head);
    const uint64_t tagSize = header ? id3v2::kHeaderSize + uint64_t(header->size) : 0;
    if (!header || !header->IsReadable() || tagSize > uint64_t(length)) return false;
    std::vector<uint8_t> bytes(tagSize);
    if (!ReadAllAt(fd, bytes.data(), bytes.size(), 0)) return false;
    const std::optional<id3v2::Texts> texts = id3v2::ParseTag(bytes);
    return texts && id3v2::StoreTexts(*texts, tags);
}

// The 2.3 and 2.4 tags at the head of a file: where the bytes after them
// start, and the frames of them a 2.3 tag carries on. A tag that claims
// more than the file holds is not one.
struct OldTags {
    int64_t end = 0;
    std::vector<uint8_t> carried;
};

std::optional<OldTags> FindOldTags(int fd, int64_t length)
{
    OldTags old;
    for (int n = 0; n < kMaxStackedTags; ++n) {
        std::array<uint8_t, id3v2::kHeaderSize> head;
        const std::optional<size_t> got = ReadAt(fd, head.data(), head.size(), old.end);
        if (!got) return std::nullopt;
        const std::optional<id3v2::Header> header = id3v2::ParseHeader(std::span(head).first(*got));
        if (!header || !header->IsReadable() || header->TotalSize() > uint64_t(length - old.end)) break;
        std::vector<uint8_t> bytes(id3v2::kHeaderSize + size_t(header->size));
        if (!ReadAllAt(fd, bytes.data(), bytes.size(), old.end)) return std::nullopt;
        const std::vector<uint8_t> frames = id3v2::CarriedFrames(bytes);
        old.carried.insert(old.carried.end(), frames.begin(), frames.end());
        old.end += int64_t(header->TotalSize());
    }
    return old;
}

bool WriteVersion2(const std::string& path, const TagRecord& tags)
{
    Descriptor source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.IsOpen()) return false;
    const std::optional<int64_t> length = LengthOf(source.Get());
    if (!length) return false;
    const std::optional<OldTags> old = FindOldTags(source.Get(), *length);
    if (!old) return false;
    const std::optional<std::vector<uint8_t>> tag = id3v2::BuildTag(id3v2::WrittenTexts(tags), old->carried);
    if (!tag) return false;
    const std::unique_ptr<SafeReplacement> save = SafeReplacement::Begin(path);
    if (!save) return false;
    return save->Write(*tag) && save->CopyFrom(source.Get(), old->end, *length - old->end) && save->Commit();
}

}  // namespace

bool ReadId3Tags(const std::string& path, int version, TagRecord& tags)
{
    if (version != 1 && version != 2) return false;
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen()) return false;
    const std::optional<int64_t> length = LengthOf(file.Get());
    if (!length) return false;
    return version == 1 ? ReadVersion1(file.Get(), *length, tags) : ReadVersion2(file.Get(), *length, tags);
}

bool WriteId3Tags(const std::string& path, int version, const TagRecord& tags)
{
    if (version == 1) return WriteVersion1(path, tags);
    if (version == 2) return WriteVersion2(path, tags);
    return true;
}

}  // namespace vek
