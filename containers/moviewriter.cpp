// The file side of the movie writer: media data straight to the file as it
// arrives, the "mdat" size and the "moov" at close.
#include "containers/moviewriter.h"

#include "analysers/mpegheader.h"
#include "containers/byte_reader.h"
#include "description/formattags.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace vek {

namespace {

constexpr uint32_t kSoundTrack = 2;
constexpr size_t kWritePiece = size_t(1) << 30;
constexpr size_t kAdtsHeader = 7;
constexpr size_t kAdtsHeaderWithCrc = 9;

bool IsAdtsStart(std::span<const uint8_t> bytes, size_t at)
{
    return bytes.size() - at >= kAdtsHeader && bytes[at] == 0xFF && (bytes[at + 1] & 0xF6) == 0xF0;
}
size_t AdtsFrameLength(std::span<const uint8_t> bytes, size_t at)
{
    return (size_t(bytes[at + 3] & 0x03) << 11) | (size_t(bytes[at + 4]) << 3) | (bytes[at + 5] >> 5);
}
size_t AdtsHeaderLength(std::span<const uint8_t> bytes, size_t at)
{
    return (bytes[at + 1] & 0x01) ? kAdtsHeader : kAdtsHeaderWithCrc;
}

}  // namespace

bool MovieWriter::CreateMovie(const std::string& path, movie::BrandKind kind)
{
    CloseMovie();
    if (!movie::IsWrittenBrand(kind)) return false;
    file_ = OpenPlainFile(path.c_str(), openmode::Create, shareflag::Bit40);
    if (!file_) return false;
    brand_ = kind;
    position_ = 0;
    failed_ = false;
    lastTrack_ = -1;
    newChunk_ = true;
    tracks_.clear();
    const std::vector<uint8_t> fileType = movie::BuildFileType(kind);
    if (!Append(fileType) || !BeginMediaAtom(false)) {
        file_.Close();
        return false;
    }
    return true;
}

MovieWriter::Track& MovieWriter::TrackAt(int32_t track)
{
    if (size_t(track) >= tracks_.size()) tracks_.resize(size_t(track) + 1);
    return tracks_[size_t(track)];
}

void MovieWriter::SetTrackFormat(int32_t track, int32_t type, const WaveFormat& format)
{
    if (track < 0) return;
    Track& t = TrackAt(track);
    t.type = type;
    if (type == int32_t(kSoundTrack)) t.written.format = format;
}

const WaveFormat* MovieWriter::TrackFormat(int32_t track) const
{
    if (track < 0 || size_t(track) >= tracks_.size()) return nullptr;
    return &tracks_[size_t(track)].written.format;
}

uint64_t MovieWriter::DataBytes(int32_t track) const
{
    return track >= 0 && size_t(track) < tracks_.size() ? tracks_[size_t(track)].written.dataBytes : 0;
}

uint64_t MovieWriter::Samples(int32_t track) const
{
    return track >= 0 && size_t(track) < tracks_.size() ? tracks_[size_t(track)].written.samples : 0;
}

bool MovieWriter::Append(std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        const DWORD piece = DWORD(std::min(bytes.size(), kWritePiece));
        DWORD written = 0;
        const bool ok = WriteFile(file_.Get(), bytes.data(), piece, &written, nullptr);
        position_ += written;
        if (!ok || written < piece) {
            failed_ = true;
            return false;
        }
        bytes = bytes.subspan(piece);
    }
    return true;
}

bool MovieWriter::WriteAt(uint64_t offset, std::span<const uint8_t> bytes)
{
    LARGE_INTEGER at;
    at.QuadPart = int64_t(offset);
    if (!SetFilePointerEx(file_.Get(), at, nullptr, FILE_BEGIN)) return false;
    const uint64_t end = position_;
    position_ = offset;
    const bool ok = Append(bytes);
    at.QuadPart = int64_t(end);
    const bool back = SetFilePointerEx(file_.Get(), at, nullptr, FILE_BEGIN);
    position_ = end;
    return ok && back;
}

// A 32-bit "mdat" has an 8-byte header whose size is patched at its end; a
// 64-bit one has size 1 and the real size in 8 more bytes.
bool MovieWriter::BeginMediaAtom(bool wide)
{
    mdatStart_ = position_;
    mdatWide_ = wide;
    newChunk_ = true;
    ByteWriter header;
    header.Put32Be(wide ? 1 : 0);
    header.PutFourCc(FourCc("mdat"));
    if (wide) header.Put64Be(0);
    return Append(header.Bytes());
}

bool MovieWriter::EndMediaAtom()
{
    const uint64_t size = position_ - mdatStart_;
    std::array<uint8_t, 8> field{};
    if (mdatWide_) {
        StoreBe64At(field, 0, size);
        return WriteAt(mdatStart_ + 8, field);
    }
    StoreBe32At(field, 0, uint32_t(size));
    return WriteAt(mdatStart_, std::span(field).first(4));
}

