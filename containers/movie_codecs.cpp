/*
 * Turns the sound description of a movie track into the record a converter decodes by.
 * ApplyCompressionDefaults runs first and fills in missing packet parameters; DescribeSound then
 * lays down a plain header from the description and lets the case for the format code replace or
 * extend it. For "mp4a" the "esds" extension is searched for a decoder configuration, which
 * decides between QCELP, MPEG layer 3 and AAC. Codes with no matching WAVE form keep their
 * QuickTime code and parameters in the extra bytes. AmrFrameBytes and AdtsHeader serve
 * packet-level reading and hold no state.
 */
#include "containers/movie_codecs.h"

#include "description/formattags.h"

#include <algorithm>
#include <cmath>

namespace vek::movie {

namespace {

// Both tables are indexed by the four-bit frame type of a ToC byte and count that byte too, so 1
// means a frame of nothing but its ToC.
constexpr uint32_t kAmrNbBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
constexpr uint32_t kAmrWbBytes[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};
// The position in this table is the frequency index of AudioSpecificConfig and ADTS, so the order
// must not change.
constexpr uint32_t kAacRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
constexpr uint16_t kAacChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
constexpr uint16_t kAacMasks[8] = {0, 3, 3, 7, 0x107, 0x37, 0x3F, 0x63F};

// Object type indications of MPEG-1/2 audio layer 3 in an "esds".
constexpr uint8_t kMpeg2Layer3 = 0x69;
constexpr uint8_t kMpeg1Layer3 = 0x6B;

void SetPackets(SampleDescription& d, uint32_t samples, uint32_t packet, uint32_t frame, uint32_t sample)
{
    d.samplesPerPacket = samples;
    d.bytesPerPacket = packet;
    d.bytesPerFrame = frame;
    d.bytesPerSample = sample;
}

// Picks the nearest standard rate instead of asking for an exact one: the thresholds fall, and the
// first one the rate reaches gives the index. 44100 misses 46009 but reaches 37566, giving 4;
// 40000 gives 4 as well. Anything under 9391 ends at 11, the 8000 Hz entry.
int FrequencyIndexOf(uint32_t rate)
{
    static const uint32_t kThresholds[] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
    for (int i = 0; i < 11; ++i)
        if (rate >= kThresholds[i]) return i;
    return 11;
}

// A descriptor length: up to four bytes of 7 bits, the high bit saying
// another follows.
bool ReadDescriptorLength(ByteReader& reader, uint32_t& length)
{
    length = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        if (!reader.Read8(byte)) return false;
        // The most significant group comes first: 0x81 0x05 gives (1 << 7) | 5 = 133. Four groups
        // make 28 bits, so the value can't overflow.
        length = (length << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) return true;
    }
    // A fourth byte that still announces another is accepted as the last one.
    return true;
}

// What an "esds" says: the decoder configuration and its specific info.
struct EsDescriptor {
    uint8_t objectTypeIndication = 0;
    uint32_t averageBitrate = 0;
    // A view into the description's extension, not a copy: it is valid only as long as those bytes
    // are.
    std::span<const uint8_t> specificInfo;
};

// Walks the nested descriptors down to the specific info. Nothing is returned when there is no
// "esds" or its first descriptor is cut short; a later gap returns what was read so far, so the
// object type may be known while the specific info is empty.
std::optional<EsDescriptor> FindEsDescriptor(std::span<const uint8_t> extension)
{
    size_t at = 0;
    // The search goes byte by byte rather than atom by atom, so an "esds" nested inside another
    // atom is found too.
    for (; at + 4 < extension.size(); ++at)
        if (Le32At(extension, at) == FourCc("esds")) break;
    if (at + 4 >= extension.size()) return std::nullopt;
    // Eight bytes on from the type lie past the type itself and the version and flags; an
    // extension that ends sooner gives an empty reader, and the first read fails.
    ByteReader reader(extension.subspan(at + 8 <= extension.size() ? at + 8 : extension.size()));
    EsDescriptor es;
    uint8_t tag = 0;
    uint32_t length = 0;
    if (!reader.Read8(tag)) return std::nullopt;
    if (tag == 0x03) {
        uint8_t flags = 0;
        if (!ReadDescriptorLength(reader, length) || !reader.Skip(2) || !reader.Read8(flags)) return std::nullopt;
        // Optional fields the flags announce: a stream dependence, a URL, an OCR stream.
        if (flags & 0x80) reader.Skip(2);
        if (flags & 0x40) {
            uint8_t urlLength = 0;
            if (reader.Read8(urlLength)) reader.Skip(urlLength);
        }
        if (flags & 0x20) reader.Skip(2);
    } else {
        // Without the 0x03 descriptor, the byte already read and this one make up a two-byte field
        // before the 0x04 tag.
        reader.Skip(1);
    }
    if (!reader.Read8(tag) || tag != 0x04 || !ReadDescriptorLength(reader, length)) return es;
    // The skipped bytes are the stream type, the buffer size and the maximum bitrate, which stand
    // before the average one.
    if (!reader.Read8(es.objectTypeIndication) || !reader.Skip(1 + 3 + 4) || !reader.Read32Be(es.averageBitrate))
        return es;
    if (!reader.Read8(tag) || tag != 0x05 || !ReadDescriptorLength(reader, length)) return es;
    std::span<const uint8_t> info;
    // A stated length beyond the end of the extension is cut to the bytes that remain.
    if (reader.ReadBytes(std::min<size_t>(length, reader.Remaining()), info)) es.specificInfo = info;
    return es;
}

std::optional<AacConfig> ParseAudioSpecificConfig(std::span<const uint8_t> info)
{
    if (info.size() < 2) return std::nullopt;
    // Five bits of object type, four of frequency index, four of channel configuration. 0x12 0x10
    // reads as 2, 4 and 2: AAC LC, 44100 Hz, stereo.
    const uint16_t bits = uint16_t((info[0] << 8) | info[1]);
    AacConfig config;
    config.objectType = uint8_t(bits >> 11);
    config.frequencyIndex = uint8_t((bits >> 7) & 0x0F);
    config.channelConfig = uint8_t((bits >> 3) & 0x0F);
    return config;
}

// Leaves the average byte rate alone and resets the extra size to 0, so a caller with extra bytes
// must set their size after this call.
void FillHeader(WaveFormat& f, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits)
{
    f.SetFormatTag(tag);
    f.SetChannels(channels);
    f.SetSampleRate(rate);
    f.SetBlockAlign(blockAlign);
    f.SetBitsPerSample(bits);
    f.SetStoredExtraSize(0);
}

// The decoder configuration outranks the description's rate and channels; where it is absent or
// holds an index outside the tables, the description's values stay.
void DescribeAac(const SampleDescription& d, const EsDescriptor& es, SoundFormat& out)
{
    WaveFormat& f = out.format;
    uint32_t rate = d.sampleRate;
    uint16_t channels = d.channels;
    uint8_t objectType = 2;
    uint16_t mask = channels <= 2 ? 3 : 0;
    if (const std::optional<AacConfig> config = ParseAudioSpecificConfig(es.specificInfo)) {
        if (config->objectType != 0 && config->objectType < 31) objectType = config->objectType;
        if (config->frequencyIndex < 12) rate = kAacRates[config->frequencyIndex];
        if (config->channelConfig >= 1 && config->channelConfig <= 7) {
            channels = kAacChannels[config->channelConfig];
            mask = kAacMasks[config->channelConfig];
        }
    }
    // HE-AAC signalled inside the config decodes through its core: the
    // ADTS header carries the LC profile.
    const uint8_t adtsType = objectType >= 1 && objectType <= 4 ? objectType : 2;
    FillHeader(f, formattag::Aac, channels, rate, 1, 16);
    // A bitrate of 0 stays 0 here, since the byte-rate fallback in DescribeSound passes over ADTS
    // tracks.
    f.SetAvgBytesPerSec(es.averageBitrate / 8);
    // Fifteen bytes: an 8-byte head and a 7-byte ADTS header whose frame length is 0, as a
    // template. The head keeps the configured object type, so a type of 5 is stored as 5 while the
    // header is built for 2.
    f.SetStoredExtraSize(15);
    f.SetExtra16(0, mask);
    f.SetExtra32(2, 0);
    f.SetExtra16(6, objectType);
    const std::array<uint8_t, 7> header = AdtsHeader(adtsType, rate, channels, 0);
    std::copy(header.begin(), header.end(), f.Bytes().begin() + WaveFormat::kHeaderSize + 8);
    out.adts = true;
    out.objectType = adtsType;
}

// Formats the converter reads as they are stored, described by their
// QuickTime code: 32-bit 0, the code with its first character most
// significant, the packet parameters, then the extension atoms.
void DescribeByCode(const SampleDescription& d, SoundFormat& out)
{
    WaveFormat& f = out.format;
    f.SetFormatTag(formattag::QuickTime);
    // The extension is cut to what fits behind the 24 bytes of fixed fields. Channels, rate, block
    // size and bits are not set here: they come from the header DescribeSound filled beforehand.
    const size_t extension = std::min<size_t>(d.extension.size(), WaveFormat::kMaxExtraSize - 24);
    f.SetStoredExtraSize(uint16_t(24 + extension));
    const uint32_t code =
        (d.format & 0xFF) << 24 | ((d.format >> 8) & 0xFF) << 16 | ((d.format >> 16) & 0xFF) << 8 | (d.format >> 24);
    f.SetExtra32(0, 0);
    f.SetExtra32(4, code);
    f.SetExtra32(8, d.samplesPerPacket);
    f.SetExtra32(12, d.bytesPerPacket);
    f.SetExtra32(16, d.bytesPerFrame);
    f.SetExtra32(20, d.bytesPerSample);
    std::copy_n(d.extension.begin(), extension, f.Bytes().begin() + WaveFormat::kHeaderSize + 24);
}

// Whether the extension's "enda" atom says the samples are little-endian.
bool SaysLittleEndian(std::span<const uint8_t> extension)
{
    // `i` stands on the atom's type, so its size lies 4 bytes before and its value 4 bytes after.
    // The size must be 10, an 8-byte head and a 16-bit value, which keeps chance matches out.
    for (size_t i = 4; i + 6 <= extension.size(); ++i)
        if (Le32At(extension, i) == FourCc("enda") && Be32At(extension, i - 4) == 10u)
            return Be16At(extension, i + 4).value_or(0) != 0;
    return false;
}

// Integer PCM of `bytes` per sample, big-endian unless little.
void DescribeIntegerPcm(const SampleDescription& d, uint32_t bytes, bool little, SoundFormat& out)
{
    FillHeader(out.format, formattag::Pcm, d.channels, d.sampleRate, uint16_t(d.channels * bytes), uint16_t(bytes * 8));
    // Reversal works on single samples, not whole frames: big-endian 24-bit stereo has a block of
    // 6 bytes but a unit of 3.
    out.reversalUnit = little || bytes == 1 ? 1 : bytes;
}

// Version-2 "lpcm": the flags say float or integer, byte order and sign.
void DescribeLpcm(const SampleDescription& d, SoundFormat& out)
{
    // Rounded up to whole bytes, so 20-bit samples take 3.
    const uint32_t bytes = (d.sampleSize + 7u) / 8u;
    const bool isFloat = d.lpcmFlags & 1;
    const bool big = d.lpcmFlags & 2;
    const bool isSigned = d.lpcmFlags & 4;
    if (isFloat && (bytes == 4 || bytes == 8)) {
        FillHeader(out.format, formattag::IeeeFloat, d.channels, d.sampleRate, uint16_t(d.channels * bytes),
                   uint16_t(bytes * 8));
        out.reversalUnit = big ? bytes : 1;
    } else if (!isFloat && bytes >= 2 && bytes <= 4 && isSigned) {
        DescribeIntegerPcm(d, bytes, !big, out);
    } else if (!isFloat && bytes == 1 && !isSigned) {
        DescribeIntegerPcm(d, 1, true, out);
    } else {
        // What WAVE PCM can't express ends here, such as signed 8-bit or unsigned wider samples.
        DescribeByCode(d, out);
    }
}

}  // namespace

