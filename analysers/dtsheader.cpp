#include "analysers/dtsheader.h"

#include "containers/byte_reader.h"

#include <algorithm>
#include <array>
#include <optional>

namespace vek::dts {

namespace {

constexpr uint32_t kSyncWord = 0x7FFE8001;
constexpr int32_t kMinBlocksField = 5;
constexpr int32_t kMinFrameSizeField = 95;
constexpr int32_t kMaxArrangement = 9;

// Hz by SFREQ; 0 for the reserved codes.
constexpr std::array<int32_t, 16> kRates = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                            44100, 0,    0,     12000, 24000, 48000, 0,     0};
// kbit/s by RATE; 29 open, 30 variable, 31 lossless.
constexpr std::array<double, 32> kKbps = {32,     56,   64,   96,   112,  128,  192,  224,  256,  320,  384,
                                          448,    512,  576,  640,  768,  960,  1024, 1152, 1280, 1344, 1408,
                                          1411.2, 1472, 1536, 1920, 2048, 3072, 3840, 0,    0,    0};

// Channels and speakers by AMODE 0 to 9: mono; dual mono, stereo, sum and
// difference, and Lt/Rt as a left and right pair; C L R; L R S; C L R S;
// L R SL SR; C L R SL SR.
constexpr std::array<int32_t, 10> kChannels = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5};
constexpr std::array<uint32_t, 10> kMasks = {0x4, 0x3, 0x3, 0x3, 0x3, 0x7, 0x103, 0x107, 0x603, 0x607};
constexpr uint32_t kLfeSpeaker = 0x8;

DecodedHeader Fault(HeaderFault fault) { return DecodedHeader{fault, {}}; }

// The form whose sync word starts bytes (at least 6 of them); the 14-bit
// forms are told by the word after the sync too, as decoders do, since
// their first 32 bits alone also occur in 14-bit PCM.
std::optional<StreamForm> FormOf(std::span<const uint8_t> b)
{
    if (b.size() < 6) return std::nullopt;
    const uint32_t first = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    if (first == kSyncWord) return StreamForm::Be16;
    if (first == 0xFE7F0180) return StreamForm::Le16;
    if (first == 0x1FFFE800 && b[4] == 0x07 && (b[5] & 0xF0) == 0xF0) return StreamForm::Be14;
    if (first == 0xFF1F00E8 && (b[4] & 0xF0) == 0xF0 && b[5] == 0x07) return StreamForm::Le14;
    return std::nullopt;
}

// Stored bytes that hold the first 88 header bits in `form`.
size_t HeaderSpan(StreamForm form)
{
    switch (form) {
    case StreamForm::Be16: return kHeaderBytes;
    case StreamForm::Le16: return kHeaderBytes + 1;
    case StreamForm::Be14:
    case StreamForm::Le14: return kPackedHeaderBytes;
    }
    return kPackedHeaderBytes;
}

// The first 88 header bits of a stream in `form` as 11 bytes of the 16-bit
// big-endian form; false when bytes are too few.
bool Normalise(std::span<const uint8_t> bytes, StreamForm form, std::array<uint8_t, kHeaderBytes>& out)
{
    const size_t span = HeaderSpan(form);
    if (bytes.size() < span) return false;
    const bool little = form == StreamForm::Le16 || form == StreamForm::Le14;
    const int width = form == StreamForm::Be16 || form == StreamForm::Le16 ? 16 : 14;
    uint64_t acc = 0;
    int held = 0;
    size_t written = 0;
    for (size_t at = 0; at + 1 < span + 1 && written < out.size(); at += 2) {
        // The Be16 header ends in half a word: its last byte stands alone.
        if (at + 1 >= span) {
            out[written++] = bytes[at];
            break;
        }
        const uint32_t word =
            little ? uint32_t(bytes[at] | bytes[at + 1] << 8) : uint32_t(bytes[at] << 8 | bytes[at + 1]);
        acc = (acc << width | (word & ((1u << width) - 1))) & 0xFFFFFFFFull;
        held += width;
        while (held >= 8 && written < out.size()) {
            out[written++] = uint8_t(acc >> (held - 8));
            held -= 8;
        }
    }
    return written == out.size();
}

