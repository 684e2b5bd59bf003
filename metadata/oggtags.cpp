#include "metadata/oggtags.h"

#include "metadata/descriptor.h"
#include "metadata/safe_save.h"
#include "metadata/vorbiscomment.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace vek {

namespace {

// The source is read in blocks of this size.
constexpr size_t kBlockSize = 8500;
// A file whose first page does not begin within this many bytes is not Ogg.
constexpr int64_t kFirstPageReach = 8500;
// The longest page body: 255 lacing values of 255.
constexpr int kLongestBody = 255 * 255;
// Output is handed to the replacement file in pieces of about this size.
constexpr size_t kWriteBuffer = 64 * 1024;

long ReadSome(int descriptor, uint8_t* into, size_t size)
{
    for (;;) {
        const ssize_t got = ::read(descriptor, into, size);
        if (got >= 0) return long(got);
        if (errno != EINTR) return -1;
    }
}

// ---------------------------------------------------------------- reading

// libvorbisfile's callbacks over a descriptor that stays ours (no close
// callback: the library never closes it).
size_t ReadCallback(void* buffer, size_t size, size_t count, void* source)
{
    if (size == 0 || count == 0) return 0;
    const long got = ReadSome(*static_cast<int*>(source), static_cast<uint8_t*>(buffer), size * count);
    return got > 0 ? size_t(got) / size : 0;
}

int SeekCallback(void* source, ogg_int64_t offset, int whence)
{
    return ::lseek(*static_cast<int*>(source), off_t(offset), whence) < 0 ? -1 : 0;
}

long TellCallback(void* source) { return long(::lseek(*static_cast<int*>(source), 0, SEEK_CUR)); }

struct VorbisFileCloser {
    void operator()(OggVorbis_File* file) const { ov_clear(file); }
};

std::vector<std::string> CommentsOf(const vorbis_comment& record)
{
    std::vector<std::string> comments;
    if (!record.user_comments || !record.comment_lengths) return comments;
    for (int i = 0; i < record.comments; ++i) {
        const char* text = record.user_comments[i];
        if (text && record.comment_lengths[i] >= 0) comments.emplace_back(text, size_t(record.comment_lengths[i]));
    }
    return comments;
}

// ---------------------------------------------------------------- editing

// The pages of the source, found by libogg's sync layer a block at a time;
// bytes between pages are skipped.
class PageReader {
public:
    explicit PageReader(const OggReadFunction& read) : read_(read) { ogg_sync_init(&sync_); }
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;
    ~PageReader() { ogg_sync_clear(&sync_); }

    // 1 with the next page, 0 at the end of the source, -1 when reading fails
    // or no first page begins near the start.
    int Next(ogg_page& page)
    {
        for (;;) {
            const long got = ogg_sync_pageseek(&sync_, &page);
            if (got > 0) {
                first_ = false;
                return 1;
            }
            if (got < 0) {
                skipped_ += -got;
                if (first_ && skipped_ >= kFirstPageReach) return -1;
                continue;
            }
            if (ended_) return 0;
            if (!Fill()) return -1;
        }
    }

private:
    bool Fill()
    {
        char* buffer = ogg_sync_buffer(&sync_, long(kBlockSize));
        if (!buffer) return false;
        const long got = read_(reinterpret_cast<uint8_t*>(buffer), kBlockSize);
        if (got < 0 || size_t(got) > kBlockSize) return false;
        if (got == 0) ended_ = true;
        return ogg_sync_wrote(&sync_, got) == 0;
    }

    const OggReadFunction& read_;
    ogg_sync_state sync_;
    int64_t skipped_ = 0;
    bool first_ = true;
    bool ended_ = false;
};

// The packets of the logical stream that the first page starts.
class PacketReader {
public:
    explicit PacketReader(PageReader& pages) : pages_(pages) {}
    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;
    ~PacketReader()
    {
        if (started_) ogg_stream_clear(&stream_);
    }

    bool Start(ogg_page& first)
    {
        serial_ = ogg_page_serialno(&first);
        if (ogg_stream_init(&stream_, serial_) != 0) return false;
        started_ = true;
        return Submit(first);
    }
    int Serial() const { return serial_; }

    // 1 with the next packet (valid until the next call), 0 when the stream
    // has ended (its last page, or the end of the source), -1 when a page is
    // missing, damaged or of another stream before this one ended.
    int Next(ogg_packet& packet)
    {
        for (;;) {
            const int got = ogg_stream_packetout(&stream_, &packet);
            if (got > 0) return 1;
            if (got < 0) return -1;
            if (ended_) return 0;
            ogg_page page;
            const int read = pages_.Next(page);
            if (read < 0) return -1;
            if (read == 0) {
                ended_ = true;
                continue;
            }
            if (!Submit(page)) return -1;
        }
    }

private:
    bool Submit(ogg_page& page)
    {
        // A page of another stream before this one ended: streams grouped
        // in one file, which this editor does not interleave.
        if (ogg_page_serialno(&page) != serial_) return false;
        if (ogg_stream_pagein(&stream_, &page) != 0) return false;
        if (ogg_page_eos(&page)) ended_ = true;
        return true;
    }

