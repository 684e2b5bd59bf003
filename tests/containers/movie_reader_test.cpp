// The movie reader on hand-built movies: the walk and its bounds, the
// tables turned into chunks, the codec table, compressed headers, and
// reads and seeks of one track.
#include "containers/movie_codecs.h"
#include "containers/moviefile.h"
#include "description/formattags.h"

#include "support/byte_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vek::MovieFile;
using vek::TrackRecord;
using vektest::ByteImage;
using Bytes = std::vector<uint8_t>;

Bytes AtomOf(std::string_view type, const Bytes& body) { return ByteImage().Atom(type, body).bytes; }
// Concatenates without adding any header, so siblings can be joined first and then wrapped by one
// AtomOf call, or atoms laid end to end as a whole file.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A version-0 sound description entry (its extension atoms after it).
Bytes SoundEntry(std::string_view format, uint16_t channels, uint16_t bits, uint32_t rate, uint16_t version = 0,
                 const Bytes& tail = {})
{
    // Up to the tail these fields fill 28 bytes, and extension atoms or version-1 fields follow
    // directly. The rate is 16.16 fixed point in 32 bits, so 44100 fits but a rate of 65536 or
    // more would lose its top bits. The 96 kHz case of the codec table test therefore builds a
    // version-2 entry by hand.
    ByteImage entry;
    entry.Fill(6, 0).Be16(1).Be16(version).Be16(0).Be32(0).Be16(channels).Be16(bits).Be16(0).Be16(0).Be32(rate << 16);
    entry.Raw(tail);
    return ByteImage().Atom(format, entry.bytes).bytes;
}

// The tables of one track, before they are written as atoms. The defaults describe 3072 frames of
// 16-bit stereo "twos" in chunks of 1024, but no chunk exists until a test fills `offsets`. The
// tables are not checked against each other, which lets the hostile cases contradict themselves.
struct TrackSpec {
    std::string handler = "soun";
    Bytes entry = SoundEntry("twos", 2, 16, 44100);
    uint32_t timeScale = 44100;
    std::vector<std::pair<uint32_t, uint32_t>> stts = {{3072, 1}};
    // Each entry is the first chunk it applies to (counted from 1), the samples per chunk and the
    // description index. An entry holds until the next one's first chunk, and the last holds to
    // the end.
    std::vector<std::array<uint32_t, 3>> stsc = {{1, 1024, 1}};
    // A common size of 1 does not mean one byte per sample for PCM: the tests expect 1024 stereo
    // 16-bit samples to take 4096 bytes. Set it to 0 when `sizes` is filled, since a nonzero value
    // declares one size for every sample.
    uint32_t commonSize = 1;
    std::vector<uint32_t> sizes;
    uint32_t sampleCount = 3072;
    std::vector<uint64_t> offsets;
    bool wideOffsets = false;
    std::string mediaHeader = "smhd";
};

// Builds from the inside out, because an atom's size is known only once its payload is complete:
// sample tables, then "stbl", "minf", "mdia" and last "trak". The offsets are written as given, so
// a caller must have turned them into file positions before this call.
Bytes TrackAtom(const TrackSpec& t)
{
    ByteImage stts, stsc, stsz, stco, stsd;
    stsd.Be32(0).Be32(1).Raw(t.entry);
    stts.Be32(0).Be32(uint32_t(t.stts.size()));
    for (auto [count, duration] : t.stts)
        stts.Be32(count).Be32(duration);
    stsc.Be32(0).Be32(uint32_t(t.stsc.size()));
    for (const auto& e : t.stsc)
        stsc.Be32(e[0]).Be32(e[1]).Be32(e[2]);
    // The count comes from `sizes` when there are any, otherwise from `sampleCount`. With a common
    // size of 0 and no `sizes`, the atom therefore announces 3072 entries and holds none, which
    // the "packet fields 0" case relies on.
    stsz.Be32(0).Be32(t.commonSize).Be32(t.sizes.empty() ? t.sampleCount : uint32_t(t.sizes.size()));
    for (uint32_t size : t.sizes)
        stsz.Be32(size);
    stco.Be32(0).Be32(uint32_t(t.offsets.size()));
    for (uint64_t offset : t.offsets)
        t.wideOffsets ? stco.Be64(offset) : stco.Be32(uint32_t(offset));
    // The atom type has to follow the width written above: "co64" for 8-byte offsets, "stco" for
    // 4-byte ones. A mismatch would make the reader split the table at the wrong places.
    const Bytes stbl = Join({AtomOf("stsd", stsd.bytes), AtomOf("stts", stts.bytes), AtomOf("stsc", stsc.bytes),
                             AtomOf("stsz", stsz.bytes), AtomOf(t.wideOffsets ? "co64" : "stco", stco.bytes)});
    // The media header's payload is eight zero bytes, so its type alone can tell the reader
    // anything about the kind of track.
    const Bytes minf = Join({AtomOf(t.mediaHeader, Bytes(8, 0)), AtomOf("stbl", stbl)});
    // The duration after the time scale is left at 0. Lengths the tests expect, such as 2000 ms
    // for the video track, must come from the "stts" table instead.
    const Bytes mdhd = ByteImage().Be32(0).Be32(0).Be32(0).Be32(t.timeScale).Be32(0).Be32(0).bytes;
    const Bytes hdlr = ByteImage().Be32(0).FourCc("mhlr").FourCc(t.handler).Fill(12, 0).bytes;
    const Bytes mdia = Join({AtomOf("mdhd", mdhd), AtomOf("hdlr", hdlr), AtomOf("minf", minf)});
    const Bytes tkhd = ByteImage().Fill(24, 0).bytes;
    return AtomOf("trak", Join({AtomOf("tkhd", tkhd), AtomOf("mdia", mdia)}));
}

