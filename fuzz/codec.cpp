// The converter's decoders: a format record (from a table of the supported
// tags with typical records, or parsed from the input) and stored bytes fed
// to CreateDecoder(...)->Decode in pieces split at input-chosen points, then
// Drain. Checked: every chunk holds whole frames of a usable format, and
// where the framing is the decoder's own (blocks, codes, self-sized frames,
// PCM) the output does not depend on where the input was split.
//
// Input: [0] record: an index into the table, or (at or past its end) a
// record parsed from the bytes after the split header; [1] split header:
// bits 0-2 the number of piece lengths, bit 3 Reset after the first piece,
// bit 4 an empty Decode between pieces; then the piece lengths (16-bit
// little-endian each, used in turn until the stream is fed); then the
// stored bytes.
#include "fuzz_support.h"

#include "codec/codec.h"
#include "containers/byte_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace vek::codec;
namespace formattag = vek::formattag;
using Bytes = std::vector<uint8_t>;
using vek::ByteWriter;

WaveFormat Record(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits, Bytes extra = {})
{
    WaveFormat f;
    f.formatTag = tag;
    f.channels = channels;
    f.sampleRate = rate;
    f.blockAlign = align;
    f.bitsPerSample = bits;
    f.avgBytesPerSec = align ? rate * align : rate;
    f.extra = std::move(extra);
    return f;
}