    PageReader& pages_;
    ogg_stream_state stream_{};
    int serial_ = 0;
    bool started_ = false;
    bool ended_ = false;
};

bool WritePage(const OggWriteFunction& write, const ogg_page& page)
{
    return write({page.header, size_t(page.header_len)}) && write({page.body, size_t(page.body_len)});
}

// The new logical stream: libogg numbers the pages and sets their checksums.
class PageWriter {
public:
    PageWriter(const OggWriteFunction& write) : write_(write) {}
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;
    ~PageWriter()
    {
        if (started_) ogg_stream_clear(&stream_);
    }

    bool Start(int serial)
    {
        started_ = ogg_stream_init(&stream_, serial) == 0;
        return started_;
    }
    bool Submit(ogg_packet& packet) { return ogg_stream_packetin(&stream_, &packet) == 0; }
    // Everything submitted goes out, ending a page.
    bool Flush()
    {
        ogg_page page;
        while (ogg_stream_flush_fill(&stream_, &page, kLongestBody) != 0)
            if (!WritePage(write_, page)) return false;
        return true;
    }
    // Only pages that cannot grow any more (255 lacing values) go out: the
    // bound on what waits in memory when the source's pages carry no
    // granule position.
    bool WriteFullPages()
    {
        ogg_page page;
        while (ogg_stream_pageout_fill(&stream_, &page, kLongestBody) != 0)
            if (!WritePage(write_, page)) return false;
        return true;
    }
    // The last page, flagged as the end of the stream.
    bool Finish()
    {
        stream_.e_o_s = 1;
        return Flush();
    }

private:
    const OggWriteFunction& write_;
    ogg_stream_state stream_{};
    bool started_ = false;
};

// libvorbis's records of the stream, which check each header in its turn.
struct VorbisHeaders {
    vorbis_info info;
    vorbis_comment comment;
    VorbisHeaders()
    {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    VorbisHeaders(const VorbisHeaders&) = delete;
    VorbisHeaders& operator=(const VorbisHeaders&) = delete;
    ~VorbisHeaders()
    {
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    bool Take(ogg_packet& packet) { return vorbis_synthesis_headerin(&info, &comment, &packet) == 0; }
};

std::span<const uint8_t> BytesOf(const ogg_packet& packet) { return {packet.packet, size_t(packet.bytes)}; }

std::vector<uint8_t> CopyOf(const ogg_packet& packet)
{
    const std::span<const uint8_t> bytes = BytesOf(packet);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

ogg_packet HeaderPacket(std::vector<uint8_t>& bytes, int64_t number)
{
    ogg_packet packet{};
    packet.packet = bytes.data();
    packet.bytes = long(bytes.size());
    packet.b_o_s = number == 0;
    packet.granulepos = 0;
    packet.packetno = number;
    return packet;
}

// The three headers of the source with the comment header rebuilt.
struct StreamHeaders {
    std::vector<uint8_t> identification;
    std::vector<uint8_t> comment;
    std::vector<uint8_t> setup;
};

bool ReadHeaders(PacketReader& in, VorbisHeaders& vorbis, const TagRecord& tags, StreamHeaders& headers)
{
    ogg_packet packet;
    if (in.Next(packet) != 1 || !vorbis.Take(packet)) return false;
    headers.identification = CopyOf(packet);
    if (in.Next(packet) != 1 || !vorbis.Take(packet)) return false;
    const vorbis::ParsedComments old = vorbis::ParseCommentPacket(BytesOf(packet));
    if (!old.Valid()) return false;
    const vorbis::CommentHeader fresh{old.header.vendor, vorbis::RecordComments(tags, old.header.comments)};
    headers.comment = vorbis::BuildCommentPacket(fresh);
    if (headers.comment.empty()) return false;
    if (in.Next(packet) != 1 || !vorbis.Take(packet)) return false;
    headers.setup = CopyOf(packet);
    return true;
}

// Copies the audio packets. Each packet that ends a source page carries
// that page's granule position; the output page is ended right after it,
// so pages end where the source's did with the same granule positions
// (streams that start late or end short included). Other packets get the
// running sample count, which libogg uses only when it must end a page
// early.
bool CopyAudio(PacketReader& in, VorbisHeaders& vorbis, PageWriter& out)
{
    bool flushPending = true;  // the headers end on pages of their own
    ogg_int64_t granule = 0;
    long previous = 0;
    ogg_packet packet;
    for (;;) {
        const int got = in.Next(packet);
        if (got < 0) return false;
        if (got == 0) return true;
        // A block overlaps half of the one before: (this + previous) / 4
        // samples are complete once it is decoded.
        const long block = vorbis_packet_blocksize(&vorbis.info, &packet);
        if (block > 0) {
            if (previous > 0) granule += (block + previous) / 4;
            previous = block;
        }
        if (flushPending && !out.Flush()) return false;
        flushPending = false;
        if (packet.granulepos == -1) {
            packet.granulepos = granule;
        } else {
            granule = packet.granulepos;
            flushPending = true;
        }
        if (!out.Submit(packet)) return false;
        if (!flushPending && !out.WriteFullPages()) return false;
    }
}

bool CopyRemainingPages(PageReader& pages, const OggWriteFunction& write)
{
    ogg_page page;
    for (;;) {
        const int got = pages.Next(page);
        if (got <= 0) return got == 0;
        if (!WritePage(write, page)) return false;
    }
}

// Collects the output into larger writes to the replacement file.
class BufferedSink {
public:
    explicit BufferedSink(SafeReplacement& save) : save_(save) { buffer_.reserve(kWriteBuffer); }
    bool Write(std::span<const uint8_t> bytes)
    {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return buffer_.size() < kWriteBuffer || Flush();
    }
    bool Flush()
    {
        const bool wrote = save_.Write(buffer_);
        buffer_.clear();
        return wrote;
    }

private:
    SafeReplacement& save_;
    std::vector<uint8_t> buffer_;
};

}  // namespace

bool ReadVorbisComments(const std::string& path, VorbisStreamFacts& facts, TagRecord& tags)
{
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) return false;
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) return false;
    int descriptor = file.Get();
    OggVorbis_File opened{};
    const ov_callbacks callbacks{ReadCallback, SeekCallback, nullptr, TellCallback};
    // On failure the library has cleared the record itself.
    if (ov_open_callbacks(&descriptor, &opened, nullptr, 0, callbacks) != 0) return false;
    const std::unique_ptr<OggVorbis_File, VorbisFileCloser> vorbis(&opened);

