// Writing lame's finished info frame over the frame it reserved at the start
// of a closed MP3 stream.
#include "analysers/mpegheader.h"
#include "codec/encoders_mpeg.h"
#include "containers/byte_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vek::codec {

namespace {

using FrameHeader = vek::mpeg::FrameHeader;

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
        ByteReader chunk(head);
        uint32_t id = 0, size = 0;
        if (!chunk.ReadFourCc(id) || !chunk.Read32(size)) break;
        if (id == FourCc("data")) {
            range.begin = at + 8;
            range.end = std::min(range.begin + size, fileSize);
            return true;
        }
        at += 8 + uint64_t(size) + (size & 1);  // chunks are padded to even sizes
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
    const std::span<const uint8_t> start(head, got);
    if (Le32At(start, 0) == FourCc("RIFF") && Le32At(start, 8) == FourCc("WAVE"))
        return FindWaveData(fd, fileSize, range, reason);
    if (got >= kId3HeaderBytes && std::memcmp(head, "ID3", 3) == 0) {
        // "ID3", version, revision, flags, then the tag size as four 7-bit
        // groups; a byte with its top bit set means this is no tag header.
        ByteReader id3(start);
        uint8_t version = 0, revision = 0, flags = 0;
        uint32_t sizeField = 0;
        if (!id3.Skip(3) || !id3.Read8(version) || !id3.Read8(revision) || !id3.Read8(flags) ||
            !id3.Read32Be(sizeField) || (sizeField & 0x80808080u) != 0) {
            reason = "the ID3v2 tag header is damaged";
            return false;
        }
        uint64_t size = 0;
        for (int shift = 24; shift >= 0; shift -= 8)
            size = (size << 7) | ((sizeField >> shift) & 0x7F);
        // Only version 4 defines the footer (a copy of the header after the tag).
        const bool footer = version >= 4 && (flags & 0x10);
        range.begin = kId3HeaderBytes + size + (footer ? kId3HeaderBytes : 0);
        if (range.begin >= fileSize) {
            reason = "the ID3v2 tag runs to the end of the file";
            return false;
        }
    }
    return true;
}

// The byte length of the frame a valid header describes.
size_t FrameBytes(const FrameHeader& h) { return size_t(std::max<int32_t>(0, vek::mpeg::FrameLength(h))); }

// Bytes of layer III side information after the header (and CRC).
size_t SideInfoBytes(const FrameHeader& h)
{
    const bool mono = h.channelMode == 3;
    if (h.versionCode == vek::mpeg::kMpeg1) return mono ? 17 : 32;
    return mono ? 9 : 17;
}

// True when the frame carries a "Xing" (VBR/ABR) or "Info" (CBR) tag where
// layer III puts its main data.
bool HasInfoMarker(std::span<const uint8_t> frame, const FrameHeader& h)
{
    const std::optional<uint32_t> marker = Le32At(frame, 4 + (h.protectedByCrc ? 2 : 0) + SideInfoBytes(h));
    return marker == FourCc("Xing") || marker == FourCc("Info");
}

// True when the frame holds lame's empty placeholder (nothing but zeros after
// the header and CRC) or an info frame written before.
bool IsReservedFrame(std::span<const uint8_t> frame, const FrameHeader& h)
{
    if (HasInfoMarker(frame, h)) return true;
    const size_t body = 4 + (h.protectedByCrc ? 2 : 0);
    return frame.size() >= body &&
           std::all_of(frame.begin() + ptrdiff_t(body), frame.end(), [](uint8_t b) { return b == 0; });
}

// The info frame itself must be a whole layer III frame carrying its tag.
bool CheckInfoFrame(std::span<const uint8_t> infoFrame, FrameHeader& header, std::string& reason)
{
    if (infoFrame.size() < 4) {
        reason = "there is no info frame to write";
        return false;
    }
    const vek::mpeg::DecodedHeader decoded = vek::mpeg::DecodeHeaderAt(infoFrame, 0);
    const FrameHeader& h = decoded.header;
    if (!decoded.Valid() || h.layer != 3 || FrameBytes(h) != infoFrame.size() || !HasInfoMarker(infoFrame, h)) {
        reason = "the info frame given is not a layer III info frame";
        return false;
    }
    header = h;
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
    const vek::mpeg::DecodedHeader decoded = vek::mpeg::DecodeHeaderAt(head, 0);
    const FrameHeader& reserved = decoded.header;
    if (!decoded.Valid() || reserved.layer != 3)
        return Fail(fileName, "the stream does not start with a layer III frame");
    if (FrameBytes(reserved) != infoFrame.size())
        return Fail(fileName, "the reserved frame is " + std::to_string(FrameBytes(reserved)) +
                                  " bytes but the info frame " + std::to_string(infoFrame.size()));
    if ((reserved.word & kHeaderMatchMask) != (tag.word & kHeaderMatchMask))
        return Fail(fileName, "the first frame's version, rate or channel mode differ from the info frame's");
    if (range.end - range.begin < infoFrame.size()) return Fail(fileName, "the reserved frame is cut short");

    std::vector<uint8_t> frame(infoFrame.size());
    if (!ReadAt(file.fd(), range.begin, frame)) return Fail(fileName, "the reserved frame cannot be read");
    if (!IsReservedFrame(frame, reserved))
        return Fail(fileName, "the first frame holds audio, not a frame reserved for the info frame");

    if (!WriteAt(file.fd(), range.begin, infoFrame))
        return Status::Error("MP3 info frame for \"" + fileName + "\": writing failed (" + std::strerror(errno) + ")");
    if (!file.Close())
        return Status::Error("MP3 info frame for \"" + fileName + "\": closing failed (" + std::strerror(errno) + ")");
    return Status::Ok();
}

}  // namespace vek::codec
