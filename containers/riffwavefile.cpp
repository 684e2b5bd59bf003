#include "containers/riffwavefile.h"

#include "containers/byte_reader.h"
#include "containers/riff_chunks.h"

#include <algorithm>
#include <array>

namespace vek {

namespace {

// Where the "RIFF" size field sits and what it leaves out (id and size).
constexpr int64_t kRiffSizeField = 4;
constexpr int64_t kChunkHeaderSize = 8;
// The length a file closed as RF64 may reach; far beyond any disk, so that
// offsets never overflow.
constexpr int64_t kLongestWideFile = int64_t(1) << 62;
// One platform write moves at most 1 GB here.
constexpr int64_t kWritePiece = 0x40000000;

MMCKINFO ChunkRecord(FOURCC id, FOURCC type, int64_t size, int64_t payloadOffset)
{
    MMCKINFO record{};
    record.ckid = id;
    record.fccType = type;
    record.cksize = DWORD(std::min<int64_t>(size, 0xFFFFFFFF));
    record.dwDataOffset = DWORD(std::min<int64_t>(payloadOffset, 0xFFFFFFFF));
    return record;
}

}  // namespace

RiffWaveFile::RiffWaveFile() : RiffFormFile(kFormWave) {}

bool RiffWaveFile::WalkChunks(ByteSource& bytes, int64_t length, ChunkLayout& layout)
{
    const std::optional<WaveLayout> wave = ReadWaveLayout(bytes, length);
    if (!wave) return false;
    format_ = wave->format;
    factSamples_ = wave->factSamples;
    layout.riff = ChunkRecord(wave->formId, kFormWave, wave->formSize, wave->formOffset);
    layout.data = ChunkRecord(kChunkData, 0, wave->dataSize, wave->dataOffset);
    layout.dataOffset = wave->dataOffset;
    layout.dataSize = wave->dataSize;
    return true;
}

int64_t RiffWaveFile::WriteLimit() const
{
    // The header decides: a file whose header kept no room for "ds64"
    // cannot become RF64.
    const bool wide = dataOffset_ != 0 ? ds64Offset_ != 0 : largeFileMode_ != 0;
    return wide ? kLongestWideFile : RiffFormFile::WriteLimit();
}

void RiffWaveFile::Close(uint32_t factValue) { CloseWithSamples(factValue); }

void RiffWaveFile::CloseWithSamples(uint64_t samples)
{
    if (mode_ == openmode::Create && dataOffset_ != 0) FinishChunks(samples);
    CloseHandleAndReset();
    factOffset_ = 0;
    ds64Offset_ = 0;
    factSamples_.reset();
}

bool RiffWaveFile::WriteLittle32At(int64_t offset, uint32_t value)
{
    uint8_t field[4];
    StoreLittle32(field, value);
    return WriteAt(offset, field, 4) == 4;
}

void RiffWaveFile::FinishChunks(uint64_t samples)
{
    // Sizes come from the file's real length, so a file whose last writes
    // failed (a full disk) still describes what it holds. Only fields
    // inside the file are written (and one pad byte tried).
    int64_t length = StoredLength();
    if (length < dataOffset_) return;
    const int64_t audio = length - dataOffset_;
    if (audio & 1) {
        const uint8_t pad = 0;
        if (WriteAt(length, &pad, 1) == 1) ++length;
    }
    if (length > kLongestRiffFile && ds64Offset_ != 0) {
        FinishAsRf64(length, audio, samples);
        return;
    }
    // Sizes that do not fit (a file grown past 4 GB by someone else) stay
    // placeholders, which readers take as "to the end of the file".
    const auto field = [](int64_t size) { return size <= kSizeNotGiven ? uint32_t(size) : kSizeNotGiven; };
    WriteLittle32At(dataOffset_ - 4, field(audio));
    WriteLittle32At(kRiffSizeField, field(length - kChunkHeaderSize));
    if (samples != 0 && factOffset_ != 0) WriteLittle32At(factOffset_, uint32_t(samples));
}

void RiffWaveFile::FinishAsRf64(int64_t length, int64_t audio, uint64_t samples)
{
    ByteWriter form;
    form.PutFourCc(kFormRf64);
    form.Put32(kSizeNotGiven);
    WriteAt(0, form.Bytes().data(), int32_t(form.Size()));
    ByteWriter ds64;
    ds64.PutFourCc(kChunkDs64);
    ds64.Put32(uint32_t(kDs64PayloadSize));
    ds64.PutBytes(BuildDs64Payload(uint64_t(length - kChunkHeaderSize), uint64_t(audio), samples));
    WriteAt(ds64Offset_ - kChunkHeaderSize, ds64.Bytes().data(), int32_t(ds64.Size()));
    WriteLittle32At(dataOffset_ - 4, kSizeNotGiven);
    if (factOffset_ != 0) WriteLittle32At(factOffset_, kSizeNotGiven);
}

int32_t RiffWaveFile::Write(const void* buffer, int32_t count)
{
    if (!IsOpen() || count <= 0 || !buffer) return 0;
    const int64_t at = dataOffset_ + position_;
    if (mode_ == openmode::Create) {
        if (dataOffset_ == 0 || at + count > WriteLimit()) return 0;
    } else if (mode_ == openmode::ReadWrite) {
        count = int32_t(std::min<int64_t>(count, std::max<int64_t>(0, dataSize_ - position_)));
        if (count == 0) return 0;
    } else {
        return 0;
    }
    const int32_t written = WriteAt(at, buffer, count);
    if (written <= 0) return 0;
    position_ += written;
    if (mode_ == openmode::Create) dataSize_ = std::max(dataSize_, position_);
    return written;
}

int64_t RiffWaveFile::WriteAudio(std::span<const uint8_t> audio)
{
    const int64_t count = int64_t(audio.size());
    int64_t total = 0;
    while (total < count) {
        const int32_t piece = int32_t(std::min(count - total, kWritePiece));
        const int32_t written = Write(audio.data() + total, piece);
        total += written;
        if (written < piece) break;
    }
    return total;
}

bool RiffWaveFile::WriteHeader()
{
    if (!IsOpen() || mode_ != openmode::Create || dataOffset_ != 0 || format_.FormatTag() == 0) return false;
    const WaveHeader header = BuildWaveHeader(format_, broadcastMpeg_ != 0, largeFileMode_ != 0);
    const int32_t size = int32_t(header.bytes.size());
    if (WriteAt(0, header.bytes.data(), size) != size) return false;
    riffChunk_ = ChunkRecord(FOURCC_RIFF, kFormWave, 0, kChunkHeaderSize);
    subChunk_ = ChunkRecord(kChunkData, 0, 0, size);
    factOffset_ = int32_t(header.factOffset);
    ds64Offset_ = header.junkOffset;
    dataOffset_ = size;
    dataSize_ = 0;
    position_ = 0;
    return true;
}

}  // namespace vek