    const vorbis_info* info = ov_info(vorbis.get(), -1);
    const vorbis_comment* comment = ov_comment(vorbis.get(), -1);
    if (!info || !comment) return false;
    VorbisStreamFacts read;
    read.sampleRate = int32_t(info->rate);
    read.channels = info->channels;
    // The header's field is 32-bit signed, so the quotient fits.
    read.nominalBitrate = int32_t(info->bitrate_nominal / 1000);
    read.totalSamples = int32_t(uint32_t(uint64_t(ov_pcm_total(vorbis.get(), -1))));
    read.fileLength = int64_t(status.st_size);
    if (!vorbis::StoreRecordFields(CommentsOf(*comment), tags)) return false;
    facts = read;
    return true;
}

bool RewriteVorbisComments(const OggReadFunction& read, const OggWriteFunction& write, const TagRecord& tags)
{
    PageReader pages(read);
    ogg_page first;
    if (pages.Next(first) != 1) return false;
    PacketReader in(pages);
    if (!in.Start(first)) return false;
    VorbisHeaders vorbis;
    StreamHeaders headers;
    if (!ReadHeaders(in, vorbis, tags, headers)) return false;

    PageWriter out(write);
    ogg_packet identification = HeaderPacket(headers.identification, 0);
    ogg_packet comment = HeaderPacket(headers.comment, 1);
    ogg_packet setup = HeaderPacket(headers.setup, 2);
    if (!out.Start(in.Serial()) || !out.Submit(identification) || !out.Submit(comment) || !out.Submit(setup))
        return false;
    return CopyAudio(in, vorbis, out) && out.Finish() && CopyRemainingPages(pages, write);
}

bool WriteVorbisComments(const std::string& path, const TagRecord& tags)
{
    const Descriptor source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0) return false;
    const std::unique_ptr<SafeReplacement> save = SafeReplacement::Begin(path);
    if (!save) return false;
    BufferedSink sink(*save);
    const int descriptor = source.Get();
    const OggReadFunction read = [descriptor](uint8_t* into, size_t size) { return ReadSome(descriptor, into, size); };
    const OggWriteFunction write = [&sink](std::span<const uint8_t> bytes) { return sink.Write(bytes); };
    // Not committed: the replacement removes its file and the source stays.
    return RewriteVorbisComments(read, write, tags) && sink.Flush() && save->Commit();
}

}  // namespace vek