uint32_t AmrFrameBytes(uint8_t toc, bool wideBand)
{
    // The type sits in bits 3 to 6: a ToC of 0x3C gives 7, which is 32 bytes in narrow band. The
    // mask keeps the index inside the 16 entries.
    const unsigned type = (toc >> 3) & 0x0Fu;
    return wideBand ? kAmrWbBytes[type] : kAmrNbBytes[type];
}

void ApplyCompressionDefaults(SampleDescription& d)
{
    // A description that states its packets is left wholly untouched, the rate and channels of
    // "samr" and "sawb" included.
    if (d.samplesPerPacket != 0) return;
    const uint32_t channels = d.channels;
    const uint32_t frame = channels * d.sampleSize / 8;
    switch (d.format) {
    case FourCc("qclp"): SetPackets(d, 160, 35, 35, 1); break;
    // A packet holds one channel, a frame one packet of each: in stereo, 64 samples take 34-byte
    // packets and a 68-byte frame.
    case FourCc("ima4"): SetPackets(d, 64, 34, 34 * channels, 2 * channels); break;
    case FourCc("gsm "): SetPackets(d, 320, 65, 65 * channels, 2 * channels); break;
    case FourCc("raw "):
    case FourCc("twos"):
    case FourCc("sowt"):
    case FourCc("in24"):
    case FourCc("in32"):
    case FourCc("fl32"):
    case FourCc("fl64"): SetPackets(d, 1, frame, frame, frame); break;
    case FourCc("mp4a"): SetPackets(d, 1024, 1, 2, 2); break;
    case FourCc("samr"):
    case FourCc("sawb"): {
        // Frames vary in length by their own type; the table's sizes count them.
        const bool wide = d.format == FourCc("sawb");
        d.sampleRate = wide ? 16000 : 8000;
        d.channels = 1;
        SetPackets(d, wide ? 320 : 160, 0, 0, 2);
        break;
    }
    default: SetPackets(d, 1, 1, channels, 1); break;
    }
}

