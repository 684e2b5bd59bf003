// Writing lame's finished info frame over the frame it reserved at the start
// of a closed MP3 stream.
#include "codec/encode_mpeg_internal.h"
#include "codec/encoders_mpeg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vek::codec {

namespace {

using mpeg::FrameHeader;

// RIFF files name their chunks in turn; a file that has no "data" chunk
// among this many is not one of ours.
constexpr int kMaxRiffChunks = 4096;
constexpr size_t kId3HeaderBytes = 10;
// Header bits that must agree between the reserved frame and the info frame:
// all but the private bit, the mode extension and the copyright/original
// bits, which lame may set differently in the two.
constexpr uint32_t kHeaderMatchMask = 0xFFFFFEC3;

Status Fail(const std::string& fileName, const std::string& reason)
{
    return Status::Error("MP3 info frame for \"" + fileName + "\": " + reason + "; the file is left unchanged");
}

class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }
    // Closes now so that a failing close is reported.
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Reads exactly bytes.size() bytes at `offset`.
bool ReadAt(int fd, uint64_t offset, std::span<uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool WriteAt(int fd, uint64_t offset, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Where the MPEG stream lies in the file: [begin, end).
struct StreamRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// The "data" chunk of a RIFF WAVE file, walking the chunks after "WAVE".
bool FindWaveData(int fd, uint64_t fileSize, StreamRange& range, std::string& reason)
{
    uint64_t at = 12;
    for (int i = 0; i < kMaxRiffChunks && at + 8 <= fileSize; ++i) {
        uint8_t head[8];
        if (!ReadAt(fd, at, head)) break;
        const uint64_t size = Le32(head + 4);
        if (std::memcmp(head, "data", 4) == 0) {
            range.begin = at + 8;
            range.end = std::min(range.begin + size, fileSize);
            return true;
        }
        at += 8 + size + (size & 1);  // chunks are padded to even sizes
    }
    reason = "the RIFF WAVE file has no \"data\" chunk";
    return false;
}

// Where the stream starts: after an ID3v2 tag, inside a RIFF WAVE "data"
// chunk, or at the start of the file.
bool FindStream(int fd, uint64_t fileSize, StreamRange& range, std::string& reason)
{
    uint8_t head[12] = {};
    const size_t got = size_t(std::min<uint64_t>(fileSize, sizeof head));
    if (!ReadAt(fd, 0, std::span(head, got))) {
        reason = "the file cannot be read";
        return false;
    }
    range = {0, fileSize};
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
        return FindWaveData(fd, fileSize, range, reason);
    if (got >= kId3HeaderBytes && std::memcmp(head, "ID3", 3) == 0) {
        // The tag size is four 7-bit groups; a byte with its top bit set
        // means this is no tag header.
        if ((head[6] | head[7] | head[8] | head[9]) & 0x80) {
            reason = "the ID3v2 tag header is damaged";
            return false;
        }
        const uint64_t size = (uint64_t(head[6]) << 21) | (uint64_t(head[7]) << 14) | (uint64_t(head[8]) << 7) | head[9];
        // Only version 4 defines the footer (a copy of the header after the tag).
        const bool footer = head[3] >= 4 && (head[5] & 0x10);
        range.begin = kId3HeaderBytes + size + (footer ? kId3HeaderBytes : 0);
        if (range.begin >= fileSize) {
            reason = "the ID3v2 tag runs to the end of the file";
            return false;
        }
    }
    return true;
}

// True when the frame carries a "Xing" (VBR/ABR) or "Info" (CBR) tag where
// layer III puts its main data.
bool HasInfoMarker(std::span<const uint8_t> frame, const FrameHeader& h)
{
    const size_t marker = 4 + (h.protection ? 2 : 0) + h.SideInfoBytes();
    return marker + 4 <= frame.size() &&
           (std::memcmp(frame.data() + marker, "Xing", 4) == 0 || std::memcmp(frame.data() + marker, "Info", 4) == 0);
}

// True when the frame holds lame's empty placeholder (nothing but zeros after
// the header and CRC) or an info frame written before.
bool IsReservedFrame(std::span<const uint8_t> frame, const FrameHeader& h)
{
    if (HasInfoMarker(frame, h)) return true;
    const size_t body = 4 + (h.protection ? 2 : 0);
    return frame.size() >= body && std::all_of(frame.begin() + ptrdiff_t(body), frame.end(), [](uint8_t b) { return b == 0; });
}

// The info frame itself must be a whole layer III frame carrying its tag.
bool CheckInfoFrame(std::span<const uint8_t> infoFrame, FrameHeader& header, std::string& reason)
{
    if (infoFrame.size() < 4) {
        reason = "there is no info frame to write";
        return false;
    }
    auto h = mpeg::ParseFrameHeader(infoFrame.data());
    if (!h || h->layer != 3 || h->FrameBytes() != infoFrame.size() || !HasInfoMarker(infoFrame, *h)) {
        reason = "the info frame given is not a layer III info frame";
        return false;
    }
    header = *h;
    return true;
}

}  // namespace

Status WriteMp3InfoFrame(const std::string& fileName, std::span<const uint8_t> infoFrame)
{
    FrameHeader tag;
    std::string reason;
    if (!CheckInfoFrame(infoFrame, tag, reason)) return Fail(fileName, reason);

    File file(::open(fileName.c_str(), O_RDWR | O_CLOEXEC));
    if (file.fd() < 0) return Fail(fileName, std::string("cannot open it (") + std::strerror(errno) + ")");
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(fileName, "it is not a regular file");
    const uint64_t fileSize = uint64_t(st.st_size);

    StreamRange range;
    if (!FindStream(file.fd(), fileSize, range, reason)) return Fail(fileName, reason);
    if (range.end - range.begin < 4) return Fail(fileName, "the stream holds no frame");

    uint8_t head[4];
    if (!ReadAt(file.fd(), range.begin, head)) return Fail(fileName, "the first frame cannot be read");
    const auto reserved = mpeg::ParseFrameHeader(head);
    if (!reserved || reserved->layer != 3) return Fail(fileName, "the stream does not start with a layer III frame");
    if (reserved->FrameBytes() != infoFrame.size())
        return Fail(fileName, "the reserved frame is " + std::to_string(reserved->FrameBytes()) +
                                  " bytes but the info frame " + std::to_string(infoFrame.size()));
    if ((reserved->word & kHeaderMatchMask) != (tag.word & kHeaderMatchMask))
        return Fail(fileName, "the first frame's version, rate or channel mode differ from the info frame's");
    if (range.end - range.begin < infoFrame.size()) return Fail(fileName, "the reserved frame is cut short");

    std::vector<uint8_t> frame(infoFrame.size());
    if (!ReadAt(file.fd(), range.begin, frame)) return Fail(fileName, "the reserved frame cannot be read");
    if (!IsReservedFrame(frame, *reserved))
        return Fail(fileName, "the first frame holds audio, not a frame reserved for the info frame");

    if (!WriteAt(file.fd(), range.begin, infoFrame))
        return Status::Error("MP3 info frame for \"" + fileName + "\": writing failed (" + std::strerror(errno) + ")");
    if (!file.Close())
        return Status::Error("MP3 info frame for \"" + fileName + "\": closing failed (" + std::strerror(errno) + ")");
    return Status::Ok();
}

}  // namespace vek::codec
