// QCP files built by hand through the audio file object: the description,
// the content probe, the decode (ffmpeg's QCELP decoder, the same the
// converter runs, so bit for bit), packet-start seeks and hostile files.
#include "support.h"

#include "support/byte_image.h"
#include "support/qcp_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace audiotest;
using vektest::QcelpPackets;
using vektest::QcpFmtFields;

constexpr HRESULT kFileFormatError = HRESULT(0x80040304);

TEST(QcpOpen, HandBuiltFilesAreDescribedAndDecodeAsFfmpegDoes)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> packets;
        bool variable;
        uint16_t blockAlign;
    };
    // 100 full-rate packets (3500 bytes, 2 s), and 100 of the other rates
    // (no blank packets: ffmpeg's decoder drops them where the converter
    // gives a frame of concealment, see the container tests).
    const Case cases[] = {
        {"fixed.qcp", QcelpPackets(100, {4}), false, 35},
        {"variable.qcp", QcelpPackets(100, {4, 4, 3, 2, 1, 4}), true, 1},
        // Content outranks the extension.
        {"voice.dat", QcelpPackets(100, {4, 3}), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFileBytes(c.name, vektest::QcpFile(c.packets, c.variable));
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        EXPECT_EQ(audio->Access(), vek::access::Qcp);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(std::u16string(info.FormatString.Get()), u"QCELP PureVoice: 8000 Hz,  Mono, 13.00 kbps; ");
        EXPECT_EQ(info.SampleRate, 8000);
        EXPECT_EQ(info.Channels, 1);
        EXPECT_EQ(info.SampleSize, 16);
        EXPECT_EQ(info.FormatTag, 0x0150);
        EXPECT_EQ(info.BlockAlign, c.blockAlign);
        // The "fmt " rate is 13000 bit/s.
        EXPECT_DOUBLE_EQ(info.Bitrate, 13.0);
        EXPECT_NEAR(info.CompressRate, 16000.0 / 1625.0, 1e-9);
        EXPECT_EQ(info.Samples, 16000);
        EXPECT_EQ(info.Duration, 2000);
        EXPECT_EQ(info.Size, int64_t(c.packets.size()));
        EXPECT_EQ(audio->OutputFamily(), 25);
        EXPECT_EQ(audio->SourceFormat().StoredExtraSize(), 132);

        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 1000);
        EXPECT_EQ(pcm.size(), 32000u);
        EXPECT_EQ(pcm, FfmpegPcm16(path, {"-f", "qcp"}));
        SAFEARRAY* array = nullptr;
        Var at;
        ASSERT_EQ(audio->SeekFile(I4(0), 3, &at.v), S_OK);
        ASSERT_EQ(audio->ReadFile(1 << 20, &array), S_OK);
        const std::vector<uint8_t> stored = Take(array);
        EXPECT_EQ(Slice(stored, 18 + 132, stored.size()), c.packets);
    }
}

// Packets of 35, 17, 8 and 4 bytes, repeated.
TEST(QcpSeek, SeeksLandOnPacketStarts)
{
    const std::vector<uint8_t> packets = QcelpPackets(100, {4, 3, 2, 1});
    const std::string path = WriteFileBytes("seek.qcp", vektest::QcpFile(packets, true));
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    Var current;
    const int64_t byteCases[][2] = {{34, 0}, {59, 52}, {64, 64}, {1000, 995}, {99999, 1600}};
    for (const auto& c : byteCases) {
        ASSERT_EQ(audio->SeekFile(I8(c[0]), 3, &current.v), S_OK);
        EXPECT_EQ(Quantity(current.v), c[1]) << c[0];
    }
    ASSERT_EQ(audio->SeekFileToSample(I4(3 * 160 + 7), 3, &current.v), S_OK);
    EXPECT_EQ(Quantity(current.v), 3 * 160);
    EXPECT_EQ(audio->Stream().Position, 60);
    ASSERT_EQ(audio->SeekFileToMs(I4(-20), 2, &current.v), S_OK);
    EXPECT_EQ(Quantity(current.v), 1980);
    EXPECT_EQ(audio->Stream().Position, 1596);

    // From packet 24 on, the decode is that of a file of those packets.
    ASSERT_EQ(audio->SeekFileToSample(I4(24 * 160), 3, &current.v), S_OK);
    EXPECT_EQ(audio->Stream().Position, 384);
    const std::vector<uint8_t> rest(packets.begin() + 384, packets.end());
    const std::string restPath = WriteFileBytes("seek-rest.qcp", vektest::QcpFile(rest, true));
    EXPECT_EQ(ReadAllPcm(audio.Get(), 500), FfmpegPcm16(restPath, {"-f", "qcp"}));
}

TEST(QcpOpen, HostileFilesFailWithAFormatError)
{
    const std::vector<uint8_t> packets = QcelpPackets(20, {4});
    const std::vector<uint8_t> fmt = vektest::QcpFmtPayload();
    QcpFmtFields zeroRate, zeroBlock;
    zeroRate.sampleRate = 0;
    zeroBlock.blockSize = 0;
    using Image = vektest::ByteImage;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"no-fmt.qcp", Image::Riff("QLCM").Chunk("data", packets).FixRiffSize().bytes},
        {"no-data.qcp", Image::Riff("QLCM").Chunk("fmt ", fmt).FixRiffSize().bytes},
        {"fmt-too-large.qcp",
         Image::Riff("QLCM").ChunkHeader("fmt ", 0x10000).Raw(fmt).Chunk("data", packets).FixRiffSize().bytes},
        {"vrat-too-large.qcp", Image::Riff("QLCM")
                                   .Chunk("fmt ", fmt)
                                   .ChunkHeader("vrat", 0x7FFFFFFF)
                                   .Le32(1)
                                   .Le32(20)
                                   .Chunk("data", packets)
                                   .FixRiffSize()
                                   .bytes},
        {"zero-rate.qcp", vektest::QcpFile(packets, false, zeroRate)},
        {"zero-block.qcp", vektest::QcpFile(packets, false, zeroBlock)},
        {"noise.qcp", std::vector<uint8_t>(500, 0x51)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = NewAudioFile();
        EXPECT_EQ(audio->OpenFile(Name(WriteFileBytes(c.name, c.bytes)).Get()), kFileFormatError);
        EXPECT_EQ(TakeErrorText(), u"File format error.");
        LONG status = -1;
        audio->get_Status(&status);
        EXPECT_EQ(status, 0);
    }
    // A packet size of 0 divides nothing: the packets are counted.
    QcpFmtFields zeroPacket;
    zeroPacket.packetSize = 0;
    auto audio = NewAudioFile();
    ASSERT_EQ(
        audio->OpenFile(Name(WriteFileBytes("zero-packet.qcp", vektest::QcpFile(packets, false, zeroPacket))).Get()),
        S_OK);
    EXPECT_EQ(audio->Stream().Samples, 20 * 160);
}

}  // namespace