bool MovieWriter::StorePayload(int32_t track, std::span<const uint8_t> payload, uint64_t tableSamples)
{
    if (!mdatWide_ && position_ - mdatStart_ + payload.size() > shortAtomLimit_) {
        // The media data passes what a 32-bit size holds: it goes on in a
        // 64-bit "mdat".
        if (!EndMediaAtom() || !BeginMediaAtom(true)) return false;
    }
    Track& t = TrackAt(track);
    if (newChunk_ || track != lastTrack_) {
        t.written.chunks.push_back({position_, 0, 0});
        lastTrack_ = track;
        newChunk_ = false;
    }
    if (!Append(payload)) return false;
    movie::ChunkRun& chunk = t.written.chunks.back();
    chunk.bytes += payload.size();
    chunk.tableSamples += tableSamples;
    t.written.dataBytes += payload.size();
    return true;
}

// AAC (ADTS frames, stored without their headers), MPEG audio and AMR
// (storage frames) are stored one frame per table sample. Frames are found by their own
// length fields; bytes before a frame start are skipped.
int64_t MovieWriter::WriteFramed(int32_t track, std::span<const uint8_t> data)
{
    Track& t = TrackAt(track);
    const bool aac = t.written.format.FormatTag() == formattag::Aac;
    const bool mpeg = movie::IsMpegAudio(t.written.format);
    const bool wideBand = t.written.format.SampleRate() == 16000;
    std::vector<uint8_t> joined;
    if (!t.partial.empty()) {
        joined = std::move(t.partial);
        joined.insert(joined.end(), data.begin(), data.end());
        data = joined;
    }
    t.partial.clear();
    size_t at = 0;
    while (at < data.size()) {
        size_t length = 0, header = 0;
        uint32_t frameSamples = 0;
        if (mpeg) {
            // MPEG audio frames are stored whole, their headers included.
            if (data.size() - at < 4) break;
            const mpeg::DecodedHeader decoded = mpeg::DecodeHeaderAt(data, at);
            length = decoded.Valid() ? size_t(mpeg::FrameLength(decoded.header)) : 0;
            if (length <= 4) {
                ++at;
                continue;
            }
            frameSamples = uint32_t(mpeg::SamplesPerFrame(decoded.header.layer, decoded.header.versionCode));
        } else if (aac) {
            if (data.size() - at < kAdtsHeader) break;
            if (!IsAdtsStart(data, at)) {
                ++at;
                continue;
            }
            length = AdtsFrameLength(data, at);
            header = AdtsHeaderLength(data, at);
            if (length < header) {
                ++at;
                continue;
            }
        } else {
            length = movie::AmrStorageFrameSize(data[at], wideBand);
            if (length == 0) {
                ++at;
                continue;
            }
        }
        if (data.size() - at < length) break;
        const std::span<const uint8_t> payload = data.subspan(at + header, length - header);
        if (!StorePayload(track, payload, 1)) return 0;
        Track& stored = TrackAt(track);
        stored.written.samples += mpeg ? frameSamples : aac ? 1024 : movie::AmrFrameSamples(stored.written.format);
        stored.written.packetSizes.push_back(uint32_t(payload.size()));
        stored.written.largestPacket = std::max(stored.written.largestPacket, uint32_t(payload.size()));
        at += length;
    }
    TrackAt(track).partial.assign(data.begin() + ptrdiff_t(at), data.end());
    return 1;
}

int64_t MovieWriter::WriteTrackData(int32_t track, std::span<const uint8_t> data, int64_t samples)
{
    if (!file_ || failed_ || track < 0 || data.empty()) return 0;
    Track& t = TrackAt(track);
    if (movie::CountsFrames(t.written.format, brand_)) return WriteFramed(track, data) == 0 ? 0 : int64_t(data.size());
    const uint64_t frames = uint64_t(std::max<int64_t>(samples, 0));
    if (!StorePayload(track, data, frames)) return 0;
    TrackAt(track).written.samples += frames;
    return int64_t(data.size());
}

bool MovieWriter::CloseMovie()
{
    if (!file_) return false;
    bool ok = !failed_ && EndMediaAtom();
    if (ok) {
        movie::MovieLayout layout;
        layout.brand = brand_;
        layout.creationTime = uint32_t(uint64_t(std::time(nullptr)) + movie::kMovieEpochOffset);
        for (const Track& t : tracks_)
            layout.tracks.push_back(t.type == int32_t(kSoundTrack) ? t.written : movie::WrittenTrack{});
        const std::optional<std::vector<uint8_t>> moov = movie::BuildMovieAtom(layout);
        ok = moov && Append(*moov);
    }
    ok = file_.Close() && ok;
    tracks_.clear();
    brand_ = 0;
    return ok;
}

}  // namespace vek