// Bytes a frame of `coreBytes` spans in `form`: whole 16-bit words, each
// carrying 14 of the core's bits in the packed forms.
int32_t StoredBytes(int32_t coreBytes, StreamForm form)
{
    switch (form) {
    case StreamForm::Be16: return coreBytes;
    case StreamForm::Le16: return (coreBytes + 1) & ~1;
    case StreamForm::Be14:
    case StreamForm::Le14: return (coreBytes * 8 + 13) / 14 * 2;
    }
    return coreBytes;
}

// The field of `width` bits that starts `from` bits into the 56 header bits
// after the sync word.
int32_t Field(uint64_t bits, int from, int width)
{
    return int32_t((bits >> (56 - from - width)) & ((1u << width) - 1));
}

}  // namespace

const char* FaultName(HeaderFault fault)
{
    switch (fault) {
    case HeaderFault::None: return "none";
    case HeaderFault::Truncated: return "truncated";
    case HeaderFault::NoSync: return "no DTS sync word";
    case HeaderFault::BadBlocks: return "fewer than 6 sample blocks";
    case HeaderFault::BadFrameSize: return "frame shorter than 96 bytes";
    case HeaderFault::BadChannels: return "channel arrangement above 9";
    case HeaderFault::BadSampleRate: return "reserved sample-rate code";
    case HeaderFault::BadLfe: return "reserved LFE code";
    }
    return "unknown";
}

DecodedHeader DecodeFrameHeader(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kHeaderBytes) return Fault(HeaderFault::Truncated);
    const std::optional<StreamForm> form = FormOf(bytes);
    if (!form) return Fault(HeaderFault::NoSync);
    std::array<uint8_t, kHeaderBytes> normal{};
    if (!Normalise(bytes, *form, normal)) return Fault(HeaderFault::Truncated);
    ByteReader reader(normal);
    uint32_t sync = 0;
    uint32_t high = 0;
    uint32_t low = 0;
    if (!reader.Read32Be(sync) || !reader.Read32Be(high) || !reader.Read24Be(low)) return Fault(HeaderFault::Truncated);
    if (sync != kSyncWord) return Fault(HeaderFault::NoSync);
    const uint64_t bits = uint64_t(high) << 24 | low;
    // FTYPE 1, SHORT 5, CPF 1, NBLKS 7, FSIZE 14, AMODE 6, SFREQ 4, RATE 5,
    // then MIX, DYNF, TIMEF, AUXF, HDCD (1 each), EXT_AUDIO_ID 3,
    // EXT_AUDIO 1, ASPF 1 and LFF 2.
    const int32_t blocks = Field(bits, 7, 7);
    const int32_t frameSize = Field(bits, 14, 14);
    const int32_t amode = Field(bits, 28, 6);
    const int32_t rateCode = Field(bits, 34, 4);
    const int32_t bitrateCode = Field(bits, 38, 5);
    const int32_t lff = Field(bits, 53, 2);
    if (blocks < kMinBlocksField) return Fault(HeaderFault::BadBlocks);
    if (frameSize < kMinFrameSizeField) return Fault(HeaderFault::BadFrameSize);
    if (amode > kMaxArrangement) return Fault(HeaderFault::BadChannels);
    if (kRates[size_t(rateCode)] == 0) return Fault(HeaderFault::BadSampleRate);
    if (lff == 3) return Fault(HeaderFault::BadLfe);
    DecodedHeader decoded{HeaderFault::None, {}};
    FrameHeader& h = decoded.header;
    h.samplesPerFrame = (blocks + 1) * 32;
    h.frameBytes = frameSize + 1;
    h.form = *form;
    h.storedBytes = StoredBytes(h.frameBytes, *form);
    h.amode = amode;
    h.lfe = lff != 0;
    h.sampleRate = kRates[size_t(rateCode)];
    h.nominalBitrate = kKbps[size_t(bitrateCode)];
    h.channels = kChannels[size_t(amode)] + (h.lfe ? 1 : 0);
    h.channelMask = kMasks[size_t(amode)] | (h.lfe ? kLfeSpeaker : 0);
    return decoded;
}

}  // namespace vek::dts
