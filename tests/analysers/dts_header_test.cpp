// DTS core frames: the header decoder over hand-built headers and the
// analyser's walk over streams built frame by frame.
#include "analysers/dtsanalyzer.h"
#include "analysers/dtsheader.h"
#include "containers/byte_source.h"
#include "support/dts_forms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using vek::dts::HeaderFault;

struct Fields {
    int nblks = 15;  // 512 samples
    int fsize = 1883;
    int amode = 9;
    int sfreq = 13;  // 48000 Hz
    int rate = 22;   // 1411.2 kbit/s
    int lff = 2;
};

// Sync word, then the 56 bits of FTYPE (1), SHORT (31), CPF 0 and the fields.
std::vector<uint8_t> Header(const Fields& f)
{
    uint64_t bits = 0;
    int at = 0;
    auto put = [&](uint64_t value, int width) {
        bits |= value << (56 - at - width);
        at += width;
    };
    put(1, 1), put(31, 5), put(0, 1), put(uint64_t(f.nblks), 7), put(uint64_t(f.fsize), 14);
    put(uint64_t(f.amode), 6), put(uint64_t(f.sfreq), 4), put(uint64_t(f.rate), 5), put(0, 10), put(uint64_t(f.lff), 2);
    std::vector<uint8_t> out = {0x7F, 0xFE, 0x80, 0x01};
    for (int i = 6; i >= 0; --i)
        out.push_back(uint8_t(bits >> (8 * i)));
    return out;
}

std::vector<uint8_t> Frame(const Fields& f)
{
    std::vector<uint8_t> frame = Header(f);
    frame.resize(size_t(f.fsize + 1), 0);
    return frame;
}

TEST(DtsHeader, FieldsByArrangement)
{
    struct Case {
        Fields f;
        int rate, samples, bytes, channels;
        uint32_t mask;
        double kbps;
    };
    const Case cases[] = {
        {{}, 48000, 512, 1884, 6, 0x60F, 1411.2},
        {{.nblks = 31, .fsize = 2047, .amode = 2, .sfreq = 8, .rate = 15, .lff = 0}, 44100, 1024, 2048, 2, 0x3, 768},
        {{.nblks = 5, .fsize = 95, .amode = 0, .sfreq = 1, .rate = 0, .lff = 1}, 8000, 192, 96, 2, 0xC, 32},
        {{.amode = 5, .sfreq = 3, .rate = 30, .lff = 0}, 32000, 512, 1884, 3, 0x7, 0},  // variable rate
        {{.amode = 6, .sfreq = 12, .lff = 0}, 24000, 512, 1884, 3, 0x103, 1411.2},
        {{.amode = 7, .sfreq = 6, .lff = 0}, 11025, 512, 1884, 4, 0x107, 1411.2},
        {{.amode = 8, .sfreq = 11, .lff = 2}, 12000, 512, 1884, 5, 0x60B, 1411.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f.amode << "/" << c.f.sfreq);
        const vek::dts::DecodedHeader d = vek::dts::DecodeFrameHeader(Header(c.f));
        ASSERT_TRUE(d.Valid()) << vek::dts::FaultName(d.fault);
        EXPECT_EQ(d.header.sampleRate, c.rate);
        EXPECT_EQ(d.header.samplesPerFrame, c.samples);
        EXPECT_EQ(d.header.frameBytes, c.bytes);
        EXPECT_EQ(d.header.channels, c.channels);
        EXPECT_EQ(d.header.channelMask, c.mask);
        EXPECT_DOUBLE_EQ(d.header.nominalBitrate, c.kbps);
    }
}

TEST(DtsHeader, Faults)
{
    std::vector<uint8_t> noSync = Header({});
    noSync[3] = 0x02;
    std::vector<uint8_t> truncated = Header({});
    truncated.pop_back();
    const struct {
        std::vector<uint8_t> bytes;
        HeaderFault fault;
    } cases[] = {
        {truncated, HeaderFault::Truncated},
        {noSync, HeaderFault::NoSync},
        {Header({.nblks = 4}), HeaderFault::BadBlocks},
        {Header({.fsize = 0}), HeaderFault::BadFrameSize},
        {Header({.fsize = 94}), HeaderFault::BadFrameSize},
        {Header({.amode = 10}), HeaderFault::BadChannels},
        {Header({.sfreq = 0}), HeaderFault::BadSampleRate},
        {Header({.sfreq = 15}), HeaderFault::BadSampleRate},
        {Header({.lff = 3}), HeaderFault::BadLfe},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vek::dts::DecodeFrameHeader(c.bytes).fault, c.fault) << vek::dts::FaultName(c.fault);
}