// Extensible extra data: valid bits, speaker mask, sub-format GUID of `sub`.
Bytes Extensible(uint16_t validBits, uint32_t mask, uint16_t sub)
{
    ByteWriter b;
    b.Put16(validBits);
    b.Put32(mask);
    b.Put16(sub);
    for (uint8_t x : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        b.Put8(x);
    return b.Take();
}

// MS ADPCM extra data: samples per block and the seven standard pairs.
Bytes MsAdpcm(uint16_t perBlock)
{
    ByteWriter b;
    b.Put16(perBlock);
    b.Put16(7);
    const int16_t pairs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    for (const auto& p : pairs) {
        b.Put16(uint16_t(p[0]));
        b.Put16(uint16_t(p[1]));
    }
    return b.Take();
}

Bytes Le16(uint16_t v)
{
    ByteWriter b;
    b.Put16(v);
    return b.Take();
}

// G.72x extra data: 16-bit 0, then the code size.
Bytes CodeSize(uint16_t bits)
{
    ByteWriter b;
    b.Put16(0);
    b.Put16(bits);
    return b.Take();
}

// QuickTime sound description: 32-bit 0, the format code (first character
// in the most significant byte), samples per packet, bytes per packet, bytes
// per frame, bytes per sample, then extension atoms.
Bytes QuickTime(const char (&code)[5], uint32_t bytesPerSample, Bytes extension = {})
{
    ByteWriter b;
    b.Put32(0);
    // Stored little-endian, so the characters come last to first.
    for (size_t i = 4; i-- > 0;)
        b.Put8(uint8_t(code[i]));
    b.Put32(1);
    b.Put32(bytesPerSample);
    b.Put32(bytesPerSample * 2);
    b.Put32(bytesPerSample);
    b.PutBytes(extension);
    return b.Take();
}

// The "enda" atom that marks QuickTime samples as little-endian.
Bytes LittleEndianAtom() { return {0x00, 0x00, 0x00, 0x0A, 'e', 'n', 'd', 'a', 0x00, 0x01}; }

// MPEG-1 layer II record extra data (layer, bit rate, mode, flags, ...).
Bytes MpegLayer2()
{
    ByteWriter b;
    b.Put16(2);  // layer II
    b.Put32(64000);
    b.Put16(8);  // mono
    b.Put16(0);
    b.Put16(1);
    b.Put16(0x18);
    b.Put32(0);
    b.Put32(0);
    return b.Take();
}

// MPEG layer III record extra data: id, flags, block size, frames per
// block, codec delay.
Bytes MpegLayer3()
{
    ByteWriter b;
    b.Put16(1);
    b.Put32(2);
    b.Put16(104);
    b.Put16(1);
    b.Put16(1393);
    return b.Take();
}

// AAC (tag 0xA106) extra data: channel mask, two zeros, profile, and an
// ADTS header template (LC, 44100 Hz, stereo).
Bytes AacTemplate()
{
    ByteWriter b;
    b.Put16(3);
    b.Put16(0);
    b.Put16(0);
    b.Put16(1);
    for (uint8_t x : {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC})
        b.Put8(x);
    return b.Take();
}

// QCP extra data with the EVRC codec GUID at offset 2.
Bytes Evrc()
{
    Bytes b = {0, 0};
    for (uint8_t x : {0x8d, 0xd4, 0x89, 0xe6, 0x76, 0x90, 0xb5, 0x46, 0x91, 0xef, 0x73, 0x6a, 0x51, 0x00, 0xce, 0xb4})
        b.push_back(x);
    return b;
}

struct Entry {
    WaveFormat format;
    // The decoder frames the bytes itself (whole blocks, codes or
    // self-sized frames), so any split must give the same output.
    bool splitInvariant;
};

// Indices are part of the seed files in the corpus: append, never reorder.
std::vector<Entry> MakeTable()
{
    return {
        {Record(formattag::Pcm, 2, 44100, 4, 16), true},        // 0 PCM 16-bit stereo
        {Record(formattag::Pcm, 1, 8000, 1, 8), true},          // 1 PCM 8-bit
        {Record(formattag::Pcm, 1, 48000, 3, 24), true},        // 2 PCM 24-bit
        {Record(formattag::Pcm, 2, 96000, 8, 32), true},        // 3 PCM 32-bit
        {Record(formattag::IeeeFloat, 2, 44100, 8, 32), true},  // 4 float
        {Record(formattag::IeeeFloat, 1, 22050, 8, 64), true},  // 5 double
        {Record(formattag::ALaw, 1, 8000, 1, 8), true},         // 6 A-law
        {Record(formattag::MuLaw, 1, 8000, 1, 8), true},        // 7 mu-law
        // 8 extensible PCM 5.1
        {Record(formattag::Extensible, 6, 48000, 12, 16, Extensible(16, 0x3F, formattag::Pcm)), true},
        // 9 extensible float
        {Record(formattag::Extensible, 2, 44100, 8, 32, Extensible(32, 0x3, formattag::IeeeFloat)), true},
        {Record(formattag::MsAdpcm, 1, 8000, 256, 4, MsAdpcm(500)), true},            // 10 MS ADPCM mono
        {Record(formattag::MsAdpcm, 2, 44100, 1024, 4, MsAdpcm(1012)), true},         // 11 MS ADPCM stereo
        {Record(formattag::ImaAdpcm, 1, 8000, 256, 4, Le16(505)), true},              // 12 IMA ADPCM mono
        {Record(formattag::ImaAdpcm, 2, 22050, 1024, 4, Le16(1017)), true},           // 13 IMA ADPCM stereo
        {Record(formattag::QuickTimeIma4, 2, 44100, 68, 4), true},                    // 14 QuickTime IMA4
        {Record(formattag::OkiAdpcm, 1, 8000, 1, 4), true},                           // 15 OKI ADPCM
        {Record(formattag::DialogicOki, 1, 8000, 1, 4), true},                        // 16 Dialogic OKI
        {Record(formattag::G721, 1, 8000, 1, 4), true},                               // 17 G.721
        {Record(formattag::G723, 1, 8000, 1, 3, CodeSize(3)), true},                  // 18 G.723 3-bit
        {Record(formattag::G726, 1, 8000, 1, 2, CodeSize(2)), true},                  // 19 G.726 2-bit
        {Record(formattag::G726Alt, 1, 8000, 1, 5), true},                            // 20 G.726 5-bit
        {Record(formattag::Gsm610, 1, 8000, 65, 0, Le16(320)), true},                 // 21 GSM 6.10 (65-byte blocks)
        {Record(formattag::Gsm610, 1, 8000, 33, 0), true},                            // 22 GSM 6.10 (33-byte frames)
        {Record(formattag::G7231, 1, 8000, 24, 0), true},                             // 23 G.723.1
        {Record(formattag::G729, 1, 8000, 10, 0), true},                              // 24 G.729
        {Record(formattag::Amr, 1, 8000, 32, 0), true},                               // 25 AMR narrow band
        {Record(formattag::Amr, 1, 16000, 61, 0), true},                              // 26 AMR wide band
        {Record(formattag::Qcelp, 1, 8000, 35, 0), true},                             // 27 QCELP
        {Record(formattag::Qcelp, 1, 8000, 23, 0, Evrc()), true},                     // 28 EVRC (QCP)
        {Record(formattag::Mpeg, 1, 32000, 1, 0, MpegLayer2()), false},               // 29 MPEG layer II
        {Record(formattag::MpegLayer3, 1, 22050, 1, 0, MpegLayer3()), false},         // 30 MPEG layer III
        {Record(formattag::Aac, 2, 44100, 1, 16), false},                             // 31 AAC (ADTS)
        {Record(formattag::Aac, 2, 44100, 1, 16, AacTemplate()), false},              // 32 AAC (raw, header template)
        {Record(formattag::Ac3, 2, 48000, 1, 0), false},                              // 33 AC-3
        {Record(formattag::Ac3Spdif, 2, 48000, 4, 16), false},                        // 34 AC-3 (S/PDIF tag)
        {Record(formattag::DtsAlt, 2, 48000, 1, 0), false},                           // 35 DTS
        {Record(formattag::Dts, 2, 44100, 1, 0), false},                              // 36 DTS (tag 8)
        {Record(formattag::OggVorbis, 2, 44100, 1, 0), false},                        // 37 Ogg Vorbis
        {Record(formattag::OggSpeex, 1, 16000, 1, 0), false},                         // 38 Ogg Speex
        {Record(formattag::Musepack, 2, 44100, 1, 0), false},                         // 39 Musepack
        {Record(formattag::QuickTime, 2, 44100, 4, 16, QuickTime("twos", 2)), true},  // 40 QuickTime big-endian 16-bit
        // 41 QuickTime float LE
        {Record(formattag::QuickTime, 2, 44100, 8, 32, QuickTime("fl32", 4, LittleEndianAtom())), true},
        {Record(formattag::QuickTime, 2, 22050, 4, 8, QuickTime("MAC3", 1)), true},    // 42 QuickTime MACE 3:1
        {Record(formattag::QuickTime, 1, 22050, 1, 8, QuickTime("MAC6", 1)), true},    // 43 QuickTime MACE 6:1
        {Record(formattag::QuickTime, 1, 8000, 32, 16, QuickTime("samr", 2)), true},   // 44 QuickTime AMR
        {Record(formattag::QuickTime, 2, 44100, 68, 16, QuickTime("ima4", 2)), true},  // 45 QuickTime IMA4 by code
        {Record(formattag::QuickTime, 1, 8000, 1, 8, QuickTime("ulaw", 1)), true},     // 46 QuickTime mu-law
        {Record(formattag::QuickTime, 2, 48000, 6, 24, QuickTime("in24", 3)), true},   // 47 QuickTime 24-bit
        {Record(formattag::QuickTime, 1, 11025, 1, 8, QuickTime("raw ", 1)), true},    // 48 QuickTime unsigned 8-bit
        {Record(formattag::QuickTime, 2, 44100, 1, 16, QuickTime(".mp3", 2)), false},  // 49 QuickTime MP3
        {Record(formattag::QuickTime, 2, 48000, 1, 16, QuickTime("ac-3", 2)), false},  // 50 QuickTime AC-3
    };
}

const std::vector<Entry>& Table()
{
    static const std::vector<Entry> table = MakeTable();
    return table;
}

bool SameFormat(const PcmFormat& a, const PcmFormat& b)
{
    return a.sampleRate == b.sampleRate && a.channels == b.channels && a.sample == b.sample &&
           a.channelMask == b.channelMask;
}

// What a decoder produced: the PCM bytes and the runs of one format, so that
// outputs that differ only in how they were cut into chunks compare equal.
struct Output {
    Bytes data;
    std::vector<std::pair<PcmFormat, size_t>> runs;  // format, bytes

    void Take(std::vector<AudioChunk>& chunks)
    {
        for (const AudioChunk& c : chunks) {
            if (c.data.empty()) continue;
            const size_t frame = c.format.FrameBytes();
            vekfuzz::Require(frame > 0, "a chunk of audio without a frame size");
            vekfuzz::Require(c.data.size() % frame == 0, "a chunk that ends inside a frame");
            vekfuzz::Require(c.format.sampleRate > 0, "a chunk of audio without a sample rate");
            if (!runs.empty() && SameFormat(runs.back().first, c.format))
                runs.back().second += c.data.size();
            else
                runs.emplace_back(c.format, c.data.size());
            data.insert(data.end(), c.data.begin(), c.data.end());
        }
        chunks.clear();
    }
    bool operator==(const Output& other) const
    {
        if (data != other.data || runs.size() != other.runs.size()) return false;
        for (size_t i = 0; i < runs.size(); ++i)
            if (!SameFormat(runs[i].first, other.runs[i].first) || runs[i].second != other.runs[i].second) return false;
        return true;
    }
};

struct Plan {
    std::vector<size_t> pieces;  // lengths used in turn; 0 feeds an empty span
    bool resetAfterFirst = false;
    bool emptyBetween = false;
};

// Feeds `stream` by the plan; null when no decoder could be made.
bool Run(const WaveFormat& format, std::span<const uint8_t> stream, const Plan& plan, Output& out)
{
    std::string error;
    std::unique_ptr<Decoder> decoder = CreateDecoder(format, &error);
    if (!decoder) {
        vekfuzz::Require(!error.empty(), "a decoder was refused without a reason");
        return false;
    }
    std::vector<AudioChunk> chunks;
    size_t at = 0;
    size_t turn = 0;
    size_t idleTurns = 0;
    while (at < stream.size()) {
        size_t length = plan.pieces.empty() ? stream.size() : plan.pieces[turn++ % plan.pieces.size()];
        // A plan of nothing but empty pieces would never finish.
        idleTurns = length == 0 ? idleTurns + 1 : 0;
        if (idleTurns > plan.pieces.size()) length = stream.size();
        length = std::min(length, stream.size() - at);
        decoder->Decode(stream.subspan(at, length), chunks);
        out.Take(chunks);
        at += length;
        if (plan.emptyBetween) {
            decoder->Decode({}, chunks);
            out.Take(chunks);
        }
        if (plan.resetAfterFirst && turn == 1) decoder->Reset();
    }
    decoder->Drain(chunks);
    out.Take(chunks);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t choice = data[0];
    const uint8_t header = data[1];
    std::span<const uint8_t> rest(data + 2, size - 2);

    Plan plan;
    const size_t count = header & 7;
    vek::ByteReader lengths(rest);
    if (!lengths.HasItems(count, 2)) return 0;
    for (size_t i = 0; i < count; ++i) {
        uint16_t length = 0;
        lengths.Read16(length);
        plan.pieces.push_back(length);
    }
    rest = lengths.Rest();
    plan.resetAfterFirst = (header & 8) != 0;
    plan.emptyBetween = (header & 16) != 0;

    WaveFormat format;
    bool splitInvariant = false;
    if (choice < Table().size()) {
        format = Table()[choice].format;
        splitInvariant = Table()[choice].splitInvariant;
    } else {
        size_t consumed = 0;
        if (!ParseWaveFormat(rest, format, consumed)) return 0;
        vekfuzz::Require(consumed == format.SerializedSize() && consumed <= rest.size(),
                         "a record parsed past its bytes");
        rest = rest.subspan(consumed);
    }

    Output split;
    if (!Run(format, rest, plan, split)) return 0;
    if (splitInvariant && !plan.resetAfterFirst && !plan.pieces.empty()) {
        Output whole;
        Run(format, rest, Plan{}, whole);
        vekfuzz::Require(whole == split, "the output depends on where the input was split");
    }
    return 0;
}
