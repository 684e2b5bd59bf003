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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace vek::codec;
using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}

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
    Bytes b;
    Put16(b, validBits);
    Put32(b, mask);
    Put16(b, sub);
    for (uint8_t x : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) b.push_back(x);
    return b;
}

// MS ADPCM extra data: samples per block and the seven standard pairs.
Bytes MsAdpcm(uint16_t perBlock)
{
    Bytes b;
    Put16(b, perBlock);
    Put16(b, 7);
    const int16_t pairs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    for (const auto& p : pairs) {
        Put16(b, uint16_t(p[0]));
        Put16(b, uint16_t(p[1]));
    }
    return b;
}

Bytes Le16(uint16_t v)
{
    Bytes b;
    Put16(b, v);
    return b;
}

// G.72x extra data: 16-bit 0, then the code size.
Bytes CodeSize(uint16_t bits)
{
    Bytes b;
    Put16(b, 0);
    Put16(b, bits);
    return b;
}

// QuickTime sound description: 32-bit 0, the format code (first character
// in the most significant byte), samples per packet, bytes per packet, bytes
// per frame, bytes per sample, then extension atoms.
Bytes QuickTime(const char (&code)[5], uint32_t bytesPerSample, Bytes extension = {})
{
    Bytes b;
    Put32(b, 0);
    Put32(b, uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
                 uint8_t(code[3]));
    Put32(b, 1);
    Put32(b, bytesPerSample);
    Put32(b, bytesPerSample * 2);
    Put32(b, bytesPerSample);
    b.insert(b.end(), extension.begin(), extension.end());
    return b;
}

// The "enda" atom that marks QuickTime samples as little-endian.
Bytes LittleEndianAtom() { return {0x00, 0x00, 0x00, 0x0A, 'e', 'n', 'd', 'a', 0x00, 0x01}; }

// MPEG-1 layer II record extra data (layer, bit rate, mode, flags, ...).
Bytes MpegLayer2()
{
    Bytes b;
    Put16(b, 2);  // layer II
    Put32(b, 64000);
    Put16(b, 8);  // mono
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, 0x18);
    Put32(b, 0);
    Put32(b, 0);
    return b;
}

// MPEG layer III record extra data: id, flags, block size, frames per
// block, codec delay.
Bytes MpegLayer3()
{
    Bytes b;
    Put16(b, 1);
    Put32(b, 2);
    Put16(b, 104);
    Put16(b, 1);
    Put16(b, 1393);
    return b;
}