std::array<uint8_t, 7> AdtsHeader(uint8_t objectType, uint32_t sampleRate, uint16_t channels, uint32_t frameLength)
{
    // The two-bit profile is the object type less one; the clamp keeps other types from spilling
    // into neighbouring fields.
    const uint32_t profile = uint32_t(std::clamp<int>(objectType - 1, 0, 3));
    const uint32_t index = uint32_t(FrequencyIndexOf(sampleRate));
    const uint32_t config = channels & 7u;
    const uint32_t length = frameLength & 0x1FFF;
    std::array<uint8_t, 7> h{};
    h[0] = 0xFF;
    h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    // For type 2, 44100 Hz and stereo, the profile is 1, the index 4 and the configuration 2,
    // giving 0x50 here and 0x80 in the top bits of the next byte.
    h[2] = uint8_t((profile << 6) | (index << 2) | (config >> 2));
    h[3] = uint8_t(((config & 3) << 6) | (length >> 11));
    // The 13-bit length is spread over three bytes: 371 puts 0 in the fourth, 0x2E here and its
    // low 3 bits on top of the sixth, making 0x7F.
    h[4] = uint8_t(length >> 3);
    // The five low ones here and the six high ones of the last byte form the buffer fullness
    // 0x7FF, which marks a variable rate.
    h[5] = uint8_t(((length & 7) << 5) | 0x1F);
    h[6] = 0xFC;
    return h;
}