// The same frame in each stored form gives the same fields; the packed forms
// span 16/14 of the core's bytes in whole words.
TEST(DtsHeader, EveryStoredFormDecodesAlike)
{
    using vek::dts::StreamForm;
    using vektest::DtsForm;
    const std::vector<uint8_t> frame = Frame({.fsize = 1791});  // 1792 core bytes: 2048 stored in 14 bits
    const struct {
        DtsForm form;
        StreamForm expected;
        int stored;
    } cases[] = {{DtsForm::Le16, StreamForm::Le16, 1792},
                 {DtsForm::Be14, StreamForm::Be14, 2048},
                 {DtsForm::Le14, StreamForm::Le14, 2048}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> stored = vektest::RepackDtsFrame(frame, c.form);
        const vek::dts::DecodedHeader d = vek::dts::DecodeFrameHeader(stored);
        ASSERT_TRUE(d.Valid()) << vek::dts::FaultName(d.fault);
        EXPECT_EQ(d.header.form, c.expected);
        EXPECT_EQ(d.header.frameBytes, 1792);
        EXPECT_EQ(d.header.storedBytes, c.stored);
        EXPECT_EQ(int(stored.size()), c.stored);
        EXPECT_EQ(d.header.sampleRate, 48000);
        EXPECT_EQ(d.header.channels, 6);
        EXPECT_EQ(d.header.channelMask, 0x60Fu);
        // One byte short of the form's header span is truncated, not misread.
        const std::vector<uint8_t> cut(stored.begin(), stored.begin() + (c.stored == 2048 ? 13 : 11));
        EXPECT_EQ(vek::dts::DecodeFrameHeader(cut).fault, HeaderFault::Truncated);
    }
    // The 14-bit sync alone, without the word that follows it, is 14-bit PCM.
    std::vector<uint8_t> pcm = vektest::RepackDtsFrame(frame, DtsForm::Be14);
    pcm[4] = 0x00;
    EXPECT_EQ(vek::dts::DecodeFrameHeader(pcm).fault, HeaderFault::NoSync);
}

TEST(DtsAnalyzer, CountsWholeFramesPastJunkAndExtensions)
{
    std::vector<uint8_t> stream(50, 0x7F);
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> frame = Frame({});
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // An extension substream's header between core frames is passed over.
    const std::vector<uint8_t> extension = {0x64, 0x58, 0x20, 0x25, 0, 0, 0, 0, 0, 0, 0, 0};
    stream.insert(stream.end(), extension.begin(), extension.end());
    const std::vector<uint8_t> small = Frame({.nblks = 7, .fsize = 499});  // 256 samples
    stream.insert(stream.end(), small.begin(), small.end());
    const std::vector<uint8_t> cut = Frame({});
    stream.insert(stream.end(), cut.begin(), cut.begin() + 1000);

    vek::MemorySource source(stream);
    vek::DtsAnalyzer a;
    ASSERT_TRUE(a.Analyze(source));
    EXPECT_EQ(a.Frames(), 5);
    EXPECT_EQ(a.Samples(), 4 * 512 + 256);
    EXPECT_EQ(a.SampleRate(), 48000);
    EXPECT_EQ(a.Channels(), 6);
    EXPECT_EQ(a.ChannelMask(), 0x60Fu);
    EXPECT_EQ(a.FirstFrameOffset(), 50);
    EXPECT_DOUBLE_EQ(a.NominalBitrate(), 1411.2);
    EXPECT_DOUBLE_EQ(a.MeasuredBitrate(), (4 * 1884 + 500) * 8.0 * 48000 / (4 * 512 + 256) / 1000);

    const std::vector<uint8_t> headerOnly = Header({});
    for (const std::vector<uint8_t>& image : {std::vector<uint8_t>{}, headerOnly, std::vector<uint8_t>(3000, 0x7F)}) {
        vek::MemorySource none(image);
        vek::DtsAnalyzer b;
        ASSERT_TRUE(b.Analyze(none));
        EXPECT_EQ(b.Frames(), 0);
        EXPECT_EQ(b.SampleRate(), 0);
        EXPECT_DOUBLE_EQ(b.MeasuredBitrate(), 0.0);
    }
}

}  // namespace
