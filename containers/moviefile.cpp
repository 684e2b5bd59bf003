/*
 * Reads a movie's atoms into track records and then serves the chosen track as one continuous byte
 * stream. Parse walks the top-level atoms, ParseMovieHeader and ParseTrack collect the raw tables,
 * and only then does BuildTrack turn them into chunks with file offsets and stream positions.
 * Reading and seeking share one cursor: chunk_ and position_, with chunkOffset_ for tracks read by
 * bytes, or packet_, packetOffset_ and packetFileOffset_ for tracks read by packets. These must
 * move together, so every seek ends in SeekTrackBytes. Stream positions include the ADTS headers
 * made up for AAC packets, which the file does not contain.
 */
#include "containers/moviefile.h"

#include "description/formattags.h"

#include <algorithm>

namespace vek {

using namespace movie;

namespace {

// The largest header read into memory; real movies keep theirs far smaller.
constexpr uint64_t kMaxHeaderBytes = uint64_t(256) << 20;
// The length of an ADTS header without a checksum; it must match the array AdtsHeader returns,
// because stream positions are computed from it.
constexpr uint32_t kAdtsBytes = 7;

// 0 stands for a brand not listed here, and Parse then leaves brand_ as it was.
BrandKind BrandOf(uint32_t major)
{
    switch (major) {
    case FourCc("qt  "): return 2;
    case FourCc("3gp4"): return 3;
    case FourCc("mmp4"):
    case FourCc("3g2a"): return 4;
    case FourCc("mp41"):
    case FourCc("mp42"): return 5;
    case FourCc("MSNV"): return 6;
    case FourCc("M4V "): return 7;
    default: return 0;
    }
}

TrackType TypeOfHandler(uint32_t subtype)
{
    switch (subtype) {
    case FourCc("soun"): return TrackType::Sound;
    case FourCc("vide"): return TrackType::Video;
    case FourCc("MPEG"):
    case FourCc("m1v "): return TrackType::Mpeg;
    default: return TrackType::Unknown;
    }
}

// a × b / c without overflow, 0 for a divisor of 0, held at INT64_MAX.
int64_t Scale(uint64_t a, uint64_t b, uint64_t c)
{
    if (c == 0) return 0;
    const unsigned __int128 value = (unsigned __int128)a * b / c;
    return value > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(value);
}

// The samples of chunk i (0-based) by the sample-to-chunk entry that covers
// it; `entry` walks forward with i.
uint32_t SamplesOfChunk(const std::vector<SampleToChunk>& table, size_t& entry, uint64_t i)
{
    while (entry + 1 < table.size() && uint64_t(table[entry + 1].firstChunk) <= i + 1)
        ++entry;
    return entry < table.size() && uint64_t(table[entry].firstChunk) <= i + 1 ? table[entry].samplesPerChunk : 0;
}

}  // namespace

// Closing first drops the tracks and cursor of an earlier movie, as Parse only adds to tracks_.
ErrorCode MovieFile::Open(const std::string& path, ShareFlags share)
{
    Close();
    if (!file_.Open(path, share)) return errors::FileAccess;
    return Parse();
}

ErrorCode MovieFile::OpenImage(std::span<const uint8_t> image)
{
    Close();
    file_.OpenImage(image);
    return Parse();
}

// With track_ at -1, Current() gives null, so the reading methods return nothing until UseTrack
// picks a track.
void MovieFile::Close()
{
    file_.Close();
    tracks_.clear();
    brand_ = 1;
    timeScale_ = 0;
    open_ = false;
    track_ = -1;
    position_ = 0;
    chunk_ = 0;
    chunkOffset_ = 0;
    packet_ = 0;
    packetFileOffset_ = 0;
    packetOffset_ = 0;
}

ErrorCode MovieFile::Parse()
{
    WalkBudget budget;
    uint64_t at = 0;
    bool unreadable = false;
    while (std::optional<AtomHeader> atom = file_.ReadHeader(at, file_.Size(), Overrun::Cut)) {
        if (!budget.Take(0)) break;
        if (atom->type == FourCc("ftyp")) {
            uint8_t major[4] = {};
            // A payload shorter than 4 bytes asks for none, so the comparison with 4 fails and the
            // brand stays unchanged.
            if (file_.Read(atom->PayloadOffset(), major, atom->PayloadSize() >= 4 ? 4 : 0, 1) == 4) {
                if (const BrandKind kind = BrandOf(Le32At(major, 0).value_or(0))) brand_ = kind;
            }
        } else if (atom->type == FourCc("moov")) {
            const std::optional<std::vector<uint8_t>> moov = file_.ReadPayload(*atom, kMaxHeaderBytes);
            if (moov)
                ParseMovieHeader(*moov, budget, 1);
            else
                unreadable = true;
        }
        at = atom->End();
    }
    if (tracks_.empty()) return unreadable ? errors::FileFormat : errors::QuickTimeContainer;
    // Building waits until the whole file is walked, because a track's chunks depend on its type,
    // descriptions and tables together, and a compressed header may still replace the track list.
    for (TrackRecord& track : tracks_)
        BuildTrack(track);
    open_ = true;
    // Comes after BuildTrack because selecting a track seeks in its finished chunks. Without a
    // sound track the first track is used.
    UseTrack(FirstSoundTrack() >= 0 ? FirstSoundTrack() : 0);
    return errors::None;
}

// Fills timeScale_ and tracks_ from the children of a "moov", and calls itself for the inflated
// content of a compressed header. The budget is shared by all levels, and depth grows with each
// nested walk.
void MovieFile::ParseMovieHeader(std::span<const uint8_t> moov, WalkBudget& budget, int depth)
{
    WalkChildren(moov, budget, depth, [&](const AtomHeader& atom, std::span<const uint8_t> payload) {
        if (atom.type == FourCc("mvhd")) {
            if (const std::optional<TimeHeader> header = ParseTimeHeader(payload)) timeScale_ = header->timeScale;
        } else if (atom.type == FourCc("trak")) {
            ParseTrack(payload, budget, depth + 1);
        } else if (atom.type == FourCc("cmov")) {
            // The compressed header is a whole "moov" atom once inflated; its
            // chunk offsets point into this file.
            const std::optional<std::vector<uint8_t>> inner = InflateMovieHeader(payload, budget, depth + 1);
            if (!inner) return;
            const std::optional<AtomHeader> header = ParseAtomHeader(*inner, 0, inner->size());
            if (!header || header->type != FourCc("moov") || !budget.Take(depth + 1)) return;
            // The inflated header replaces any tracks gathered so far rather than adding to them.
            tracks_.clear();
            ParseMovieHeader(
                std::span<const uint8_t>(*inner).subspan(header->headerSize, size_t(header->PayloadSize())), budget,
                depth + 2);
        }
    });
}

// Appends one record and fills it through nested walks that follow the atom tree: media, media
// information, sample tables. The lambdas reach the record by its index in tracks_.
void MovieFile::ParseTrack(std::span<const uint8_t> trak, WalkBudget& budget, int depth)
{
    tracks_.emplace_back();
    const size_t index = tracks_.size() - 1;
    // The handler decides the type; the media headers only when it did not.
    auto setType = [&](TrackType type, bool onlyUnknown) {
        TrackRecord& track = tracks_[index];
        if (!onlyUnknown || track.type == TrackType::Unknown) track.type = type;
    };
    auto walkTables = [&](std::span<const uint8_t> stbl, int level) {
        WalkChildren(stbl, budget, level, [&](const AtomHeader& atom, std::span<const uint8_t> payload) {
            TrackRecord& track = tracks_[index];
            SampleTables& tables = track.tables;
            switch (atom.type) {
            case FourCc("stsd"):
                // The entries are read according to the type known at this moment, so a handler or
                // media header that comes earlier in the track decides how.
                track.descriptions = ParseSampleDescriptions(payload, track.type);
                track.hasDescriptions = true;
                break;
            case FourCc("stts"): ParseTimeToSample(payload, tables); break;
            case FourCc("stsc"): ParseSampleToChunk(payload, tables); break;
            case FourCc("stsz"): ParseSampleSizes(payload, tables); break;
            case FourCc("stco"): ParseChunkOffsets(payload, false, tables); break;
            case FourCc("co64"): ParseChunkOffsets(payload, true, tables); break;
            case FourCc("stss"): ParseSyncSamples(payload, tables); break;
            default: break;
            }
        });
    };
    auto walkMediaInfo = [&](std::span<const uint8_t> minf, int level) {
        WalkChildren(minf, budget, level, [&](const AtomHeader& atom, std::span<const uint8_t> payload) {
            if (atom.type == FourCc("vmhd")) setType(TrackType::Video, true);
            if (atom.type == FourCc("smhd")) setType(TrackType::Sound, true);
            if (atom.type == FourCc("gmhd")) setType(TrackType::Base, true);
            if (atom.type == FourCc("stbl")) walkTables(payload, level + 1);
        });
    };
    WalkChildren(trak, budget, depth, [&](const AtomHeader& atom, std::span<const uint8_t> payload) {
        if (atom.type == FourCc("tkhd")) {
            if (const std::optional<uint64_t> duration = ParseTrackDuration(payload))
                tracks_[index].trackDuration = *duration;
        } else if (atom.type == FourCc("edts")) {
            WalkChildren(payload, budget, depth + 1, [&](const AtomHeader& child, std::span<const uint8_t> list) {
                if (child.type != FourCc("elst")) return;
                // An edit list replaces the duration from the track header with that of its first
                // segment; of the two atoms, the later one in the track wins.
                if (std::optional<FirstEdit> edit = ParseEditList(list)) {
                    tracks_[index].firstEdit = edit;
                    tracks_[index].trackDuration = edit->segmentDuration;
                }
            });
        } else if (atom.type == FourCc("mdia")) {
            WalkChildren(payload, budget, depth + 1, [&](const AtomHeader& child, std::span<const uint8_t> body) {
                if (child.type == FourCc("mdhd")) {
                    if (const std::optional<TimeHeader> header = ParseTimeHeader(body))
                        tracks_[index].mediaTimeScale = header->timeScale;
                } else if (child.type == FourCc("hdlr")) {
                    if (const std::optional<uint32_t> subtype = ParseHandlerSubtype(body)) {
                        const TrackType type = TypeOfHandler(*subtype);
                        // A handler this code does not know leaves the type alone, so that a media
                        // header can still settle it.
                        if (type != TrackType::Unknown) setType(type, false);
                    }
                } else if (child.type == FourCc("minf")) {
                    walkMediaInfo(body, depth + 2);
                }
            });
        }
    });
}

int32_t MovieFile::FirstSoundTrack() const
{
    for (size_t i = 0; i < tracks_.size(); ++i)
        if (tracks_[i].type == TrackType::Sound) return int32_t(i);
    return -1;
}

// The order matters: the sound description decides whether the track is read by packets,
// BuildChunks relies on that, and BuildSoundTotals needs the media bytes that BuildChunks adds up.
void MovieFile::BuildTrack(TrackRecord& track)
{
    for (const TimeToSample& entry : track.tables.timeToSample) {
        const unsigned __int128 sum = (unsigned __int128)entry.count * entry.duration + track.mediaDuration;
        // Held at half the 64-bit range so that the duration also fits a signed 64-bit value.
        track.mediaDuration = sum > UINT64_MAX / 2 ? UINT64_MAX / 2 : uint64_t(sum);
    }
    // A track whose samples live in movie fragments has an empty time
    // table: it is described, with no samples.
    if (track.type == TrackType::Sound && !track.descriptions.empty()) {
        // Changes the description in place before anything uses it; BuildChunks later takes its
        // samples per packet and bytes per frame from the same entry.
        ApplyCompressionDefaults(track.descriptions[0]);
        track.sound = DescribeSound(track.descriptions[0]);
        track.hasSound = true;
    }
    BuildChunks(track);
    if (track.hasSound) BuildSoundTotals(track);
    if (track.type == TrackType::Video) BuildVideo(track);
}

// Works out for each chunk its bytes, its packets and its place in the stream. Sizes come from the
// size table, a common size, the AMR frame headers or the packet layout, in that order. Whatever
// the tables claim is then cut to what the file can hold.
void MovieFile::BuildChunks(TrackRecord& track)
{
    const SampleTables& tables = track.tables;
    const uint64_t fileSize = file_.Size();
    const SampleDescription* first = track.descriptions.empty() ? nullptr : &track.descriptions[0];
    // Coded frames of one common size are packets too (AMR of one mode).
    const uint16_t tag = track.sound.format.FormatTag();
    const bool framed =
        track.sound.adts || tag == formattag::Amr || tag == formattag::Qcelp || tag == formattag::MpegLayer3;
    // A size table always means packets. A common size does so only for the framed codecs and only
    // above 1; other tracks are addressed by bytes within a chunk.
    track.byPacket = !tables.sizes.empty() || (track.hasSound && framed && tables.commonSize > 1);
    const uint32_t header = track.sound.adts ? kAdtsBytes : 0;
    size_t entry = 0;
    uint64_t packet = 0;
    uint64_t stream = 0;
    // The chunks of a track together lie in the file: chunks that claim more
    // bytes than it holds (overlapping ones) get only what is left.
    uint64_t budget = fileSize;
    track.chunks.reserve(tables.chunkOffsets.size());
    for (size_t i = 0; i < tables.chunkOffsets.size(); ++i) {
        ChunkEntry chunk;
        chunk.offset = tables.chunkOffsets[i];
        const uint64_t samples = SamplesOfChunk(tables.sampleToChunk, entry, i);
        uint64_t bytes = 0;
        if (track.byPacket) {
            // Packets past the size table do not exist.
            const uint64_t limit = tables.sizes.empty() ? UINT64_MAX : tables.sizes.size();
            const uint64_t count = packet < limit ? std::min<uint64_t>(samples, limit - packet) : 0;
            if (tables.sizes.empty()) {
                bytes = count * tables.commonSize;
            } else {
                // Adding stops once the sum passes the file size; the chunk is cut below anyway,
                // and an overlong packet list costs no further time.
                for (uint64_t k = packet; k < packet + count && bytes <= fileSize; ++k)
                    bytes += track.PacketSize(k);
            }
            chunk.firstPacket = packet;
            chunk.packets = uint32_t(std::min<uint64_t>(count, UINT32_MAX));
            packet += chunk.packets;
        } else if (tables.commonSize >= 2) {
            bytes = samples * tables.commonSize;
        } else if (first && (first->format == FourCc("samr") || first->format == FourCc("sawb"))) {
            // The sample count is first turned into frames; their sizes differ, so the chunk's
            // length has to be read from the file.
            bytes = AmrChunkBytes(chunk.offset, first->samplesPerPacket ? samples / first->samplesPerPacket : 0,
                                  first->format == FourCc("sawb"), budget);
        } else if (first && first->samplesPerPacket != 0) {
            // For example, 640 samples at 64 per packet and 68 bytes per frame make 680 bytes.
            bytes = Scale(samples, first->bytesPerFrame, first->samplesPerPacket);
        }
        // A chunk never reads past the file.
        const uint64_t room = std::min(chunk.offset < fileSize ? fileSize - chunk.offset : 0, budget);
        chunk.bytes = uint32_t(std::min<uint64_t>({bytes, room, UINT32_MAX}));
        if (chunk.bytes < bytes && track.byPacket && tables.sizes.empty()) {
            // With packets of 32 bytes and room for 100, 3 packets and 96 bytes remain.
            chunk.packets = uint32_t(std::min<uint64_t>(chunk.packets, chunk.bytes / tables.commonSize));
            chunk.bytes = uint32_t(uint64_t(chunk.packets) * tables.commonSize);
        } else if (chunk.bytes < bytes && track.byPacket) {
            // Keep only the whole packets that are there.
            uint64_t kept = 0;
            uint32_t packets = 0;
            while (packets < chunk.packets && kept + track.PacketSize(chunk.firstPacket + packets) <= chunk.bytes)
                kept += track.PacketSize(chunk.firstPacket + packets++);
            chunk.packets = packets;
            chunk.bytes = uint32_t(kept);
        }
        budget -= std::min<uint64_t>(budget, chunk.bytes);
        // Each chunk starts where the previous one ended, so streamStart never falls and the seeks
        // can search it by halving. Three AAC packets of 300 bytes in total take 321 stream bytes
        // with their headers, while mediaBytes counts only the 300.
        chunk.streamStart = stream;
        stream += chunk.bytes + uint64_t(header) * chunk.packets;
        track.mediaBytes += chunk.bytes;
        track.chunks.push_back(chunk);
    }
    track.streamBytes = stream;
}

// Measures a chunk by hopping from frame to frame, since the first byte of each frame gives its
// length. The last frame may carry the result past the budget; BuildChunks cuts it back.
uint64_t MovieFile::AmrChunkBytes(uint64_t offset, uint64_t frames, bool wideBand, uint64_t budget)
{
    std::vector<uint8_t> block(64 * 1024);
    uint64_t bytes = 0;
    uint64_t blockStart = 0;
    size_t blockBytes = 0;
    for (uint64_t i = 0; i < frames && bytes < budget; ++i) {
        const uint64_t at = offset + bytes;
        // A new 64 KiB window is read only when the next frame's first byte lies outside the
        // current one; the rest of a frame need not be in memory.
        if (at < blockStart || at >= blockStart + blockBytes) {
            blockStart = at;
            blockBytes = file_.Read(at, block.data(), block.size(), 1);
            if (blockBytes == 0) break;
        }
        bytes += AmrFrameBytes(block[size_t(at - blockStart)], wideBand);
    }
    return bytes;
}

// Derives duration, sample count and byte rate from the time table, converting media time units to
// samples. A media duration of 441000 at a time scale of 44100 gives 10000 ms.
void MovieFile::BuildSoundTotals(TrackRecord& track)
{
    WaveFormat& format = track.sound.format;
    // A compressed track without a stated byte rate gets the one its bytes give.
    if (format.AvgBytesPerSec() == 0 && track.mediaDuration != 0)
        format.SetAvgBytesPerSec(uint32_t(
            std::min<int64_t>(Scale(track.mediaBytes, track.mediaTimeScale, track.mediaDuration), UINT32_MAX)));
    track.durationMs = Scale(track.mediaDuration, 1000, track.mediaTimeScale);
    track.totalSamples = Scale(track.mediaDuration, format.SampleRate(), track.mediaTimeScale);
    // The decoder gives every AAC packet whole, a shortened last one too.
    if (track.sound.adts && !track.tables.timeToSample.empty()) {
        uint64_t packets = 0;
        for (const TimeToSample& entry : track.tables.timeToSample)
            packets += entry.count;
        const uint64_t frame = track.tables.timeToSample[0].duration;
        // With 10 packets of 1024 and a last one of 500, the table adds up to 10740, but the
        // decoder puts out 11 * 1024 = 11264 samples when the rate equals the time scale.
        track.totalSamples =
            std::max(track.totalSamples, Scale(packets * frame, format.SampleRate(), track.mediaTimeScale));
    }
    // The first edit's media time marks where the wanted audio begins. At a time scale of 22050
    // and a sample rate of 44100, a media time of 2112 means 4224 samples ahead of it.
    if (track.sound.adts && track.firstEdit && track.firstEdit->mediaTime > 0)
        track.primingSamples = std::min(
            track.totalSamples, Scale(uint64_t(track.firstEdit->mediaTime), format.SampleRate(), track.mediaTimeScale));
    // Uncompressed tracks hold no more frames than their bytes.
    const uint16_t tag = format.FormatTag();
    if ((tag == formattag::Pcm || tag == formattag::IeeeFloat) && format.BlockAlign() != 0)
        track.totalSamples = std::min<int64_t>(track.totalSamples, int64_t(track.mediaBytes / format.BlockAlign()));
}

void MovieFile::BuildVideo(TrackRecord& track)
{
    if (track.descriptions.empty()) return;
    VideoDescription& video = track.video;
    video.description = track.descriptions[0];
    uint64_t duration = 0;
    for (const TimeToSample& entry : track.tables.timeToSample) {
        video.frameCount += entry.count;
        duration += entry.duration == 0 ? 1 : uint64_t(entry.count) * entry.duration;
    }
    if (duration != 0 && video.frameCount != 0)
        video.frameRate = double(track.mediaTimeScale) * double(video.frameCount) / double(duration);
    track.durationMs = Scale(duration, 1000, track.mediaTimeScale);
    // This codec is reported under the other four-character code, without its extension and with
    // fixed quality and revision values.
    if (video.description.format == FourCc("s263")) {
        video.description.format = FourCc("h263");
        video.description.extension.clear();
        video.description.temporalQuality = video.description.spatialQuality = 512;
        video.description.revision = 1;
    }
}

// ---------------------------------------------------------------- reading

const TrackRecord* MovieFile::Current() const
{
    return track_ >= 0 && size_t(track_) < tracks_.size() ? &tracks_[size_t(track_)] : nullptr;
}

// An index out of range selects no track. The seek resets the cursor, which would otherwise still
// describe chunks of the previous track.
void MovieFile::UseTrack(int32_t track)
{
    track_ = track >= 0 && size_t(track) < tracks_.size() ? track : -1;
    SeekTrackBytes(0);
}

uint64_t MovieFile::DataSize() const
{
    const TrackRecord* track = Current();
    return track ? track->streamBytes : 0;
}

// Tells how much one read can take up to the end of the current packet or chunk, without moving
// the cursor. A 200-byte AAC packet of which 5 bytes were read has 202 left, its header included.
// The skipping here must match ReadTrackData. 0 means the end, or no track.
uint32_t MovieFile::NextReadSize() const
{
    const TrackRecord* track = Current();
    if (!track) return 0;
    // Empty chunks and chunks read to their end give way to the next one.
    const uint32_t unit = std::max<uint32_t>(track->sound.reversalUnit, 1);
    for (size_t c = chunk_; c < track->chunks.size(); ++c) {
        const ChunkEntry& chunk = track->chunks[c];
        if (track->byPacket) {
            const uint32_t header = track->sound.adts ? kAdtsBytes : 0;
            uint32_t offset = c == chunk_ ? packetOffset_ : 0;
            for (uint64_t p = c == chunk_ ? packet_ : chunk.firstPacket; p < chunk.firstPacket + chunk.packets; ++p) {
                const uint32_t size = header + track->PacketSize(p) - offset;
                if (size > 0) return size;
                offset = 0;
            }
            continue;
        }
        const uint32_t left = chunk.bytes - (c == chunk_ ? chunkOffset_ : 0);
        if (left >= unit) return left;
    }
    return 0;
}

// Fills the buffer across packet and chunk borders and returns the bytes delivered. A packet may
// be split between calls, as packetOffset_ remembers how far it was read; other tracks give out
// whole reversal units only. Fewer bytes than asked for mean the end, a short file read or no room
// for another unit.
uint32_t MovieFile::ReadTrackData(uint8_t* buffer, uint32_t count)
{
    const TrackRecord* track = Current();
    if (!track || !buffer) return 0;
    const uint32_t unit = track->sound.reversalUnit;
    const uint32_t header = track->sound.adts ? kAdtsBytes : 0;
    uint32_t got = 0;
    while (got < count && chunk_ < track->chunks.size()) {
        const ChunkEntry& chunk = track->chunks[chunk_];
        if (track->byPacket) {
            if (packet_ >= chunk.firstPacket + chunk.packets) {
                // Chunks need not be adjacent in the file, so the file offset is taken anew from
                // the next chunk. position_ stays, as the stream runs on without a gap.
                if (++chunk_ < track->chunks.size()) {
                    packet_ = track->chunks[chunk_].firstPacket;
                    packetFileOffset_ = track->chunks[chunk_].offset;
                }
                packetOffset_ = 0;
                continue;
            }
            const uint32_t size = track->PacketSize(packet_);
            uint32_t n = 0;
            // packetOffset_ counts the header first and the stored packet after it. The header is
            // built afresh on each pass, so one that was cut by a full buffer continues at the
            // right byte.
            if (packetOffset_ < header) {
                const std::array<uint8_t, 7> adts =
                    AdtsHeader(track->sound.objectType, track->sound.format.SampleRate(),
                               track->sound.format.Channels(), header + size);
                n = std::min(header - packetOffset_, count - got);
                std::copy_n(adts.begin() + packetOffset_, n, buffer + got);
            } else {
                const uint32_t want = std::min(header + size - packetOffset_, count - got);
                n = uint32_t(file_.Read(packetFileOffset_ + (packetOffset_ - header), buffer + got, want, 1));
                if (n < want) {
                    // The bytes that did arrive are still counted, so the cursor agrees with what
                    // the caller received.
                    got += n;
                    position_ += n;
                    packetOffset_ += n;
                    break;
                }
            }
            got += n;
            position_ += n;
            packetOffset_ += n;
            // A packet of size 0 also passes through here, which keeps the loop moving.
            if (packetOffset_ >= header + size) {
                packetFileOffset_ += size;
                ++packet_;
                packetOffset_ = 0;
            }
            continue;
        }
        const uint32_t left = chunk.bytes - chunkOffset_;
        if (left < std::max<uint32_t>(unit, 1)) {
            // The end of the chunk, or a piece of a sample group there.
            ++chunk_;
            // Skipped leftover bytes still count in the stream. With a unit of 4 and a chunk of
            // 1002 bytes, 1000 are delivered and position_ then jumps from 1000 to 1002.
            position_ = chunk_ < track->chunks.size() ? track->chunks[chunk_].streamStart : track->streamBytes;
            chunkOffset_ = 0;
            continue;
        }
        uint32_t want = std::min(left, count - got);
        want -= want % unit;
        // The caller's remaining room is smaller than one unit; no part of a unit is handed out.
        if (want == 0) break;
        const uint32_t n = uint32_t(file_.Read(chunk.offset + chunkOffset_, buffer + got, want, unit));
        got += n;
        position_ += n;
        chunkOffset_ += n;
        if (n < want) break;
    }
    return got;
}

// Sets the whole cursor to the packet or unit holding the position, rounding down, so position_
// can end up lower than asked. Positions past the end are held at the stream's size. For a track
// without chunks only the reset remains.
void MovieFile::SeekTrackBytes(uint64_t position)
{
    position_ = 0;
    chunk_ = 0;
    chunkOffset_ = 0;
    packet_ = 0;
    packetOffset_ = 0;
    packetFileOffset_ = 0;
    const TrackRecord* track = Current();
    if (!track || track->chunks.empty()) return;
    position = std::min(position, track->streamBytes);
    const auto after = std::upper_bound(track->chunks.begin(), track->chunks.end(), position,
                                        [](uint64_t p, const ChunkEntry& c) { return p < c.streamStart; });
    // The search finds the first chunk starting after the position, so the one before it is
    // wanted. Where empty chunks share a start, this is the last of them.
    chunk_ = size_t(std::max<ptrdiff_t>(0, after - track->chunks.begin() - 1));
    const ChunkEntry& chunk = track->chunks[chunk_];
    position_ = chunk.streamStart;
    if (track->byPacket) {
        const uint32_t header = track->sound.adts ? kAdtsBytes : 0;
        packet_ = chunk.firstPacket;
        packetFileOffset_ = chunk.offset;
        if (track->tables.sizes.empty()) {
            // Packets of one size: the one that holds the position.
            const uint64_t unit = header + track->tables.commonSize;
            // Position 100 in the first chunk, with packets of 32 bytes and no header, gives k = 3
            // and a position of 96. The cap keeps the cursor within this chunk.
            const uint64_t k = unit ? std::min<uint64_t>((position - chunk.streamStart) / unit, chunk.packets) : 0;
            packet_ += k;
            packetFileOffset_ += k * track->tables.commonSize;
            position_ += k * unit;
            return;
        }
        for (uint32_t i = 0; i < chunk.packets; ++i) {
            const uint32_t size = track->PacketSize(packet_);
            // Stops at the packet that contains the position. If it is the chunk's end, all
            // packets are passed and the next read moves on to the following chunk.
            if (position_ + header + size > position) break;
            position_ += header + size;
            packetFileOffset_ += size;
            ++packet_;
        }
        return;
    }
    const uint32_t unit = std::max<uint32_t>(track->sound.reversalUnit, 1);
    uint64_t inside = std::min<uint64_t>(position - chunk.streamStart, chunk.bytes);
    inside -= inside % unit;
    chunkOffset_ = uint32_t(inside);
    position_ += inside;
}

// Adds up the durations before packet k from run-length entries. With 2 packets of 100 and then 5
// of 50, packet 4 starts at 2 * 100 + 2 * 50 = 300. A k beyond the table gives the full time.
uint64_t MovieFile::PacketTime(uint64_t k) const
{
    const TrackRecord* track = Current();
    if (!track) return 0;
    uint64_t time = 0;
    for (const TimeToSample& entry : track->tables.timeToSample) {
        const uint64_t n = std::min<uint64_t>(entry.count, k);
        time += n * entry.duration;
        k -= n;
        if (k == 0) break;
    }
    return time;
}

// Turns a packet number into a stream position and leaves the cursor to SeekTrackBytes. The track
// must be one read by packets, since the search goes by firstPacket.
void MovieFile::SeekPacket(uint64_t k)
{
    const TrackRecord* track = Current();
    if (!track || track->chunks.empty()) return;
    const auto after = std::upper_bound(track->chunks.begin(), track->chunks.end(), k,
                                        [](uint64_t p, const ChunkEntry& c) { return p < c.firstPacket; });
    const size_t index = size_t(std::max<ptrdiff_t>(0, after - track->chunks.begin() - 1));
    const ChunkEntry& chunk = track->chunks[index];
    const uint32_t header = track->sound.adts ? kAdtsBytes : 0;
    uint64_t position = chunk.streamStart;
    // A packet that was cut off its chunk, or lies past the last one, leads to the end of the
    // chunk found.
    const uint64_t end = std::min<uint64_t>(std::max(k, chunk.firstPacket), chunk.firstPacket + chunk.packets);
    if (track->tables.sizes.empty()) {
        position += (end - chunk.firstPacket) * (header + track->tables.commonSize);
    } else {
        for (uint64_t p = chunk.firstPacket; p < end; ++p)
            position += header + track->PacketSize(p);
    }
    SeekTrackBytes(position);
}

// Goes to the start of the packet holding the sample and returns the sample actually reached,
// which can be earlier than asked. With 1024-sample packets and equal rates, sample 5000 lands in
// packet 4 and returns 4096. Tracks read by bytes get nullopt, and the cursor stays put.
std::optional<int64_t> MovieFile::SeekTrackSample(int64_t sample)
{
    const TrackRecord* track = Current();
    if (!track || !track->byPacket || !track->hasSound) return std::nullopt;
    const uint32_t rate = track->sound.format.SampleRate();
    if (rate == 0 || track->mediaTimeScale == 0) return std::nullopt;
    sample = std::clamp<int64_t>(sample, 0, track->totalSamples);
    const uint64_t target = uint64_t(Scale(uint64_t(sample), track->mediaTimeScale, rate));
    uint64_t time = 0;
    uint64_t packet = 0;
    for (const TimeToSample& entry : track->tables.timeToSample) {
        // Packets without duration are counted but cover no time; dividing by their duration below
        // would fail.
        if (entry.duration == 0) {
            packet += entry.count;
            continue;
        }
        const uint64_t span = uint64_t(entry.count) * entry.duration;
        if (time + span > target) {
            packet += (target - time) / entry.duration;
            time += (target - time) / entry.duration * entry.duration;
            break;
        }
        time += span;
        packet += entry.count;
    }
    SeekPacket(packet);
    // Reads back the cursor that SeekPacket has just set, so it must come last.
    return PositionSample();
}

int64_t MovieFile::PositionSample() const
{
    const TrackRecord* track = Current();
    if (!track || !track->hasSound) return 0;
    if (!track->byPacket) {
        const uint16_t align = track->sound.format.BlockAlign();
        return align ? int64_t(position_ / align) : 0;
    }
    // Counts from the start of the current packet, so bytes already read inside it do not show.
    // The cap covers a time table that runs past the sample total.
    return std::min(track->totalSamples,
                    Scale(PacketTime(packet_), track->sound.format.SampleRate(), track->mediaTimeScale));
}

// Runs a full parse, so a file passes only if its header yields at least one sound track; a movie
// with video alone does not.
bool ProbeMovie(const std::string& path)
{
    MovieFile movie;
    return movie.Open(path, 0) == errors::None && movie.FirstSoundTrack() >= 0;
}

}  // namespace vek
