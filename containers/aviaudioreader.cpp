#include "containers/aviaudioreader.h"

#include "analysers/mpegheader.h"
#include "description/formattags.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vek {

namespace {

constexpr int64_t kMaxLong = std::numeric_limits<LONG>::max();
// The stream bytes searched for the first MPEG frame header.
constexpr int64_t kMpegProbeBytes = 4096;
// Any sample, searching from the stream's start.
constexpr LONG kFindAnyFromStart = FIND_ANY | FIND_FROM_START;

// 0x10 and 0x20 ask for 0x30, 0x40 for 0x40; the two together would make
// 0x70, which names no share mode, so 0x40 (the most permissive) wins then.
UINT OpenModeFor(ShareFlags share)
{
    if (share & shareflag::Bit40) return OF_READ | OF_SHARE_DENY_NONE;
    if (share & (shareflag::Bit10 | shareflag::Bit20)) return OF_READ | OF_SHARE_DENY_READ;
    return OF_READ | OF_SHARE_COMPAT;
}

// Of the bitrates the frame's version and layer allow, the one nearest to a
// mean byte rate (the frame's own without one), in kbit/s.
uint32_t NearestBitrate(const mpeg::FrameHeader& frame, uint32_t bytesPerSecond)
{
    if (bytesPerSecond == 0) return uint32_t(frame.bitrate);
    const double kbits = bytesPerSecond / 125.0;
    int nearest = frame.bitrate;
    for (int index = 1; index < 15; ++index) {
        const int candidate = mpeg::BitrateKbps(frame.versionCode == mpeg::kMpeg1, frame.layer, index);
        if (candidate > 0 && std::abs(candidate - kbits) < std::abs(nearest - kbits)) nearest = candidate;
    }
    return uint32_t(nearest);
}

// These formats carry no extra data, whatever the stream stored.
bool HasNoExtraData(uint16_t tag) { return tag == formattag::Pcm || tag == formattag::ALaw || tag == formattag::MuLaw; }

}  // namespace

bool AviAudioReader::Open(const char* path, OpenMode, ShareFlags share)
{
    Close();
    if (!path) return false;
    library_ = std::make_unique<LibraryUse>();
    IAVIFile* file = nullptr;
    const HRESULT hr = AVIFileOpenA(&file, path, OpenModeFor(share), nullptr);
    return Adopt(hr, file);
}

bool AviAudioReader::OpenImage(std::span<const uint8_t> image)
{
    Close();
    library_ = std::make_unique<LibraryUse>();
    IAVIFile* file = nullptr;
    const HRESULT hr = AVIFileOpenImage(&file, image.data(), image.size());
    return Adopt(hr, file);
}

bool AviAudioReader::Adopt(HRESULT opened, IAVIFile* file)
{
    file_.reset(file);
    IAVIStream* stream = nullptr;
    if (FAILED(opened) || !file_ || FAILED(AVIFileGetStream(file_.get(), &stream, streamtypeAUDIO, 0))) return Fail();
    stream_.reset(stream);
    AVISTREAMINFOA info{};
    if (FAILED(AVIStreamInfoA(stream_.get(), &info, sizeof info)) || !ReadFormat()) return Fail();
    // Positions handed to the library count blocks of the block align.
    if (info.dwSampleSize != DWORD(BlockAlign()) || info.dwLength > DWORD(kMaxLong)) return Fail();
    length_ = info.dwLength;
    if (length_ > 0) {
        // Every block is whole but the last, which may be short.
        LONG last = 0;
        if (FAILED(AVIStreamRead(stream_.get(), LONG(length_ - 1), 1, nullptr, 0, &last, nullptr)) || last < 0 ||
            last > BlockAlign())
            return Fail();
        dataSize_ = (length_ - 1) * BlockAlign() + last;
    }
    position_ = 0;
    open_ = 1;
    if (format_.AvgBytesPerSec() == 0) format_.SetAvgBytesPerSec(StreamByteRate(info));
    return true;
}

uint32_t AviAudioReader::StreamByteRate(const AVISTREAMINFOA& info)
{
    uint32_t measured = 0;
    if (info.dwScale != 0) {
        const uint64_t perSecond = uint64_t(info.dwRate) * info.dwSampleSize / info.dwScale;
        measured = uint32_t(std::min<uint64_t>(perSecond, std::numeric_limits<uint32_t>::max()));
    }
    const uint16_t tag = format_.FormatTag();
    if (tag != formattag::Mpeg && tag != formattag::MpegLayer3) return measured;
    std::vector<uint8_t> start(size_t(std::max<int64_t>(kMpegProbeBytes, BlockAlign())));
    const uint32_t got = Read(start.data(), uint32_t(start.size()));
    position_ = 0;
    const std::span<const uint8_t> bytes(start.data(), got);
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
        const mpeg::DecodedHeader frame = mpeg::DecodeHeaderAt(bytes, at);
        if (frame.Valid()) return NearestBitrate(frame.header, measured) * 125;
    }
    return measured;
}