// Takes finished "trak" atoms already joined, so the same helper serves one track, two tracks or,
// with an empty argument, a movie that has only "mvhd".
Bytes MovieHeader(const Bytes& traks)
{
    const Bytes mvhd = ByteImage().Be32(0).Be32(0).Be32(0).Be32(600).Be32(0).Fill(80, 0).bytes;
    return AtomOf("moov", Join({AtomOf("mvhd", mvhd), traks}));
}

// ftyp, an mdat of `media` bytes, then the movie header; the chunk offsets
// of `track` count from the mdat's payload.
Bytes MovieImage(TrackSpec track, const Bytes& media, std::string_view brand = "qt  ")
{
    // The track is taken by value, so the offsets shifted below belong to a copy and the caller's
    // spec can be used again. With a payload of 8 bytes here, the base is 8 + 8 + 8 = 24: the
    // "ftyp" atom and then the header of "mdat".
    const Bytes ftyp = ByteImage().FourCc(brand).Be32(0).bytes;
    const size_t base = 8 + ftyp.size() + 8;
    for (uint64_t& offset : track.offsets)
        offset += base;
    return Join({AtomOf("ftyp", ftyp), AtomOf("mdat", media), MovieHeader(TrackAtom(track))});
}

Bytes Ramp(size_t count)
{
    Bytes bytes(count);
    // Neighbouring bytes differ, so a swapped pair shows up. The i / 256 term shifts the pattern
    // by one every 256 bytes: without it bytes 0 and 4096 would be equal, with it they are 0 and
    // 16, so data read from the wrong chunk is noticed.
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(i * 7 + i / 256);
    return bytes;
}

TEST(MovieReader, BigEndianPcmChunksComeFromTheTablesAndAreReversed)
{
    // Three chunks of 1024 stereo 16-bit frames, then bytes that are no audio.
    TrackSpec track;
    track.offsets = {0, 4096, 8192};
    // The 1000 extra bytes lie inside "mdat" but in no chunk. The data size of 12288 expected
    // below shows that the tables set the length, not the atom that holds the media.
    const Bytes media = Ramp(3 * 4096 + 1000);
    const Bytes image = MovieImage(track, media);
    MovieFile movie;
    ASSERT_EQ(movie.OpenImage(image), 0);
    EXPECT_EQ(movie.Brand(), 2);
    ASSERT_EQ(movie.FirstSoundTrack(), 0);
    const TrackRecord& t = movie.Tracks()[0];
    EXPECT_EQ(t.sound.format.FormatTag(), 1);
    EXPECT_EQ(t.sound.format.BitsPerSample(), 16);
    // Two is the width of one 16-bit sample, the unit whose bytes are reversed to turn big-endian
    // input into little-endian output.
    EXPECT_EQ(t.sound.reversalUnit, 2u);
    ASSERT_EQ(t.chunks.size(), 3u);
    for (const vek::ChunkEntry& chunk : t.chunks)
        EXPECT_EQ(chunk.bytes, 4096u);
    EXPECT_EQ(t.totalSamples, 3072);
    EXPECT_EQ(movie.DataSize(), 3u * 4096);
    EXPECT_EQ(movie.NextReadSize(), 4096u);
    Bytes got(20000);
    // The buffer is larger than the track, so one call has to cross both chunk borders and stop at
    // 12288 bytes instead of running on into the bytes behind the last chunk.
    ASSERT_EQ(movie.ReadTrackData(got.data(), uint32_t(got.size())), 3u * 4096);
    for (size_t i = 0; i < 3 * 4096; i += 2) {
        ASSERT_EQ(got[i], media[i + 1]) << i;
        ASSERT_EQ(got[i + 1], media[i]) << i;
    }
    EXPECT_EQ(movie.NextReadSize(), 0u);
    EXPECT_EQ(movie.ReadTrackData(got.data(), 100), 0u);
    // A byte seek lands on a whole sample of the chunk that holds it.
    movie.SeekTrackBytes(4096 + 11);
    // Byte 4107 is 11 bytes into the second chunk and is rounded down to 10. That is a multiple of
    // the 2-byte sample but not of the 4-byte stereo frame, so a seek may land on the right
    // channel.
    EXPECT_EQ(movie.Position(), 4096u + 10);
    EXPECT_EQ(movie.ReadTrackData(got.data(), 2), 2u);
    // The pair at 4106 and 4107 comes out swapped, so the first byte delivered is the one stored
    // second.
    EXPECT_EQ(got[0], media[4096 + 11]);
}