// AAC (tag 0xA106) extra data: channel mask, two zeros, profile, and an
// ADTS header template (LC, 44100 Hz, stereo).
Bytes AacTemplate()
{
    Bytes b;
    Put16(b, 3);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 1);
    for (uint8_t x : {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}) b.push_back(x);
    return b;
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
        {Record(0x0001, 2, 44100, 4, 16), true},                           // 0 PCM 16-bit stereo
        {Record(0x0001, 1, 8000, 1, 8), true},                             // 1 PCM 8-bit
        {Record(0x0001, 1, 48000, 3, 24), true},                           // 2 PCM 24-bit
        {Record(0x0001, 2, 96000, 8, 32), true},                           // 3 PCM 32-bit
        {Record(0x0003, 2, 44100, 8, 32), true},                           // 4 float
        {Record(0x0003, 1, 22050, 8, 64), true},                           // 5 double
        {Record(0x0006, 1, 8000, 1, 8), true},                             // 6 A-law
        {Record(0x0007, 1, 8000, 1, 8), true},                             // 7 mu-law
        {Record(0xFFFE, 6, 48000, 12, 16, Extensible(16, 0x3F, 1)), true},  // 8 extensible PCM 5.1
        {Record(0xFFFE, 2, 44100, 8, 32, Extensible(32, 0x3, 3)), true},    // 9 extensible float
        {Record(0x0002, 1, 8000, 256, 4, MsAdpcm(500)), true},              // 10 MS ADPCM mono
        {Record(0x0002, 2, 44100, 1024, 4, MsAdpcm(1012)), true},           // 11 MS ADPCM stereo
        {Record(0x0011, 1, 8000, 256, 4, Le16(505)), true},                 // 12 IMA ADPCM mono
        {Record(0x0011, 2, 22050, 1024, 4, Le16(1017)), true},              // 13 IMA ADPCM stereo
        {Record(0x0BC9, 2, 44100, 68, 4), true},                            // 14 QuickTime IMA4
        {Record(0x0010, 1, 8000, 1, 4), true},                              // 15 OKI ADPCM
        {Record(0x0017, 1, 8000, 1, 4), true},                              // 16 Dialogic OKI
        {Record(0x0040, 1, 8000, 1, 4), true},                              // 17 G.721
        {Record(0x0014, 1, 8000, 1, 3, CodeSize(3)), true},                 // 18 G.723 3-bit
        {Record(0x0064, 1, 8000, 1, 2, CodeSize(2)), true},                 // 19 G.726 2-bit
        {Record(0x0045, 1, 8000, 1, 5), true},                              // 20 G.726 5-bit
        {Record(0x0031, 1, 8000, 65, 0, Le16(320)), true},                  // 21 GSM 6.10 (65-byte blocks)
        {Record(0x0031, 1, 8000, 33, 0), true},                             // 22 GSM 6.10 (33-byte frames)
        {Record(0x0042, 1, 8000, 24, 0), true},                             // 23 G.723.1
        {Record(0x0777, 1, 8000, 10, 0), true},                             // 24 G.729
        {Record(0x0136, 1, 8000, 32, 0), true},                             // 25 AMR narrow band
        {Record(0x0136, 1, 16000, 61, 0), true},                            // 26 AMR wide band
        {Record(0x0150, 1, 8000, 35, 0), true},                             // 27 QCELP
        {Record(0x0150, 1, 8000, 23, 0, Evrc()), true},                     // 28 EVRC (QCP)
        {Record(0x0050, 1, 32000, 1, 0, MpegLayer2()), false},              // 29 MPEG layer II
        {Record(0x0055, 1, 22050, 1, 0, MpegLayer3()), false},              // 30 MPEG layer III
        {Record(0xA106, 2, 44100, 1, 16), false},                           // 31 AAC (ADTS)
        {Record(0xA106, 2, 44100, 1, 16, AacTemplate()), false},            // 32 AAC (raw, header template)
        {Record(0x2000, 2, 48000, 1, 0), false},                            // 33 AC-3
        {Record(0x0092, 2, 48000, 4, 16), false},                           // 34 AC-3 (S/PDIF tag)
        {Record(0x2001, 2, 48000, 1, 0), false},                            // 35 DTS
        {Record(0x0008, 2, 44100, 1, 0), false},                            // 36 DTS (tag 8)
        {Record(0x674F, 2, 44100, 1, 0), false},                            // 37 Ogg Vorbis
        {Record(0xA109, 1, 16000, 1, 0), false},                            // 38 Ogg Speex
        {Record(0x0888, 2, 44100, 1, 0), false},                            // 39 Musepack
        {Record(0x0FA1, 2, 44100, 4, 16, QuickTime("twos", 2)), true},      // 40 QuickTime big-endian 16-bit
        {Record(0x0FA1, 2, 44100, 8, 32, QuickTime("fl32", 4, LittleEndianAtom())), true},  // 41 QuickTime float LE
        {Record(0x0FA1, 2, 22050, 4, 8, QuickTime("MAC3", 1)), true},       // 42 QuickTime MACE 3:1
        {Record(0x0FA1, 1, 22050, 1, 8, QuickTime("MAC6", 1)), true},       // 43 QuickTime MACE 6:1
        {Record(0x0FA1, 1, 8000, 32, 16, QuickTime("samr", 2)), true},      // 44 QuickTime AMR
        {Record(0x0FA1, 2, 44100, 68, 16, QuickTime("ima4", 2)), true},     // 45 QuickTime IMA4 by code
        {Record(0x0FA1, 1, 8000, 1, 8, QuickTime("ulaw", 1)), true},        // 46 QuickTime mu-law
        {Record(0x0FA1, 2, 48000, 6, 24, QuickTime("in24", 3)), true},      // 47 QuickTime 24-bit
        {Record(0x0FA1, 1, 11025, 1, 8, QuickTime("raw ", 1)), true},       // 48 QuickTime unsigned 8-bit
        {Record(0x0FA1, 2, 44100, 1, 16, QuickTime(".mp3", 2)), false},     // 49 QuickTime MP3
        {Record(0x0FA1, 2, 48000, 1, 16, QuickTime("ac-3", 2)), false},     // 50 QuickTime AC-3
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
    if (rest.size() < 2 * count) return 0;
    for (size_t i = 0; i < count; ++i) plan.pieces.push_back(size_t(rest[2 * i] | (rest[2 * i + 1] << 8)));
    rest = rest.subspan(2 * count);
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
        vekfuzz::Require(consumed == format.SerializedSize() && consumed <= rest.size(), "a record parsed past its bytes");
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