bool AviAudioReader::Fail()
{
    Close();
    format_.Clear();
    return false;
}

bool AviAudioReader::ReadFormat()
{
    LONG size = LONG(WaveFormat::kHeaderSize);
    if (FAILED(AVIStreamReadFormat(stream_.get(), 0, nullptr, &size)) || size <= 0) return false;
    format_.Clear();
    LONG copied = LONG(std::min<size_t>(size_t(size), WaveFormat::kSize));
    if (FAILED(AVIStreamReadFormat(stream_.get(), 0, format_.Bytes().data(), &copied))) return false;
    copied = std::clamp<LONG>(copied, 0, LONG(WaveFormat::kSize));
    // The extra data is what the stream really holds of it.
    const size_t held = size_t(copied) > WaveFormat::kHeaderSize ? size_t(copied) - WaveFormat::kHeaderSize : 0;
    const size_t extra = HasNoExtraData(format_.FormatTag()) ? 0 : std::min(held, format_.ExtraSize());
    format_.SetStoredExtraSize(uint16_t(extra));
    std::fill(format_.Bytes().begin() + ptrdiff_t(WaveFormat::kHeaderSize + extra), format_.Bytes().end(), 0);
    return format_.Channels() > 0 && format_.BlockAlign() > 0;
}

uint32_t AviAudioReader::Read(uint8_t* buffer, uint32_t count)
{
    if (!stream_ || !buffer) return 0;
    const int64_t want = std::clamp<int64_t>(std::min<int64_t>(count, dataSize_ - position_), 0, kMaxLong);
    const int64_t block = BlockAlign();
    int64_t done = 0;
    while (done < want) {
        const int64_t rest = want - done;
        // Whole blocks go straight to the caller; a block only part of which
        // is wanted (or whose start lies behind the position) is read whole
        // and kept for the next read.
        const bool whole = position_ % block == 0 && rest >= block;
        const int64_t expected = whole ? rest / block * block : 0;
        const int64_t got = whole ? ReadBlocks(position_ / block, rest / block, buffer + done, rest)
                                  : ReadFromCarry(buffer + done, rest);
        position_ += got;
        done += got;
        if (got <= 0 || (whole && got < expected)) break;
    }
    return uint32_t(done);
}

int64_t AviAudioReader::ReadBlocks(int64_t first, int64_t blocks, uint8_t* buffer, int64_t room)
{
    LONG bytes = 0;
    AVIStreamRead(stream_.get(), LONG(std::min(first, kMaxLong)), LONG(std::min(blocks, kMaxLong)), buffer,
                  LONG(std::min(room, kMaxLong)), &bytes, nullptr);
    // Only what the library says it stored counts, failed read or not.
    return std::clamp<int64_t>(bytes, 0, room);
}

int64_t AviAudioReader::ReadFromCarry(uint8_t* buffer, int64_t room)
{
    const int64_t block = BlockAlign();
    const int64_t index = position_ / block;
    if (carryBlock_ != index) {
        carry_.resize(size_t(block));
        carryBlock_ = -1;
        carryBytes_ = ReadBlocks(index, 1, carry_.data(), block);
        if (carryBytes_ <= 0) return 0;
        carryBlock_ = index;
    }
    const int64_t offset = position_ - index * block;
    const int64_t take = std::min(carryBytes_ - offset, room);
    if (take <= 0) return 0;
    std::copy_n(carry_.begin() + ptrdiff_t(offset), size_t(take), buffer);
    return take;
}

int64_t AviAudioReader::Seek(int64_t position)
{
    if (!stream_ || position < 0) return 0;
    carryBlock_ = -1;
    const int64_t sample = std::min(position / BlockAlign(), kMaxLong);
    if (AVIStreamFindSample(stream_.get(), LONG(sample), kFindAnyFromStart) < 0) return 0;
    position_ = position;
    return position;
}

void AviAudioReader::Close()
{
    file_.reset();
    stream_.reset();
    library_.reset();
    length_ = 0;
    position_ = 0;
    dataSize_ = 0;
    open_ = 0;
    carryBlock_ = -1;
    carryBytes_ = 0;
}

}  // namespace vek
