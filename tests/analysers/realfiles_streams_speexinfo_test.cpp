// Ogg pages and the Speex stream information, on pages built here: the
// header packet's fields, the stream found among other streams' pages, the
// length from the last page that belongs to it and whose checksum holds,
// and what a broken file gives.
#include "analysers/oggpage.h"
#include "analysers/speexinfo.h"
#include "containers/byte_source.h"
#include "support/byte_image.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vek::MemorySource;
using vektest::ByteImage;
using Bytes = std::vector<uint8_t>;

struct HeaderFields {
    int32_t rate = 16000, mode = 1, channels = 1, bitrate = -1, vbr = 0, framesPerPacket = 1, extraHeaders = 0;
};

Bytes SpeexHeaderPacket(const HeaderFields& f)
{
    ByteImage p;
    p.Raw("Speex   ").Raw(std::string(20, 'v').c_str());
    for (int32_t field : {1, 80, f.rate, f.mode, 4, f.channels, f.bitrate, 160 << f.mode, f.vbr, f.framesPerPacket,
                          f.extraHeaders, 0, 0})
        p.Le32(uint32_t(field));
    return p.bytes;
}

// One page holding whole packets (each below 255 * 255 bytes), checksum set.
Bytes Page(uint8_t flags, int64_t granule, uint32_t serial, uint32_t sequence, const std::vector<Bytes>& packets)
{
    ByteImage page;
    page.FourCc("OggS").U8(0).U8(flags).Le64(uint64_t(granule)).Le32(serial).Le32(sequence).Le32(0);
    ByteImage table, body;
    for (const Bytes& packet : packets) {
        size_t left = packet.size();
        for (; left >= 255; left -= 255)
            table.U8(255);
        table.U8(uint8_t(left));
        body.Raw(packet);
    }
    page.U8(uint8_t(table.size())).Raw(table.bytes).Raw(body.bytes);
    page.SetLe32(vek::ogg::kChecksumAt, vek::ogg::PageChecksum(page.bytes));
    return page.bytes;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A wide-band stream: header, comments, then pages of `packetsPerPage`
// 70-byte packets of one frame (320 samples), granules counted from `first`.
Bytes SpeexStream(uint32_t serial, int pages, int packetsPerPage, int64_t first = 0, HeaderFields fields = {})
{
    Bytes file = Page(vek::ogg::kFirstPage, 0, serial, 0, {SpeexHeaderPacket(fields)});
    Append(file, Page(0, 0, serial, 1, {Bytes(32, 'c')}));
    int64_t granule = first;
    for (int i = 0; i < pages; ++i) {
        granule += int64_t(packetsPerPage) * 320;
        const uint8_t flags = i + 1 == pages ? vek::ogg::kLastPage : 0;
        Append(file,
               Page(flags, granule, serial, uint32_t(2 + i), std::vector<Bytes>(size_t(packetsPerPage), Bytes(70, 1))));
    }
    return file;
}

std::optional<vek::SpeexInfo> Read(const Bytes& file)
{
    MemorySource source(file);
    return vek::ReadSpeexInfo(source);
}

TEST(SpeexHeader, FieldsAndRefusals)
{
    const std::optional<vek::SpeexHeader> wide = vek::ParseSpeexHeader(SpeexHeaderPacket({}));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->sampleRate, 16000);
    EXPECT_EQ(wide->mode, 1);
    EXPECT_EQ(wide->FrameSize(), 320);
    EXPECT_EQ(wide->bitrate, -1);

    HeaderFields clamped;
    clamped.framesPerPacket = 0;
    clamped.extraHeaders = 1000;
    clamped.bitrate = 0;
    const std::optional<vek::SpeexHeader> odd = vek::ParseSpeexHeader(SpeexHeaderPacket(clamped));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->framesPerPacket, 1);
    EXPECT_EQ(odd->extraHeaders, 16);
    EXPECT_EQ(odd->bitrate, -1);

    struct Refused {
        const char* what;
        HeaderFields fields;
    };
    for (const Refused& r : {Refused{"mode 3", {16000, 3}}, Refused{"three channels", {16000, 1, 3}},
                             Refused{"no channels", {16000, 1, 0}}, Refused{"rate below 1000 Hz", {999}},
                             Refused{"rate above 48000 Hz", {96000}}}) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(vek::ParseSpeexHeader(SpeexHeaderPacket(r.fields)));
    }
    Bytes packet = SpeexHeaderPacket({});
    EXPECT_FALSE(vek::ParseSpeexHeader(std::span<const uint8_t>(packet).first(79)));
    packet[0] = 's';
    EXPECT_FALSE(vek::ParseSpeexHeader(packet));
}