TEST(MovieReader, TheSampleSizeMovesWithTheSampleToChunkEntry)
{
    // Chunks of 1000 frames, then from the third one chunks of 10.
    TrackSpec track;
    // Chunks 1 and 2 hold 1000 frames each and chunks 3 and 4 hold 10 each, which makes the 2020
    // samples of "stts". At 4 bytes a frame that is 4000, 4000, 40 and 40 bytes. Chunk 4 has no
    // entry of its own and checks that the last entry runs on.
    track.stsc = {{1, 1000, 1}, {3, 10, 1}};
    track.stts = {{2020, 1}};
    track.offsets = {0, 4000, 8000, 9000};
    MovieFile movie;
    const Bytes image = MovieImage(track, Ramp(10000));
    ASSERT_EQ(movie.OpenImage(image), 0);
    const TrackRecord& t = movie.Tracks()[0];
    ASSERT_EQ(t.chunks.size(), 4u);
    EXPECT_EQ(t.chunks[0].bytes, 4000u);
    EXPECT_EQ(t.chunks[1].bytes, 4000u);
    EXPECT_EQ(t.chunks[2].bytes, 40u);
    EXPECT_EQ(t.chunks[3].bytes, 40u);
    EXPECT_EQ(t.totalSamples, 2020);
}

