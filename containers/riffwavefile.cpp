#include "containers/riffwavefile.h"

#include "containers/byte_reader.h"
#include "containers/riff_chunks.h"

#include <vekcom/fileapi.h>

#include <algorithm>
#include <array>
#include <filesystem>

namespace vek {

namespace {

// The last byte audio may take in a created file: one more stays free for
// the pad byte of an odd "data" chunk.
constexpr int64_t kLastAudioEnd = kLastRiffOffset - 1;
// Where the "RIFF" size field sits and what it leaves out (id and size).
constexpr int64_t kRiffSizeField = 4;
constexpr int64_t kChunkHeaderSize = 8;

bool WriteLittle32At(HANDLE file, int64_t offset, uint32_t value)
{
    uint8_t field[4];
    StoreLittle32(field, value);
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD written = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && WriteFile(file, field, 4, &written, nullptr) &&
           written == 4;
}

// The sample count of a "fact" chunk, read into a buffer of its own size.
std::optional<uint32_t> ReadFactSamples(HMMIO file, const MMCKINFO& chunk)
{
    std::array<uint8_t, 4> payload{};
    const LONG wanted = LONG(std::min<size_t>(chunk.cksize, payload.size()));
    if (wanted == 0 || mmioSeek(file, LONG(chunk.dwDataOffset), SEEK_SET) < 0) return std::nullopt;
    const LONG got = mmioRead(file, reinterpret_cast<HPSTR>(payload.data()), wanted);
    return ParseFactChunk(std::span<const uint8_t>(payload.data(), got > 0 ? size_t(got) : 0));
}

}  // namespace

RiffWaveFile::RiffWaveFile() : RiffFormFile(kFormWave) {}

bool RiffWaveFile::ParseChunks(HMMIO file, int32_t, ChunkLayout& layout)
{
    MMCKINFO riff{};
    if (!DescendIntoForm(file, kFormWave, riff)) return false;
    layout.riff = riff;
    bool haveFormat = false;
    factSamples_.reset();
    WalkSubChunks(file, riff, [&](const MMCKINFO& chunk) {
        if (chunk.ckid == kChunkFmt) {
            // Later "fmt " chunks replace earlier ones; refused ones are skipped.
            if (auto format = ParseFmtChunk(ReadChunkPayload(file, chunk, kFmtPayloadLimit))) {
                format_ = *format;
                haveFormat = true;
            }
        } else if (chunk.ckid == kChunkData && layout.data.ckid == 0) {
            // The audio is the first "data" chunk; a "fmt " after it still counts.
            layout.data = chunk;
        } else if (chunk.ckid == kChunkFact && !factSamples_) {
            factSamples_ = ReadFactSamples(file, chunk);
        }
        // The rest belongs to the tag readers.
        return true;
    });
    return haveFormat;
}

void RiffWaveFile::Close(uint32_t factValue)
{
    if (handle_ && mode_ == openmode::Create && dataOffset_ != 0) {
        const bool finished = FinishChunks(factValue);
        const bool closed = handle_.Close() == MMSYSERR_NOERROR;
        if (!finished || !closed) RepairChunks(factValue);
    }
    CloseHandleAndReset();
    factOffset_ = 0;
    factSamples_.reset();
}

bool RiffWaveFile::FinishChunks(uint32_t factValue)
{
    HMMIO file = handle_.Get();
    if (mmioSeek(file, 0, SEEK_END) < 0) return false;
    subChunk_.dwFlags |= MMIO_DIRTY;
    if (mmioAscend(file, &subChunk_, 0) != MMSYSERR_NOERROR) return false;
    riffChunk_.dwFlags |= MMIO_DIRTY;
    if (mmioAscend(file, &riffChunk_, 0) != MMSYSERR_NOERROR) return false;
    if (factValue == 0 || factOffset_ == 0) return true;
    uint8_t field[4];
    StoreLittle32(field, factValue);
    return mmioSeek(file, factOffset_, SEEK_SET) == factOffset_ &&
           mmioWrite(file, reinterpret_cast<const char*>(field), 4) == 4;
}

void RiffWaveFile::RepairChunks(uint32_t factValue) const
{
    // Only size fields inside the file are rewritten (and one pad byte
    // tried), so this works on a full disk too.
    FileHandle file(CreateFileA(createdPath_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    if (!file) return;
    int64_t length = PlainFileLength(file.Get());
    if (length < dataOffset_ || length > kLastRiffOffset) return;
    const int64_t audio = length - dataOffset_;
    if (audio & 1) {
        const uint8_t pad = 0;
        LARGE_INTEGER end;
        end.QuadPart = length;
        DWORD written = 0;
        if (SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) &&
            WriteFile(file.Get(), &pad, 1, &written, nullptr) && written == 1)
            ++length;
    }
    WriteLittle32At(file.Get(), dataOffset_ - 4, uint32_t(audio));
    WriteLittle32At(file.Get(), kRiffSizeField, uint32_t(length - kChunkHeaderSize));
    if (factValue != 0 && factOffset_ != 0) WriteLittle32At(file.Get(), factOffset_, factValue);
}

int32_t RiffWaveFile::Write(const void* buffer, int32_t count)
{
    if (!handle_ || count <= 0 || !buffer) return 0;
    const int64_t at = int64_t(dataOffset_) + position_;
    if (mode_ == openmode::Create) {
        if (dataOffset_ == 0 || at + count > kLastAudioEnd) return 0;
    } else if (mode_ == openmode::ReadWrite) {
        count = std::min(count, std::max(0, dataSize_ - position_));
        if (count == 0) return 0;
    } else {
        return 0;
    }
    const LONG written = mmioWrite(handle_.Get(), static_cast<const char*>(buffer), count);
    if (written <= 0) return 0;
    position_ += written;
    if (mode_ == openmode::Create) dataSize_ = std::max(dataSize_, position_);
    return written;
}

int64_t RiffWaveFile::WriteAudio(std::span<const uint8_t> audio)
{
    const int64_t start = int64_t(dataOffset_) + position_;
    const int64_t taken =
        std::max(0, Write(audio.data(), int32_t(std::min<int64_t>(int64_t(audio.size()), INT32_MAX))));
    if (!handle_ || mmioFlush(handle_.Get(), 0) == MMSYSERR_NOERROR) return taken;
    if (mode_ != openmode::Create) return 0;
    // Measured by name: the handle's own view holds what did not reach the
    // disk, and a second handle would have to share with the one writing.
    std::error_code error;
    const int64_t length = int64_t(std::filesystem::file_size(createdPath_, error));
    return error ? 0 : std::clamp<int64_t>(length - start, 0, taken);
}

bool RiffWaveFile::WriteChunk(FOURCC id, std::span<const uint8_t> payload, int32_t* payloadOffset)
{
    HMMIO file = handle_.Get();
    MMCKINFO chunk{};
    chunk.ckid = id;
    if (mmioCreateChunk(file, &chunk, 0) != MMSYSERR_NOERROR) return false;
    if (payloadOffset) *payloadOffset = int32_t(chunk.dwDataOffset);
    const LONG size = LONG(payload.size());
    return mmioWrite(file, reinterpret_cast<const char*>(payload.data()), size) == size &&
           mmioAscend(file, &chunk, 0) == MMSYSERR_NOERROR;
}

bool RiffWaveFile::WriteHeader()
{
    if (!handle_ || mode_ != openmode::Create || dataOffset_ != 0 || format_.FormatTag() == 0) return false;
    HMMIO file = handle_.Get();
    factOffset_ = 0;
    if (mmioSeek(file, 0, SEEK_SET) != 0) return false;
    riffChunk_ = MMCKINFO{};
    riffChunk_.fccType = kFormWave;
    if (mmioCreateChunk(file, &riffChunk_, MMIO_CREATERIFF) != MMSYSERR_NOERROR) return false;
    if (!WriteChunk(kChunkFmt, BuildFmtPayload(format_), nullptr)) return false;
    if (NeedsFactChunk(format_)) {
        const std::array<uint8_t, 4> noSamples{};
        int32_t offset = 0;
        if (!WriteChunk(kChunkFact, noSamples, &offset)) return false;
        factOffset_ = offset;
    }
    if (IsMpegFormat(format_) && broadcastMpeg_ != 0 && !WriteChunk(kChunkMext, BuildMextPayload(format_), nullptr))
        return false;
    MMCKINFO data{};
    data.ckid = kChunkData;
    if (mmioCreateChunk(file, &data, 0) != MMSYSERR_NOERROR) return false;
    subChunk_ = data;
    dataOffset_ = int32_t(data.dwDataOffset);
    dataSize_ = 0;
    position_ = 0;
    return true;
}

}  // namespace vek