TEST(SpeexInfo, LengthHeaderBytesAndBitrate)
{
    const Bytes file = SpeexStream(7, 5, 10);
    const std::optional<vek::SpeexInfo> info = Read(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->header.sampleRate, 16000);
    EXPECT_EQ(info->totalSamples, 5 * 10 * 320);
    // The identification page (28 + 80) and the comment page (28 + 32).
    EXPECT_EQ(info->headerBytes, 108 + 60);
    // No bitrate in the header: the audio pages over their duration.
    const int64_t audio = int64_t(file.size()) - info->headerBytes;
    EXPECT_EQ(info->bitrate, int32_t(audio * 8 * 16000 / (5 * 10 * 320)));

    HeaderFields stated;
    stated.bitrate = 27800;
    const std::optional<vek::SpeexInfo> withBitrate = Read(SpeexStream(7, 5, 10, 0, stated));
    ASSERT_TRUE(withBitrate);
    EXPECT_EQ(withBitrate->bitrate, 27800);
}

// A stream cut out of a longer one starts at a later granule: its length
// counts from its first sample.
TEST(SpeexInfo, LengthCountsFromTheFirstSample)
{
    const std::optional<vek::SpeexInfo> info = Read(SpeexStream(7, 4, 10, 160000));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->totalSamples, 4 * 10 * 320);
}

// Another stream's beginning comes first and its pages run to the end of the
// file with larger granules; a damaged last page of the Speex stream is not
// taken either.
TEST(SpeexInfo, OnlyTheSpeexStreamsWholePagesCount)
{
    Bytes file = Page(vek::ogg::kFirstPage, 0, 99, 0, {Bytes(40, 'x')});
    const Bytes speex = SpeexStream(7, 3, 10);
    Append(file, speex);
    Bytes damaged = Page(vek::ogg::kLastPage, 3 * 10 * 320 + 9999, 7, 9, {Bytes(70, 1)});
    damaged.back() ^= 0xFF;
    Append(file, damaged);
    Append(file, Page(vek::ogg::kLastPage, 1'000'000, 99, 1, {Bytes(40, 'y')}));
    const std::optional<vek::SpeexInfo> info = Read(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->totalSamples, 3 * 10 * 320);
    EXPECT_EQ(info->headerBytes, int64_t(68 + 108 + 60));
}

TEST(SpeexInfo, FilesWithoutAWholeSpeexHeaderAreRefused)
{
    const Bytes good = SpeexStream(7, 2, 10);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes badChecksum = good;
    badChecksum[40] ^= 1;
    const Bytes vorbisLike = Page(vek::ogg::kFirstPage, 0, 7, 0, {Bytes(30, 'v')});
    const Case cases[] = {
        {"empty", {}},
        {"no Ogg page", Bytes(4096, 0x55)},
        {"the header page's checksum fails", badChecksum},
        {"another codec's stream", vorbisLike},
        {"cut inside the comment page", Bytes(good.begin(), good.begin() + 150)},
        {"cut after the identification page", Bytes(good.begin(), good.begin() + 108)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Read(c.bytes));
    }
}

}  // namespace
