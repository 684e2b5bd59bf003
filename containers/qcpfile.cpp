#include "containers/qcpfile.h"

#include "containers/qcp_chunks.h"
#include "containers/riff_chunks.h"

#include <algorithm>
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
        if (offset < 0 || offset >= size_ || into.empty() || offset > kLastRiffOffset) return 0;
        const LONG wanted = LONG(std::min<int64_t>(int64_t(into.size()), size_ - offset));
        if (mmioSeek(file_, LONG(offset), SEEK_SET) != offset) return 0;
        const LONG got = mmioRead(file_, reinterpret_cast<HPSTR>(into.data()), wanted);
        return got > 0 ? size_t(got) : 0;
    }

private:
    HMMIO file_;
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

FramePlace QcpFile::Here()
{
    MmioSource source(Handle(), int64_t(DataOffset()) + DataSize());
    return packets_.PlaceAtOrBefore(Position(), source);
}

int32_t QcpFile::SeekPacket(int32_t offset, SeekOrigin origin)
{
    if (!Handle()) return 0;
    int64_t base = 0;
    switch (origin) {
    case seekorigin::Current: base = Position(); break;
    case seekorigin::End: base = int64_t(mmioSeek(Handle(), 0, SEEK_END)) - DataOffset(); break;
    case seekorigin::DataStart: break;
    default: return 0;
    }
    const int64_t target = base + offset;
    if (target < 0) {
        mmioSeek(Handle(), DataOffset() + Position(), SEEK_SET);
        return 0;
    }
    MmioSource source(Handle(), int64_t(DataOffset()) + DataSize());
    const FramePlace place = packets_.PlaceAtOrBefore(target, source);
    Seek(int32_t(place.byte), seekorigin::DataStart);
    return Position();
}

std::optional<int64_t> QcpFile::SeekSample(int64_t sample, SeekOrigin origin)
{
    if (!Handle()) return std::nullopt;
    const FramePlace here = Here();
    const std::optional<int64_t> frame = TargetFrame(packets_, blockSize_, here, sample, origin);
    if (!frame) {
        mmioSeek(Handle(), DataOffset() + Position(), SEEK_SET);
        return here.frame * blockSize_;
    }
    MmioSource source(Handle(), int64_t(DataOffset()) + DataSize());
    const FramePlace place = packets_.PlaceOfFrame(*frame, source);
    Seek(int32_t(place.byte), seekorigin::DataStart);
    return (Position() == place.byte ? place.frame : here.frame) * blockSize_;
}

}  // namespace vek
