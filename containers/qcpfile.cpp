#include "containers/qcpfile.h"

#include "containers/qcp_chunks.h"
#include "containers/riff_chunks.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <vector>

namespace vek {

namespace {

// The bytes of a file open in the multimedia layer, by absolute offset. Each
// read moves the file's position; the RIFF seeks set it again absolutely.
class MmioSource final : public ByteSource {
public:
    MmioSource(HMMIO file, int64_t size) : file_(file), size_(size) {}
    int64_t Size() const override { return size_; }
    size_t ReadAt(int64_t offset, std::span<uint8_t> into) override
    {
        // The multimedia layer's positions are signed 32-bit.
        if (offset < 0 || offset >= size_ || into.empty() || offset > INT32_MAX) return 0;
        const LONG wanted = LONG(std::min<int64_t>(int64_t(into.size()), size_ - offset));
        if (mmioSeek(file_, LONG(offset), SEEK_SET) != offset) return 0;
        const LONG got = mmioRead(file_, reinterpret_cast<HPSTR>(into.data()), wanted);
        return got > 0 ? size_t(got) : 0;
    }

private:
    HMMIO file_;
    int64_t size_;
};

// The bytes of the open form by absolute offset, through its own reads.
class FormSource final : public ByteSource {
public:
    using Reader = std::function<int32_t(int64_t, void*, int32_t)>;
    FormSource(Reader read, int64_t size) : read_(std::move(read)), size_(size) {}
    int64_t Size() const override { return size_; }
    size_t ReadAt(int64_t offset, std::span<uint8_t> into) override
    {
        if (offset < 0 || offset >= size_ || into.empty()) return 0;
        const int32_t wanted = int32_t(std::min<int64_t>({int64_t(into.size()), size_ - offset, INT32_MAX}));
        const int32_t got = read_(offset, into.data(), wanted);
        return got > 0 ? size_t(got) : 0;
    }

private:
    Reader read_;
    int64_t size_;
};

// A "data" chunk the walk stopped before (one that claims more than the
// "RIFF" chunk holds is still read, to the end of the file).
bool FindData(HMMIO file, const MMCKINFO& riff, MMCKINFO& data)
{
    if (mmioSeek(file, LONG(riff.dwDataOffset + 4), SEEK_SET) < 0) return false;
    data = MMCKINFO{};
    data.ckid = kChunkData;
    return mmioDescend(file, &data, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
}

}  // namespace

QcpFile::QcpFile() : RiffFormFile(kFormQlcm) {}

void QcpFile::Close(uint32_t)
{
    CloseHandleAndReset();
    totalSamples_ = 0;
    blockSize_ = 0;
    packets_ = FrameMap{};
}

bool QcpFile::ParseChunks(HMMIO file, int32_t fileLength, ChunkLayout& layout)
{
    totalSamples_ = 0;
    blockSize_ = 0;
    packets_ = FrameMap{};
    MMCKINFO riff{};
    if (!DescendIntoForm(file, kFormQlcm, riff)) return false;
    layout.riff = riff;
    std::vector<uint8_t> fmt;
    std::optional<QcpCodecInfo> codec;
    WalkSubChunks(file, riff, [&](const MMCKINFO& chunk) {
        if (chunk.ckid == kChunkFmt) {
            // Later "fmt " chunks replace earlier ones; refused ones are skipped.
            std::vector<uint8_t> payload = ReadChunkPayload(file, chunk, kQcpFmtKept);
            if (auto parsed = ParseQcpFmt(payload)) {
                codec = std::move(parsed);
                fmt = std::move(payload);
            }
        } else if (chunk.ckid == kChunkData && layout.data.ckid == 0) {
            layout.data = chunk;
        }
        return true;
    });
    if (!codec || (layout.data.ckid != kChunkData && !FindData(file, riff, layout.data))) return false;
    const int64_t offset = layout.data.dwDataOffset;
    const int64_t size = std::clamp<int64_t>(layout.data.cksize, 0, std::max<int64_t>(0, fileLength - offset));
    MmioSource source(file, fileLength);
    packets_ = FrameMap::Walk(source, offset, size, QcpPacketLengths(*codec));
    blockSize_ = codec->blockSize;
    totalSamples_ = packets_.Frames() * blockSize_;
    // Packets all of one length are blocks of that length; others have none.
    const int32_t uniform = packets_.UniformLength();
    format_ = QcpFormatRecord(fmt, *codec, uint16_t(uniform > 0 ? uniform : 1));
    return true;
}

std::unique_ptr<ByteSource> QcpFile::DataSource()
{
    return std::make_unique<FormSource>(
        [this](int64_t offset, void* buffer, int32_t count) { return ReadAt(offset, buffer, count); },
        DataOffset() + DataSize());
}

FramePlace QcpFile::Here()
{
    const std::unique_ptr<ByteSource> source = DataSource();
    return packets_.PlaceAtOrBefore(Position(), *source);
}

int64_t QcpFile::SeekPacket(int64_t offset, SeekOrigin origin)
{
    if (!IsOpen()) return 0;
    int64_t base = 0;
    switch (origin) {
    case seekorigin::Current: base = Position(); break;
    case seekorigin::End: base = StoredLength() - DataOffset(); break;
    case seekorigin::DataStart: break;
    default: return 0;
    }
    const int64_t target = base + offset;
    if (target < 0) return 0;
    const std::unique_ptr<ByteSource> source = DataSource();
    const FramePlace place = packets_.PlaceAtOrBefore(target, *source);
    Seek(place.byte, seekorigin::DataStart);
    return Position();
}

std::optional<int64_t> QcpFile::SeekSample(int64_t sample, SeekOrigin origin)
{
    if (!IsOpen()) return std::nullopt;
    const FramePlace here = Here();
    const std::optional<int64_t> frame = TargetFrame(packets_, blockSize_, here, sample, origin);
    if (!frame) return here.frame * blockSize_;
    const std::unique_ptr<ByteSource> source = DataSource();
    const FramePlace place = packets_.PlaceOfFrame(*frame, *source);
    Seek(place.byte, seekorigin::DataStart);
    return (Position() == place.byte ? place.frame : here.frame) * blockSize_;
}

}  // namespace vek