TEST(MovieReader, AacPacketsGetAnAdtsHeaderEachAndSeekByPacket)
{
    const Bytes esds = ByteImage()
                           .Be32(0)
                           .U8(0x03)
                           .U8(25)
                           .Be16(1)
                           .U8(0)
                           .U8(0x04)
                           .U8(17)
                           .U8(0x40)
                           .U8(0x15)
                           .Be24(0)
                           .Be32(128000)
                           .Be32(96000)
                           .U8(0x05)
                           .U8(2)
                           .U8(0x12)
                           .U8(0x10)
                           .bytes;
    TrackSpec track;
    track.entry = SoundEntry("mp4a", 2, 16, 44100, 0, AtomOf("esds", esds));
    track.stts = {{12, 1024}};
    // Zero makes the reader take each packet's size from the table that follows.
    track.commonSize = 0;
    track.sizes = {200, 180, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    track.stsc = {{1, 6, 1}};
    // The first six packets take 200 + 180 + 10 + 11 + 12 + 13 = 426 bytes, so there is a gap
    // before the second chunk at 570. A reader that simply read on past packet six would deliver
    // the wrong bytes.
    track.offsets = {0, 570};
    MovieFile movie;
    const Bytes image = MovieImage(track, Ramp(2000), "mp42");
    ASSERT_EQ(movie.OpenImage(image), 0);
    EXPECT_EQ(movie.Brand(), 5);
    const TrackRecord& t = movie.Tracks()[0];
    const vek::WaveFormat& f = t.sound.format;
    EXPECT_EQ(f.FormatTag(), vek::formattag::Aac);
    EXPECT_EQ(f.SampleRate(), 44100u);
    EXPECT_EQ(f.Channels(), 2);
    EXPECT_EQ(f.ExtraSize(), 15u);
    EXPECT_EQ(f.Extra16(0), 3);
    EXPECT_EQ(f.Extra16(6), 2);
    // 12000 is 96000 / 8: the byte rate follows the second of the two bit rates in "esds", not the
    // 128000 before it.
    EXPECT_EQ(f.AvgBytesPerSec(), 12000u);
    const auto extra = f.Extra();
    EXPECT_EQ(Bytes(extra.begin() + 8, extra.begin() + 12), (Bytes{0xFF, 0xF1, 0x50, 0x80}));
    EXPECT_EQ(t.totalSamples, 12 * 1024);
    // The twelve packets hold 525 bytes, and each gains a 7-byte ADTS header, so the size is 609.
    // Sizes and positions count the stream as delivered, not as stored.
    EXPECT_EQ(movie.DataSize(), 525u + 12 * 7);
    EXPECT_EQ(movie.NextReadSize(), 207u);
    Bytes got(207);
    ASSERT_EQ(movie.ReadTrackData(got.data(), 207), 207u);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_EQ(got[1], 0xF1);
    // The ADTS frame length is 13 bits spread over three bytes: two bits of byte 3, all of byte 4
    // and the top three of byte 5. It counts the header too, hence 207 for a packet of 200.
    EXPECT_EQ(((got[3] & 3) << 11) | (got[4] << 3) | (got[5] >> 5), 207);
    EXPECT_EQ(movie.NextReadSize(), 187u);
    // Sample frame 10 × 1024 + 5 lies in the eleventh packet.
    EXPECT_EQ(movie.SeekTrackSample(10 * 1024 + 5), 10 * 1024);
    // The eleventh packet is index 10 of the size table, 18 bytes, plus its header. The seek went
    // back to the start of the packet, as a packet cannot be entered in the middle.
    EXPECT_EQ(movie.NextReadSize(), 7u + 18);
    // A target past the end stops at the track's length, 12288 samples, and leaves nothing to
    // read.
    EXPECT_EQ(movie.SeekTrackSample(1 << 30), 12 * 1024);
    EXPECT_EQ(movie.NextReadSize(), 0u);
}

TEST(MovieReader, AmrFramesWithoutSizesAreAsLongAsTheirOwnTypeSays)
{
    // Three frames of modes 7, 0 and a comfort-noise frame; the "damr" mode
    // set 0x81FF names the highest mode, which the frames need not use.
    const Bytes damr = AtomOf("damr", ByteImage().FourCc("FFMP").U8(0).Be16(0x81FF).U8(0).U8(1).bytes);
    TrackSpec track;
    track.entry = SoundEntry("samr", 1, 16, 8000, 0, damr);
    track.timeScale = 8000;
    track.stts = {{480, 1}};
    track.stsc = {{1, 480, 1}};
    // An AMR frame covers 20 ms, 160 samples at 8000 Hz, so these 480 samples are three frames.
    // The common size stays at the default 1, which gives no frame length, so each length must be
    // found from the frame's first byte.
    track.sampleCount = 480;
    track.offsets = {0};
    // Each frame is its type byte and then the speech data: 1 + 31, 1 + 12 and 1 + 5 bytes, 51 in
    // all. The three lengths differ, so taking one of them for all frames would give a wrong chunk
    // size.
    const Bytes frames =
        Join({Bytes{0x3C}, Bytes(31, 0x55), Bytes{0x04}, Bytes(12, 0x66), Bytes{0x44}, Bytes(5, 0x77)});
    // The 100 zero bytes give the walk something to run into. A chunk of exactly 51 bytes shows
    // that it stops after the frames the tables count, not at the end of the data.
    const Bytes image = MovieImage(track, Join({frames, Bytes(100, 0)}));
    MovieFile movie;
    ASSERT_EQ(movie.OpenImage(image), 0);
    const TrackRecord& t = movie.Tracks()[0];
    EXPECT_EQ(t.sound.format.FormatTag(), vek::formattag::Amr);
    ASSERT_EQ(t.chunks.size(), 1u);
    EXPECT_EQ(vek::movie::AmrFrameBytes(0x3C, false), 32u);
    EXPECT_EQ(t.chunks[0].bytes, 32u + 13 + 6);
    Bytes got(200);
    ASSERT_EQ(movie.ReadTrackData(got.data(), uint32_t(got.size())), frames.size());
    EXPECT_TRUE(Bytes(got.begin(), got.begin() + ptrdiff_t(frames.size())) == frames);
}

TEST(MovieReader, TheCodecTableDescribesEverySoundFormat)
{
    // One sound description and the wave format fields expected from it. The name labels a
    // failure, and "QDM2" also selects an extra check in the loop.
    struct Case {
        const char* name;
        Bytes entry;
        uint16_t tag;
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
    };
    // Like the AAC descriptor of the packet test, but with 0xE1 in place of 0x40 and other data
    // under 0x05. The same "mp4a" entry must then give Qcelp instead of AAC.
    const Bytes qlcm = ByteImage()
                           .Be32(0)
                           .U8(0x03)
                           .U8(30)
                           .Be16(1)
                           .U8(0)
                           .U8(0x04)
                           .U8(22)
                           .U8(0xE1)
                           .U8(0x15)
                           .Be24(0)
                           .Be32(14000)
                           .Be32(14000)
                           .U8(0x05)
                           .U8(4)
                           .Raw("QLCM")
                           .bytes;
    // Version 2: 96 kHz stereo 24-bit little-endian signed integers.
    ByteImage v2;
    // These fields sit where a version-0 entry keeps its channels, bits and rate, and here they
    // say 3 channels and 16 bits. The case expects 2 channels and 24 bits, so the reader must take
    // the fields written further on.
    v2.Be16(3).Be16(16).Be16(0xFFFE).Be16(0).Be32(65536).Be32(72);
    double rate = 96000;
    uint64_t bits = 0;
    // Copies the bit pattern of the double into an integer so that it can be written big-endian. A
    // plain conversion would store the number 96000 instead.
    std::memcpy(&bits, &rate, 8);
    v2.Be64(bits).Be32(2).Be32(0x7F000000).Be32(24).Be32(4 | 8).Be32(6).Be32(1);
    ByteImage v2entry;
    // Only the part before the channel count is shared with the older entries. `v2` supplies
    // everything from there on, so SoundEntry cannot be used.
    v2entry.Fill(6, 0).Be16(1).Be16(2).Be16(0).Be32(0).Raw(v2.bytes);
    // A "wave" atom whose "enda" says little-endian.
    const Bytes wave = AtomOf("wave", Join({AtomOf("frma", ByteImage().FourCc("in24").bytes),
                                            ByteImage().Be32(10).FourCc("enda").Be16(1).bytes}));
    // A wave format record inside "wave", after "frma" and the header of
    // the atom that holds it (Microsoft ADPCM, 22050 Hz mono).
    const Bytes record = ByteImage().Le16(2).Le16(1).Le32(22050).Le32(11155).Le16(512).Le16(4).Le16(2).Le16(1012).bytes;
    // The type is "ms" followed by the two bytes of the format tag, 0 and 2. The inner atom is put
    // together by hand: its size is 8 for the header plus the 20 bytes of the record.
    const Bytes msWave =
        AtomOf("wave", Join({AtomOf("frma", ByteImage().Raw("ms").U8(0).U8(2).bytes),
                             ByteImage().Be32(8 + uint32_t(record.size())).Raw("ms").U8(0).U8(2).bytes, record}));
    // The type contains a zero byte, so the length 4 is passed explicitly. Built from the bare
    // literal, the view would end after "ms". The entry says 16 bits while the record in "wave"
    // says 4, and the table expects 4.
    const Bytes msEntry = ByteImage()
                              .Atom(std::string_view("ms\0\2", 4), ByteImage()
                                                                       .Fill(6, 0)
                                                                       .Be16(1)
                                                                       .Be16(0)
                                                                       .Be16(0)
                                                                       .Be32(0)
                                                                       .Be16(1)
                                                                       .Be16(16)
                                                                       .Be16(0xFFFE)
                                                                       .Be16(0)
                                                                       .Be32(22050u << 16)
                                                                       .Raw(msWave)
                                                                       .bytes)
                              .bytes;
    // Several rows expect values that differ from their entry. "alaw" and "ulaw" say 16 bits and
    // give 8, "samr" says stereo at 44100 Hz and gives mono at 8000, and "sawb" gives 16000 Hz.
    // For those the codec decides, not the header.
    const Case cases[] = {
        {"ms 0x0002", msEntry, 2, 1, 22050, 4},
        {"sowt", SoundEntry("sowt", 2, 16, 48000), 1, 2, 48000, 16},
        {"raw 8-bit", SoundEntry("raw ", 1, 8, 11025), 1, 1, 11025, 8},
        {"twos 8-bit", SoundEntry("twos", 1, 8, 8000), vek::formattag::QuickTime, 1, 8000, 8},
        {"in24 little", SoundEntry("in24", 2, 24, 44100, 0, wave), 1, 2, 44100, 24},
        {"lpcm v2", ByteImage().Atom("lpcm", v2entry.bytes).bytes, 1, 2, 96000, 24},
        {"alaw", SoundEntry("alaw", 1, 16, 8000), 6, 1, 8000, 8},
        {"ulaw", SoundEntry("ulaw", 2, 16, 8000), 7, 2, 8000, 8},
        {"ima4", SoundEntry("ima4", 2, 16, 22050), vek::formattag::QuickTimeIma4, 2, 22050, 4},
        {"samr", SoundEntry("samr", 2, 16, 44100), vek::formattag::Amr, 1, 8000, 16},
        {"sawb", SoundEntry("sawb", 1, 16, 8000), vek::formattag::Amr, 1, 16000, 16},
        {"qcelp in mp4a", SoundEntry("mp4a", 1, 16, 8000, 0, AtomOf("esds", qlcm)), vek::formattag::Qcelp, 1, 8000, 16},
        {"QDM2", SoundEntry("QDM2", 2, 16, 44100), vek::formattag::QuickTime, 2, 44100, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackSpec track;
        track.entry = c.entry;
        track.offsets = {0};
        MovieFile movie;
        // The tables still claim a chunk of 1024 samples while the payload has 100 bytes. That is
        // enough here, because the loop looks at the description and reads no audio.
        const Bytes image = MovieImage(track, Ramp(100));
        ASSERT_EQ(movie.OpenImage(image), 0);
        const vek::WaveFormat& f = movie.Tracks()[0].sound.format;
        EXPECT_EQ(f.FormatTag(), c.tag);
        EXPECT_EQ(f.Channels(), c.channels);
        EXPECT_EQ(f.SampleRate(), c.rate);
        EXPECT_EQ(f.BitsPerSample(), c.bits);
        // One means no bytes are swapped. The PCM rows are either 8-bit or little-endian; 16-bit
        // big-endian "twos" has its own test above.
        EXPECT_EQ(movie.Tracks()[0].sound.reversalUnit, 1u);
        if (std::string(c.name) == "QDM2") {
            EXPECT_EQ(f.Extra32(0), 0u);
            // 0x51444D32 is the letters "QDM2" read as one big-endian number, so the extra data
            // carries the codec's four-character code behind a zero field.
            EXPECT_EQ(f.Extra32(4), 0x51444D32u);
        }
    }
}

// The pairs contradict each other on purpose. "soun" beats a video media header and "vide" beats a
// sound one, while for the unknown handler "xxxx" the media header decides. Each track keeps the
// default "twos" entry, so the sample description has no say in the type.
TEST(MovieReader, TracksAreClassifiedByTheirHandlerFirst)
{
    struct Case {
        const char* handler;
        const char* mediaHeader;
        vek::movie::TrackType type;
    };
    for (const Case& c :
         {Case{"soun", "vmhd", vek::movie::TrackType::Sound}, Case{"xxxx", "smhd", vek::movie::TrackType::Sound},
          Case{"vide", "smhd", vek::movie::TrackType::Video}, Case{"xxxx", "gmhd", vek::movie::TrackType::Base}}) {
        SCOPED_TRACE(c.handler);
        TrackSpec track;
        track.handler = c.handler;
        track.mediaHeader = c.mediaHeader;
        track.offsets = {0};
        MovieFile movie;
        const Bytes image = MovieImage(track, Ramp(100));
        ASSERT_EQ(movie.OpenImage(image), 0);
        EXPECT_EQ(movie.Tracks()[0].type, c.type);
    }
}

TEST(MovieReader, VideoTracksAreDescribedAndSoundTracksBehindThemRead)
{
    // A 176x144 "s263" track of 25 frames at 12.5 frames a second, then a
    // sound track.
    ByteImage video;
    video.Fill(6, 0).Be16(1).Be16(0).Be16(0).FourCc("appl").Be32(100).Be32(200).Be16(176).Be16(144);
    // The compressor name is a length byte and its text in a field of fixed size: 1 + 4 + 27 = 32
    // bytes. Changing the name means changing the fill with it, or the fields behind it move.
    video.Be32(72u << 16).Be32(72u << 16).Be32(0).Be16(1).U8(4).Raw("H263").Fill(27, 0).Be16(24).Be16(0xFFFF);
    video.Raw(AtomOf("d263", Bytes(7, 1)));
    TrackSpec picture;
    picture.handler = "vide";
    picture.mediaHeader = "vmhd";
    picture.entry = ByteImage().Atom("s263", video.bytes).bytes;
    picture.timeScale = 1000;
    picture.stts = {{25, 80}};
    picture.stsc = {{1, 25, 1}};
    picture.commonSize = 100;
    picture.sampleCount = 25;
    // The pictures lie behind the sound's 1024 frames × 4 = 4096 bytes, although their track comes
    // first in the header. Track order and data order are thus independent.
    picture.offsets = {4096};
    TrackSpec sound;
    sound.offsets = {0};
    sound.stts = {{1024, 1}};
    // MovieImage takes one track, so this file is laid out by hand with the same base of 24. Both
    // offsets must be shifted before TrackAtom writes them.
    const Bytes ftyp = ByteImage().FourCc("3gp4").Be32(0).bytes;
    const size_t base = 8 + ftyp.size() + 8;
    picture.offsets[0] += base;
    sound.offsets[0] += base;
    const Bytes image = Join({AtomOf("ftyp", ftyp), AtomOf("mdat", Ramp(4096 + 2500)),
                              MovieHeader(Join({TrackAtom(picture), TrackAtom(sound)}))});
    MovieFile movie;
    ASSERT_EQ(movie.OpenImage(image), 0);
    EXPECT_EQ(movie.Brand(), 3);
    ASSERT_EQ(movie.Tracks().size(), 2u);
    const TrackRecord& v = movie.Tracks()[0];
    EXPECT_EQ(v.type, vek::movie::TrackType::Video);
    EXPECT_EQ(v.video.description.format, vek::FourCc("h263"));
    EXPECT_EQ(v.video.description.width, 176);
    EXPECT_EQ(v.video.description.height, 144);
    EXPECT_EQ(v.video.description.compressorName, "H263");
    // The entry stores a temporal quality of 100, revision 0 and a "d263" atom, yet 512, revision
    // 1 and no extension are expected. For "s263" the reader gives a description of its own under
    // the name "h263" and does not pass these fields on.
    EXPECT_EQ(v.video.description.temporalQuality, 512u);
    EXPECT_EQ(v.video.description.revision, 1);
    EXPECT_TRUE(v.video.description.extension.empty());
    EXPECT_EQ(v.video.frameCount, 25u);
    // 1000 time units a second at 80 units a frame give 12.5 frames a second, and 25 × 80 units
    // make the 2000 ms below.
    EXPECT_DOUBLE_EQ(v.video.frameRate, 12.5);
    EXPECT_EQ(v.durationMs, 2000);
    EXPECT_EQ(v.mediaBytes, 2500u);
    ASSERT_EQ(movie.FirstSoundTrack(), 1);
    EXPECT_EQ(movie.Tracks()[1].totalSamples, 1024);
    EXPECT_EQ(movie.Track(), 1);
    // The size is that of the selected sound track alone. The 2500 bytes of pictures are counted
    // in the video track's own mediaBytes.
    EXPECT_EQ(movie.DataSize(), 4096u);
}

// Packs a whole "moov" atom, its header included, into an outer "moov" that holds only "cmov".
// `declared` is the inflated size written in front of the stream and may be false. As the result
// is again a "moov", the function can be applied to its own output.
Bytes Compressed(const Bytes& moov, std::string_view method, uint32_t declared)
{
    uLongf size = compressBound(uLong(moov.size()));
    Bytes packed(size);
    // compressBound gives room for the worst case, and compress then sets `size` to the bytes
    // used, to which the buffer is cut. EXPECT is used because the fatal ASSERT macros need a
    // function that returns void.
    EXPECT_EQ(compress(packed.data(), &size, moov.data(), uLong(moov.size())), Z_OK);
    packed.resize(size);
    const Bytes cmvd = Join({ByteImage().Be32(declared).bytes, packed});
    const Bytes cmov = AtomOf("cmov", Join({AtomOf("dcom", ByteImage().FourCc(method).bytes), AtomOf("cmvd", cmvd)}));
    return AtomOf("moov", cmov);
}

TEST(MovieReader, CompressedMovieHeadersAreInflatedWithinBounds)
{
    TrackSpec track;
    // These offsets do not pass through MovieImage and are already file positions. The inflated
    // header must give 16 back unchanged.
    track.offsets = {16, 16 + 4096, 16 + 8192};
    const Bytes moov = MovieHeader(TrackAtom(track));
    const Bytes media = AtomOf("mdat", Ramp(4096 * 3));
    struct Case {
        const char* method;
        uint32_t declared;
        int result;
    };
    // The failing rows change one thing each from the first: an unknown method, a declared size
    // one byte too large, and a declared size one byte past 64 MiB. Each gives error 11, the same
    // as a movie without tracks.
    for (const Case& c : {Case{"zlib", uint32_t(moov.size()), 0}, Case{"lzw ", uint32_t(moov.size()), 11},
                          Case{"zlib", uint32_t(moov.size()) + 1, 11}, Case{"zlib", (64u << 20) + 1, 11}}) {
        SCOPED_TRACE(std::string(c.method) + std::to_string(c.declared));
        const Bytes image = Join({ByteImage().Atom("ftyp", ByteImage().FourCc("qt  ").bytes).bytes, media,
                                  Compressed(moov, c.method, c.declared)});
        MovieFile movie;
        EXPECT_EQ(movie.OpenImage(image), c.result);
        if (c.result == 0) {
            EXPECT_EQ(movie.Tracks()[0].chunks[0].offset, 16u);
            EXPECT_EQ(movie.Tracks()[0].totalSamples, 3072);
        }
    }
}

TEST(MovieReader, SixtyFourBitSizesAndOffsetsAreRead)
{
    TrackSpec track;
    track.offsets = {0, 4096, 8192};
    track.wideOffsets = true;
    const Bytes ftyp = ByteImage().FourCc("isom").Be32(0).bytes;
    // The header of "mdat" is 16 bytes here, a size of 1, the type and then the 64-bit size, so
    // the base is 8 + 8 + 16 = 32 and not 24.
    const size_t base = 8 + ftyp.size() + 16;
    for (uint64_t& offset : track.offsets)
        offset += base;
    // Must come after the loop above, since the offsets are copied into the atom here. The 8-byte
    // header it gets is cut off again below, so that "moov" can be given a 64-bit one.
    const Bytes moov = MovieHeader(TrackAtom(track));
    const Bytes image = Join({AtomOf("ftyp", ftyp), ByteImage().LargeAtom("mdat", Ramp(3 * 4096)).bytes,
                              ByteImage().LargeAtom("moov", Bytes(moov.begin() + 8, moov.end())).bytes});
    MovieFile movie;
    ASSERT_EQ(movie.OpenImage(image), 0);
    EXPECT_EQ(movie.Brand(), 1);
    ASSERT_EQ(movie.Tracks()[0].chunks.size(), 3u);
    EXPECT_EQ(movie.Tracks()[0].chunks[2].offset, base + 8192);
    EXPECT_EQ(movie.DataSize(), 3u * 4096);
}

// Hostile headers end cleanly: ErrorCode 11 when no track survives, and no
// fault for any divisor of 0.
TEST(MovieReader, HostileHeadersFailCleanlyOrGiveEmptyTracks)
{
    TrackSpec good;
    good.offsets = {0};
    const Bytes trak = TrackAtom(good);
    // Compressed headers inside compressed headers: a few levels are read,
    // seventy are past the nesting limit.
    auto nested = [&](int levels) {
        Bytes moov = MovieHeader(trak);
        for (int i = 0; i < levels; ++i)
            moov = Compressed(moov, "zlib", uint32_t(moov.size()));
        return Join({AtomOf("mdat", Ramp(64)), moov});
    };
    Bytes many;
    // Each is an empty 8-byte atom, valid on its own. The good movie header follows them, so the
    // file fails because of the number of atoms before it.
    for (int i = 0; i < 100001; ++i)
        many.insert(many.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
    TrackSpec zeroScale = good;
    zeroScale.timeScale = 0;
    TrackSpec zeroPackets = good;
    // A version-1 entry whose 16 bytes of packet fields are zero, with zero channels, bits and
    // rate as well. Each of these could end up as a divisor when sizes or times are computed.
    zeroPackets.entry = SoundEntry("QDM2", 0, 0, 0, 1, Bytes(16, 0));
    zeroPackets.commonSize = 0;
    TrackSpec hugeCounts = good;
    hugeCounts.stsc = {};
    TrackSpec noChunks = good;
    noChunks.offsets = {};
    // Chunks that claim four billion AMR frames each, thousands of times
    // over: the frames of one size and the frames walked by their types
    // both end at the file's bytes.
    TrackSpec amrSized = good;
    amrSized.entry = SoundEntry("samr", 1, 16, 8000);
    // With 32 bytes a frame one chunk would claim about 137 GB, which does not fit in 32 bits, and
    // 5000 chunks start at the same offset. Both the product and the sum have to be bounded.
    amrSized.stsc = {{1, 0xFFFFFFFF, 1}};
    amrSized.commonSize = 32;
    amrSized.offsets.assign(5000, 0);
    TrackSpec amrWalked = amrSized;
    // A common size of 1 gives no frame length, so this copy is walked frame by frame, where the
    // claimed count would also cost time if the walk did not end with the data.
    amrWalked.commonSize = 1;
    struct Case {
        const char* name;
        Bytes image;
        int result;
    };
    // The first three rows break an atom's size: below the 8-byte header, below the 16 bytes of a
    // 64-bit header, and beyond the parent. In the first two a good track follows the broken atom
    // and is still not reached, since the walk cannot tell where the next atom starts.
    std::vector<Case> cases = {
        {"size 4 before the track",
         Join({AtomOf("mdat", Ramp(64)), AtomOf("moov", Join({ByteImage().Be32(4).FourCc("junk").bytes, trak}))}), 11},
        {"extended size below 16", AtomOf("moov", Join({ByteImage().Be32(1).FourCc("trak").Be64(12).bytes, trak})), 11},
        {"child past its parent", AtomOf("moov", ByteImage().Be32(1000).FourCc("trak").Fill(40, 0).bytes), 11},
        {"three compressed levels", nested(3), 0},
        {"seventy compressed levels", nested(70), 11},
        {"past 100000 atoms", Join({many, MovieHeader(trak)}), 11},
        {"only mvhd", MovieHeader({}), 11},
        {"empty file", {}, 11},
        {"time scale 0", MovieImage(zeroScale, Ramp(64)), 0},
        {"packet fields 0", MovieImage(zeroPackets, Ramp(64)), 0},
        {"no sample-to-chunk table", MovieImage(hugeCounts, Ramp(64)), 0},
        {"no chunks", MovieImage(noChunks, Ramp(64)), 0},
        {"AMR frames of one size past the file", MovieImage(amrSized, Ramp(64)), 0},
        {"AMR frames walked past the file", MovieImage(amrWalked, Ramp(64)), 0},
    };
    // A table count far beyond its payload.
    Bytes liar = MovieImage(good, Ramp(64));
    // `at` points at the type, so the version and flags are at 4, the common size at 8 and the
    // count at 12. The common size must become 0, or the reader would have no need of the table
    // and the false count would go untested.
    const Bytes stsz = {'s', 't', 's', 'z'};
    auto at = std::search(liar.begin(), liar.end(), stsz.begin(), stsz.end());
    ASSERT_NE(at, liar.end());
    at[4 + 4] = 0;  // common size 0
    at[4 + 5] = 0;
    at[4 + 6] = 0;
    at[4 + 7] = 0;
    std::fill(at + 12, at + 16, 0xFF);  // count
    cases.push_back({"stsz count beyond its payload", liar, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieFile movie;
        ASSERT_EQ(movie.OpenImage(c.image), c.result);
        // After a failed open there is no track to look at; the error code is the whole check.
        if (c.result != 0) continue;
        const TrackRecord& t = movie.Tracks()[0];
        Bytes buffer(4096);
        // The results are not compared, as the point is that reading and seeking work on empty or
        // contradictory tracks. The byte seek to 2^31 goes far beyond each of these files and must
        // stop at the end of the data.
        movie.ReadTrackData(buffer.data(), uint32_t(buffer.size()));
        movie.SeekTrackSample(100);
        movie.SeekTrackBytes(1u << 31);
        EXPECT_LE(movie.Position(), movie.DataSize());
        // Holds even for the 5000 overlapping AMR chunks: the bytes of all chunks together may not
        // exceed the size of the file.
        EXPECT_LE(t.mediaBytes, c.image.size());
    }
}

}  // namespace