SoundFormat DescribeSound(const SampleDescription& d)
{
    SoundFormat out;
    WaveFormat& f = out.format;
    const uint16_t bits = d.sampleSize;
    // This header is the base for every case: those that call FillHeader again replace it, and
    // DescribeByCode only changes its tag and adds extra bytes.
    FillHeader(f, formattag::QuickTime, d.channels, d.sampleRate, uint16_t(uint32_t(d.channels) * bits / 8), bits);
    const bool little = SaysLittleEndian(d.extension);
    const bool ms = (d.format & 0xFFFF) == FourCc('m', 's', 0, 0);
    // The code's last two characters are a WAVE format tag, high byte first, while the code keeps
    // its first character lowest. "ms" followed by 0x00 0x11 gives 0x0011.
    const uint16_t msTag = uint16_t((d.format >> 24) | ((d.format >> 8) & 0xFF00));
    switch (d.format) {
    case FourCc("qclp"): FillHeader(f, formattag::Qcelp, 1, d.sampleRate, f.BlockAlign(), bits); break;
    case FourCc(".mp3"):
    case FourCc("mp3."): FillHeader(f, formattag::MpegLayer3, d.channels, d.sampleRate, 1, 0); break;
    case FourCc("ima4"):
        FillHeader(f, formattag::QuickTimeIma4, d.channels, d.sampleRate, uint16_t(34 * d.channels), 4);
        // Adding 32 rounds to the nearest byte: 44100 Hz stereo gives 46856. The rate must be set
        // here, as the fallback at the end would multiply by the block size per sample, not per
        // 64.
        f.SetAvgBytesPerSec(uint32_t((uint64_t(d.sampleRate) * 34 * d.channels + 32) / 64));
        f.SetStoredExtraSize(2);
        f.SetExtra16(0, 64);
        break;
    case FourCc("raw "): DescribeIntegerPcm(d, std::max(1, bits / 8), bits == 8, out); break;
    case FourCc("twos"):
    case FourCc("sowt"):
        // Signed 8-bit samples are not WAVE's unsigned ones: the converter
        // reads those by their code.
        if (bits == 8)
            DescribeByCode(d, out);
        else
            DescribeIntegerPcm(d, bits > 16 ? bits / 8u : 2u, d.format == FourCc("sowt"), out);
        break;
    case FourCc("in24"): DescribeIntegerPcm(d, 3, little, out); break;
    case FourCc("in32"): DescribeIntegerPcm(d, 4, little, out); break;
    case FourCc("lpcm"): DescribeLpcm(d, out); break;
    case FourCc("alaw"):
    case FourCc("ulaw"):
        FillHeader(f, d.format == FourCc("alaw") ? formattag::ALaw : formattag::MuLaw, d.channels, d.sampleRate,
                   d.channels, 8);
        break;
    case FourCc("samr"):
    case FourCc("sawb"):
        FillHeader(f, formattag::Amr, 1, d.sampleRate, 2, 16);
        f.SetStoredExtraSize(2);
        f.SetExtra16(0, 0);
        // Average speech frames (12.2 kbit/s and 23.85 kbit/s modes).
        f.SetAvgBytesPerSec(d.format == FourCc("samr") ? 32 * 50 : 61 * 50);
        break;
    case FourCc("mp4a"): {
        const std::optional<EsDescriptor> es = FindEsDescriptor(d.extension);
        // With no "esds" the empty descriptor matches neither QCELP nor layer 3, so the track is
        // described as AAC LC from its own rate and channels.
        const EsDescriptor found = es.value_or(EsDescriptor{});
        if (found.specificInfo.size() >= 4 && Le32At(found.specificInfo, 0) == FourCc("QLCM")) {
            FillHeader(f, formattag::Qcelp, 1, d.sampleRate, f.BlockAlign(), bits);
        } else if (found.objectTypeIndication == kMpeg1Layer3 || found.objectTypeIndication == kMpeg2Layer3) {
            FillHeader(f, formattag::MpegLayer3, d.channels, d.sampleRate, 1, 0);
            f.SetAvgBytesPerSec(found.averageBitrate / 8);
        } else {
            DescribeAac(d, found, out);
        }
        break;
    }
    default:
        // WAVE-form IMA ADPCM keeps its own record (its blocks are not
        // QuickTime's 34-byte packets); only without one is it taken as ima4.
        if (ms && msTag == formattag::ImaAdpcm && d.extension.size() < 38) {
            // The copy goes through this function once more and ends in the "ima4" case, so the
            // call can't repeat.
            SampleDescription ima = d;
            ima.format = FourCc("ima4");
            return DescribeSound(ima);
        }
        if (ms && d.extension.size() >= 38) {
            // A wave format record kept in the extension at offset 20.
            std::span<const uint8_t> record = std::span<const uint8_t>(d.extension).subspan(20);
            // Replaces the whole base header, byte rate included, and must precede the extra size
            // below, which is taken from the copied record and limited to the bytes present.
            std::copy_n(record.begin(), WaveFormat::kHeaderSize, f.Bytes().begin());
            const size_t extra = std::min<size_t>({f.ExtraSize(), record.size() - WaveFormat::kHeaderSize});
            f.SetStoredExtraSize(uint16_t(extra));
            std::copy_n(record.begin() + WaveFormat::kHeaderSize, extra, f.Bytes().begin() + WaveFormat::kHeaderSize);
            break;
        }
        DescribeByCode(d, out);
        break;
    }
    // A compressed track without a stated rate is measured by its bytes.
    if (f.AvgBytesPerSec() == 0 && !out.adts) f.SetAvgBytesPerSec(uint32_t(uint64_t(f.SampleRate()) * f.BlockAlign()));
    return out;
}

}  // namespace vek::movie
