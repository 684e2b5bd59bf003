// The output a converter is set to produce: one family's settings checked
// the way the format allows, the exact format record of the stream they
// give, and the encoder that makes that stream.
//
// Every builder validates by the plan of the family's encoder
// (codec/encoder_plans.h: the checks its factory makes, against its
// format's tables and its library's rules), so a selection that exists can
// always be encoded. The encoder itself, with the codec library behind it,
// is made when the first stream starts; PCM and G.711, which need no
// library, are made at once.
#pragma once

#include "codec/codec.h"
#include "codec/encoders_mpeg.h"
#include "codec/encoders_musepack.h"
#include "codec/encoders_perceptual.h"

#include <vekcom/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vekconv {

// Family codes of the contract with the audio file object.
namespace family {
inline constexpr int32_t kGeneric = 1;  // whatever a full format record selected
inline constexpr int32_t kMp3 = 2;
inline constexpr int32_t kMpeg = 3;  // layers I and II
inline constexpr int32_t kVorbis = 4;
inline constexpr int32_t kVox = 5;
inline constexpr int32_t kG721 = 6;
inline constexpr int32_t kG723 = 7;
inline constexpr int32_t kG726 = 8;
inline constexpr int32_t kG7231 = 9;
inline constexpr int32_t kG729 = 10;
inline constexpr int32_t kMusepack = 12;
inline constexpr int32_t kAc3 = 14;
inline constexpr int32_t kMsAdpcm = 15;
inline constexpr int32_t kImaAdpcm = 16;
inline constexpr int32_t kAlaw = 17;
inline constexpr int32_t kMulaw = 18;
inline constexpr int32_t kGsm = 19;
inline constexpr int32_t kPcm = 20;
inline constexpr int32_t kDts = 21;
inline constexpr int32_t kAac = 22;
inline constexpr int32_t kAmr = 23;
inline constexpr int32_t kQcp = 25;
inline constexpr int32_t kWma = 40;
}  // namespace family

// The name of a family code for messages ("A-law", "MPEG layer-3", ...);
// null for codes the contract does not define.
const char* FamilyName(int32_t code);

using EncoderFactory = std::function<std::unique_ptr<vek::codec::Encoder>(std::string* error)>;

struct Selection {
    int32_t family = family::kPcm;
    vek::codec::WaveFormat record;               // the header Convert puts in front of the stream
    uint32_t channelMask = 0;                    // speakers of the stream (resolved, never 0 for 1-8 channels)
    EncoderFactory make;                         // makes the encoder of a new stream
    std::unique_ptr<vek::codec::Encoder> ready;  // made while validating (PCM, G.711); the first stream takes it

    // The encoder of a new stream: the one made while validating, else a
    // fresh one.
    std::unique_ptr<vek::codec::Encoder> TakeEncoder(std::string* error);
};

// A selection, or the failure (HRESULT and text) that refused the settings.
struct Selected {
    std::optional<Selection> selection;
    HRESULT hr = S_OK;
    std::string message;
};

// Linear PCM: 8, 16, 24 or 32 bits, 1 to 8 channels, 8000 to 192000 Hz. A
// mask of 0, or one whose speaker count differs from the channels, takes
// the default layout of the count. The record is tag 1 up to 2 channels and
// 16 bits, WAVE_FORMAT_EXTENSIBLE beyond (as WAVE writers do).
Selected SelectPcm(int32_t rate, int32_t channels, int32_t bits, int32_t mask);
// The PCM format of a PCM selection (what the converter produces in it).
vek::codec::PcmFormat PcmFormatOfSelection(const Selection& pcm);

Selected SelectGsm(int32_t rate);
Selected SelectMsAdpcm(int32_t rate, int32_t channels);
// platform 2: WAVE blocks (tag 0x11); 1: QuickTime IMA4 (tag 0x0BC9).
Selected SelectImaAdpcm(int32_t rate, int32_t channels, int32_t platform);
Selected SelectAlaw(int32_t rate, int32_t channels);
Selected SelectMulaw(int32_t rate, int32_t channels);
Selected SelectG721(int32_t rate);
Selected SelectG723(int32_t rate, int32_t codeSize);
Selected SelectG726(int32_t rate, int32_t codeSize);
Selected SelectG729(int32_t rate);
Selected SelectVox(int32_t rate);
Selected SelectVorbis(const vek::codec::VorbisSettings& settings);
Selected SelectMp2(int32_t rate, int32_t bitrate, int32_t channels);
Selected SelectMp3(const vek::codec::Mp3Settings& settings);
Selected SelectAc3(const vek::codec::Ac3Settings& settings);
Selected SelectAac(const vek::codec::AacSettings& settings);
Selected SelectAmr(int32_t rate, int32_t mode);
Selected SelectMusepack(const vek::codec::MusepackSettings& settings);

// The output a full format record names, chosen by its tag (PCM, A-law,
// mu-law, Microsoft and IMA ADPCM, QuickTime IMA4, GSM, G.721/723/726,
// G.729, VOX, MPEG layers II and III, Vorbis, AC-3, AAC, AMR). Block layouts
// are those of the selected encoder (the standard ones for the rate), not
// copied from the record. Other tags: VEKCONV_E_UNSUPPORTEDFORMAT.
Selected SelectByRecord(const vek::codec::WaveFormat& record);

// What GetOutputInfo and GetFormatString report of an output record.
struct OutputFacts {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t channelMask = 0;
    int32_t bitrate = 0;     // kbit/s, truncated
    int32_t sampleSize = 0;  // bits of PCM; 16 for compressed streams
    int32_t formatTag = 0;
    int32_t blockAlign = 0;
    double compressRate = 0;  // 16-bit PCM bitrate of the same rate and channels / bitrate; 1 for PCM
    std::string description;  // the library's one-line format description
};

OutputFacts FactsOf(const vek::codec::WaveFormat& record, uint32_t channelMask);

// The PCM sample layout of a linear PCM record (formattag::IsLinearPcm), or
// nothing for other records and inconsistent ones.
std::optional<vek::codec::PcmFormat> PcmFormatOfRecord(const vek::codec::WaveFormat& record);

// The speaker mask a record stands for: the extensible or AAC record's
// own, else the default layout of its channel count.
uint32_t ChannelMaskOfRecord(const vek::codec::WaveFormat& record);

}  // namespace vekconv
