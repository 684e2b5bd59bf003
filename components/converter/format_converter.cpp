/*
 * Converts audio for COM callers: arrays holding a wave header followed by audio go in, and arrays
 * of the same shape in the chosen output format come out. A setter builds a selection and Install
 * puts it in place; the first audio given to Convert makes a stream from the selection in force,
 * later calls feed that stream, and an empty array drains it. SetOutputFamily and Reset drop the
 * stream, while choosing another format leaves it running. PCM output keeps a slot of its own,
 * pcmTarget_, and the named settings in params_ influence both the selection and the start of a
 * stream.
 */
#include "format_converter.h"

#include "byte_array.h"
#include "byte_counts.h"
#include "containers/byte_reader.h"
#include "converter_errors.h"
#include "converter_identity.h"
#include "output_info.h"

#include <VekRorizIzud3.h>
#include <vekcom/stringapiset.h>

#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vekconv {

namespace {

namespace codec = vek::codec;
using codec::WaveFormat;

// Pads to at least four digits, so tag 1 becomes "0x0001". The longest result, "0xFFFFFFFF", takes
// 11 bytes with its terminator and fits the buffer.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(value));
    return text;
}

// Converts UTF-16 to UTF-8 in two passes: the first call only measures, the second fills a string
// of exactly that size. Empty, oversized and unconvertible text all give an empty string, so a
// caller cannot tell them apart.
std::string Narrow(std::u16string_view text)
{
    // One UTF-16 unit takes at most three bytes in UTF-8, so a limit of a quarter of INT_MAX keeps
    // both the unit count and the byte count within int.
    if (text.empty() || text.size() > size_t(INT_MAX / 4)) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), length, nullptr, nullptr);
    return narrow;
}

// The view borrows the BSTR's memory and must not outlive it. A null BSTR, which COM treats as an
// empty string, becomes an empty view, and SysStringLen keeps embedded null characters in the
// count.
std::u16string_view View(BSTR text)
{
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// The reason a self-describing array cannot be read (ParseWaveFormat
// refused it).
std::string HeaderProblem(std::span<const uint8_t> bytes)
{
    // The order of the tests matters: once the fixed header is known to be present and the
    // declared size to be allowed, the only reason left is missing extra bytes. An array of 20
    // bytes whose bytes 16 and 17 hold 0x20 0x00 declares 32 extra bytes and needs 50, so it gets
    // the last message.
    const std::string size = std::to_string(bytes.size());
    if (bytes.size() < WaveFormat::kHeaderSize)
        return "the array of " + size + " bytes is shorter than its header (18 bytes)";
    // The declared size is a little-endian 16-bit field at offset 16, the last two bytes of the
    // 18-byte header.
    const size_t extra = vek::Le16At(bytes, 16).value_or(0);
    if (extra > WaveFormat::kMaxExtra)
        return "the header declares " + std::to_string(extra) + " extra bytes (at most 162)";
    return "the array of " + size + " bytes is shorter than its header (18 bytes and the " + std::to_string(extra) +
           " extra bytes it declares)";
}

// Copies the bytes into a new array and hands its ownership to the caller through release(). On
// failure *out is not written, so the public methods set it to null beforehand.
HRESULT OutArray(std::span<const uint8_t> bytes, SAFEARRAY** out)
{
    SafeArrayPtr array = NewByteArray(bytes);
    if (!array) return Fail(E_OUTOFMEMORY, "Out of memory for the output array.");
    *out = array.release();
    return S_OK;
}

// Lays out the header with its extra bytes first and the audio straight after it, the same order
// in which Convert takes its input.
std::vector<uint8_t> Serialised(const WaveFormat& header, std::span<const uint8_t> audio = {})
{
    std::vector<uint8_t> bytes;
    bytes.reserve(header.SerializedSize() + audio.size());
    header.AppendTo(bytes);
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    return bytes;
}

// A 32-bit property of a settings object, through its vtable.
template <class I>
HRESULT ReadLong(I* object, HRESULT (STDMETHODCALLTYPE I::*get)(LONG*), LONG& value)
{
    // Zeroed first so that a getter which fails without writing leaves 0 instead of an old value.
    value = 0;
    return (object->*get)(&value);
}

// Any nonzero VARIANT_BOOL counts as true, not only VARIANT_TRUE (-1), so an object that answers 1
// is understood too.
template <class I>
HRESULT ReadBool(I* object, HRESULT (STDMETHODCALLTYPE I::*get)(VARIANT_BOOL*), bool& value)
{
    VARIANT_BOOL v = VARIANT_FALSE;
    HRESULT hr = (object->*get)(&v);
    value = v != VARIANT_FALSE;
    return hr;
}

// Reads every property of a settings object in turn; the first failure
// is kept with the property's name.
class PropertyReader {
public:
    // After a failure, later calls return at once and leave their targets as they were. The caller
    // can therefore list its reads without checking each one, but must test Result before using
    // any of the values.
    template <class I>
    void Long(I* object, HRESULT (STDMETHODCALLTYPE I::*get)(LONG*), const char* name, LONG& value)
    {
        if (FAILED(hr_)) return;
        hr_ = ReadLong(object, get, value);
        if (FAILED(hr_)) failed_ = name;
    }
    // Shares hr_ with Long, so a failed number also stops the flags that follow it.
    template <class I>
    void Bool(I* object, HRESULT (STDMETHODCALLTYPE I::*get)(VARIANT_BOOL*), const char* name, bool& value)
    {
        if (FAILED(hr_)) return;
        hr_ = ReadBool(object, get, value);
        if (FAILED(hr_)) failed_ = name;
    }
    // Turns the kept failure into one message naming the converter's method and the property;
    // success gives S_OK whatever success code the last getter returned.
    HRESULT Result(const char* member) const
    {
        if (SUCCEEDED(hr_)) return S_OK;
        return Fail(hr_, std::string(member) + ": reading the property " + failed_ + " of the format object failed");
    }

private:
    HRESULT hr_ = S_OK;
    // Holds the caller's pointer, not a copy, so the name must outlive the reader; the callers
    // here pass string literals.
    const char* failed_ = "";
};

// Gets the typed settings interface behind a caller's IDispatch. The ComPtr owns the reference, so
// it is released on every return path of the calling method.
template <class I>
HRESULT QueryFormat(IDispatch* format, const char* member, const char* interfaceName, vekcom::ComPtr<I>& out)
{
    if (!format) return Fail(E_POINTER, std::string(member) + ": the format object is null");
    // A query that reports success but yields no pointer is treated as E_NOINTERFACE, so callers
    // may use the result without a null test once this succeeds.
    HRESULT hr = format->QueryInterface(vekcom::IidOf<I>(), out.PutVoid());
    if (FAILED(hr) || !out)
        return Fail(FAILED(hr) ? hr : E_NOINTERFACE,
                    std::string(member) + ": the format object does not offer " + interfaceName);
    return S_OK;
}

bool InRange(LONG value, LONG low, LONG high) { return value >= low && value <= high; }

// The MPEG channel mode of IAudioFormatMP3.TypeStereo (-1 lets the encoder
// choose; 0 stereo, 1 joint stereo, 2 dual channel, 3 mono).
std::optional<codec::MpegChannelMode> ChannelModeOf(LONG value)
{
    // The number is cast straight to the enum, so the enum's values must stay equal to those of
    // the property. A value such as 4 gives nullopt, which the caller reports.
    if (!InRange(value, -1, 3)) return std::nullopt;
    return codec::MpegChannelMode(value);
}

// The codec libraries report progress and statistics on stderr at their
// default level; a component must not write into its host's terminal, so
// only errors are let through.
void QuietCodecLogs()
{
    // The flag is shared by all converters in the process: the libraries are quieted once, and a
    // second thread arriving meanwhile waits until that is done.
    static std::once_flag once;
    std::call_once(once, [] { codec::QuietCodecLibraries(); });
}

}  // namespace

// Gives a new converter a working default, 44100 Hz 16-bit stereo PCM, so Convert and
// GetOutputHeader have a record to use before any setter is called.
HRESULT FormatConverter::FinalConstruct()
{
    QuietCodecLogs();
    // Built twice because each result is moved into its own slot: one becomes the general
    // selection, the other the PCM target.
    Selected pcm = SelectPcm(44100, 2, 16, 0);
    Selected target = SelectPcm(44100, 2, 16, 0);
    if (!pcm.selection || !target.selection) return E_OUTOFMEMORY;
    selection_ = std::move(*pcm.selection);
    pcmTarget_ = std::move(*target.selection);
    return S_OK;
}

// ---------------------------------------------------------------- selection

HRESULT FormatConverter::Install(Selected result, const char* member)
{
    // A refused choice returns here before anything changes, so the previous selection and its
    // remembered settings stay in force.
    if (!result.selection) return Fail(result.hr, std::string(member) + ": " + result.message);
    // stream_ is not touched: a running stream goes on with the encoder it was started with, and
    // the new selection waits for the next start.
    selection_ = std::move(*result.selection);
    // The remembered settings belong to the selection just replaced. Left in place, they would let
    // a later channel mask parameter rebuild the wrong format, so the AC-3 and AAC paths store
    // theirs only after this method returns.
    ac3Settings_.reset();
    aacSettings_.reset();
    return S_OK;
}

HRESULT FormatConverter::SetPcmTarget(LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask)
{
    return Guard([&] {
        // The target is made before Install so that a failure in either step leaves pcmTarget_
        // unchanged. Two results are needed from the same arguments because Install consumes the
        // one it is given.
        Selected target = SelectPcm(SampleRate, Channels, SampleSize, ChannelsMask);
        if (!target.selection) return Fail(target.hr, "SetPcmTarget: " + target.message);
        HRESULT hr = Install(SelectPcm(SampleRate, Channels, SampleSize, ChannelsMask), "SetPcmTarget");
        if (SUCCEEDED(hr)) pcmTarget_ = std::move(*target.selection);
        return hr;
    });
}

// The short setters share one path: the Select function either builds a selection or explains its
// refusal, and Install applies the one or reports the other with the method's name in front.
HRESULT FormatConverter::SetFormatGSM(LONG SampleRate)
{
    return Guard([&] { return Install(SelectGsm(SampleRate), "SetFormatGSM"); });
}

HRESULT FormatConverter::SetFormatMSADPCM(LONG SampleRate, LONG Channels)
{
    return Guard([&] { return Install(SelectMsAdpcm(SampleRate, Channels), "SetFormatMSADPCM"); });
}

HRESULT FormatConverter::SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform)
{
    return Guard([&] { return Install(SelectImaAdpcm(SampleRate, Channels, Platform), "SetFormatIMAADPCM"); });
}

HRESULT FormatConverter::SetFormatALAW(LONG SampleRate, LONG Channels)
{
    return Guard([&] { return Install(SelectAlaw(SampleRate, Channels), "SetFormatALAW"); });
}

HRESULT FormatConverter::SetFormatULAW(LONG SampleRate, LONG Channels)
{
    return Guard([&] { return Install(SelectMulaw(SampleRate, Channels), "SetFormatULAW"); });
}

// Refuses without touching the selection, so the output chosen earlier remains usable after this
// error.
HRESULT FormatConverter::SetFormatDSP()
{
    return Guard([] {
        return Fail(VEKCONV_E_UNSUPPORTEDFORMAT, "SetFormatDSP: the DSP speech codec has no encoder on this platform");
    });
}

HRESULT FormatConverter::SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate, LONG MinBitrate,
                                            LONG MaxBitrate, LONG Quality)
{
    return Guard([&] {
        // The values are passed on without a range check here; a refusal by SelectVorbis comes
        // back through Install with its message.
        codec::VorbisSettings settings;
        settings.sampleRate = SampleRate;
        settings.channels = Channels;
        settings.nominalBitrate = NominalBitrate;
        settings.minBitrate = MinBitrate;
        settings.maxBitrate = MaxBitrate;
        settings.quality = Quality;
        return Install(SelectVorbis(settings), "SetFormatOggVorbis");
    });
}

HRESULT FormatConverter::SetFormatG721(LONG SampleRate)
{
    return Guard([&] { return Install(SelectG721(SampleRate), "SetFormatG721"); });
}

HRESULT FormatConverter::SetFormatG723(LONG SampleRate, LONG CodeSize)
{
    return Guard([&] { return Install(SelectG723(SampleRate, CodeSize), "SetFormatG723"); });
}

HRESULT FormatConverter::SetFormatG726(LONG SampleRate, LONG CodeSize)
{
    return Guard([&] { return Install(SelectG726(SampleRate, CodeSize), "SetFormatG726"); });
}

HRESULT FormatConverter::SetFormatG729(LONG SampleRate)
{
    return Guard([&] { return Install(SelectG729(SampleRate), "SetFormatG729"); });
}

HRESULT FormatConverter::SetFormatVOX(LONG SampleRate)
{
    return Guard([&] { return Install(SelectVox(SampleRate), "SetFormatVOX"); });
}

HRESULT FormatConverter::SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels)
{
    return Guard([&] { return Install(SelectMp2(SampleRate, Bitrate, Channels), "SetFormatMP2"); });
}

HRESULT FormatConverter::SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels)
{
    return Guard([&] {
        // Rate and channels are checked before the casts below, which would otherwise hide bad
        // values: 65537 channels would become 1 as uint16_t, and a rate of -1 would become
        // 4294967295.
        if (!InRange(SampleRate, 1, 384000))
            return Fail(E_INVALIDARG,
                        "SetFormatMP3: sample rate " + std::to_string(SampleRate) + " Hz is out of range");
        if (!InRange(Channels, 1, 2))
            return Fail(E_INVALIDARG, "SetFormatMP3: " + std::to_string(Channels) + " channels (1 or 2 allowed)");
        return Install(SelectMp3(codec::Mp3CbrSettings(uint32_t(SampleRate), Bitrate, uint16_t(Channels))),
                       "SetFormatMP3");
    });
}

// Reads the whole settings object first, then validates, then selects. An error at any stage
// returns before Install, so a half-read object never alters the current output.
HRESULT FormatConverter::SetFormatMP3Ex(IDispatch* Format)
{
    return Guard([&] {
        constexpr const char* member = "SetFormatMP3Ex";
        vekcom::ComPtr<IAudioFormatMP3> mp3;
        if (HRESULT hr = QueryFormat(Format, member, "IAudioFormatMP3", mp3); FAILED(hr)) return hr;
        IAudioFormatMP3* f = mp3.Get();
        // These initial values never reach the encoder settings: each successful read overwrites
        // its variable, and a failed read ends the method at the Result check.
        LONG rate = 0, channels = 0, bitrate = 0, method = 0, vbrBitrate = 0, vbrQuality = 0, abrBitrate = 0;
        LONG preset = 0, altPreset = 0, typeStereo = 0, quality = 0, emphasis = 0, ath = 0;
        LONG lowPass = 0, highPass = 0, lowWidth = 0, highWidth = 0;
        bool vbrHeader = true, reservoir = true, blockType = false, shortBlocks = true, strictIso = false;
        bool strictMin = false, protection = false;
        PropertyReader read;
        read.Long(f, &IAudioFormatMP3::get_SampleRate, "SampleRate", rate);
        read.Long(f, &IAudioFormatMP3::get_Channels, "Channels", channels);
        read.Long(f, &IAudioFormatMP3::get_Bitrate, "Bitrate", bitrate);
        read.Long(f, &IAudioFormatMP3::get_VbrCodingMethod, "VbrCodingMethod", method);
        read.Long(f, &IAudioFormatMP3::get_VbrBitrate, "VbrBitrate", vbrBitrate);
        read.Long(f, &IAudioFormatMP3::get_VbrQuality, "VbrQuality", vbrQuality);
        read.Long(f, &IAudioFormatMP3::get_AbrBitrate, "AbrBitrate", abrBitrate);
        read.Long(f, &IAudioFormatMP3::get_Preset, "Preset", preset);
        read.Long(f, &IAudioFormatMP3::get_AltPreset, "AltPreset", altPreset);
        read.Long(f, &IAudioFormatMP3::get_TypeStereo, "TypeStereo", typeStereo);
        read.Long(f, &IAudioFormatMP3::get_EncoderQuality, "EncoderQuality", quality);
        read.Long(f, &IAudioFormatMP3::get_Emphasis, "Emphasis", emphasis);
        read.Long(f, &IAudioFormatMP3::get_ATHControlMode, "ATHControlMode", ath);
        read.Long(f, &IAudioFormatMP3::get_LowPassFrequency, "LowPassFrequency", lowPass);
        read.Long(f, &IAudioFormatMP3::get_HighPassFrequency, "HighPassFrequency", highPass);
        read.Long(f, &IAudioFormatMP3::get_LowPassWidth, "LowPassWidth", lowWidth);
        read.Long(f, &IAudioFormatMP3::get_HighPassWidth, "HighPassWidth", highWidth);
        read.Bool(f, &IAudioFormatMP3::get_WritingVBRHeader, "WritingVBRHeader", vbrHeader);
        read.Bool(f, &IAudioFormatMP3::get_BitReservoir, "BitReservoir", reservoir);
        read.Bool(f, &IAudioFormatMP3::get_BlockTypeControl, "BlockTypeControl", blockType);
        read.Bool(f, &IAudioFormatMP3::get_ShortBlocks, "ShortBlocks", shortBlocks);
        read.Bool(f, &IAudioFormatMP3::get_StrictISOCompliance, "StrictISOCompliance", strictIso);
        read.Bool(f, &IAudioFormatMP3::get_StrictlyEnforceMinBitrate, "StrictlyEnforceMinBitrate", strictMin);
        read.Bool(f, &IAudioFormatMP3::get_ErrorProtection, "ErrorProtection", protection);
        // This must come before the range checks, since after a failed read the remaining
        // variables still hold their initial values and would be reported as bad settings.
        if (HRESULT hr = read.Result(member); FAILED(hr)) return hr;

        // The values checked from here on are those narrowed or cast to an enum below. The others
        // are copied as they are and left to SelectMp3.
        if (!InRange(rate, 1, 384000))
            return Fail(E_INVALIDARG, "SetFormatMP3Ex: sample rate " + std::to_string(rate) + " Hz is out of range");
        if (!InRange(channels, 1, 2))
            return Fail(E_INVALIDARG, "SetFormatMP3Ex: " + std::to_string(channels) + " channels (1 or 2 allowed)");
        // Checked because the number is cast directly to Mp3CodingMethod, where a value such as 4
        // would match none of the listed methods.
        if (!InRange(method, 0, 3))
            return Fail(E_INVALIDARG,
                        "SetFormatMP3Ex: VbrCodingMethod " + std::to_string(method) + " (0 CBR, 1 ABR, 2 and 3 VBR)");
        if (!InRange(ath, 0, 3))
            return Fail(E_INVALIDARG, "SetFormatMP3Ex: ATHControlMode " + std::to_string(ath) + " (0 to 3)");
        // An empty result means a number outside -1 to 3; the dereference further down relies on
        // the return that follows.
        const auto mode = ChannelModeOf(typeStereo);
        if (!mode)
            return Fail(E_INVALIDARG, "SetFormatMP3Ex: TypeStereo " + std::to_string(typeStereo) +
                                          " (-1 automatic, 0 stereo, 1 joint stereo, 2 dual channel, 3 mono)");
        codec::Mp3Settings s;
        s.sampleRate = uint32_t(rate);
        s.channels = uint16_t(channels);
        s.bitrate = bitrate;
        s.codingMethod = codec::Mp3CodingMethod(method);
        s.vbrBitrate = vbrBitrate;
        s.vbrQuality = vbrQuality;
        s.abrBitrate = abrBitrate;
        s.preset = preset;
        s.altPreset = altPreset;
        s.channelMode = *mode;
        s.encoderQuality = quality;
        s.writeVbrHeader = vbrHeader;
        s.bitReservoir = reservoir;
        s.blockTypeControl = blockType;
        s.shortBlocks = shortBlocks;
        s.emphasis = emphasis;
        s.strictIso = strictIso;
        s.strictMinBitrate = strictMin;
        s.athMode = codec::Mp3AthMode(ath);
        s.lowPassFrequency = lowPass;
        s.highPassFrequency = highPass;
        s.lowPassWidth = lowWidth;
        s.highPassWidth = highWidth;
        s.errorProtection = protection;
        return Install(SelectMp3(s), member);
    });
}

HRESULT FormatConverter::SetFormatMPC(LONG SampleRate, LONG Channels, FLOAT Quality)
{
    return Guard([&] {
        codec::MusepackSettings settings;
        settings.sampleRate = SampleRate;
        settings.channels = Channels;
        settings.quality = Quality;
        return Install(SelectMusepack(settings), "SetFormatMPC");
    });
}

// Common path of SetFormatAC3 and a changed AC-3 channel mask. The settings are kept only after a
// successful Install, which clears them, so that the mask can later be replaced without the caller
// repeating the rate and bitrate.
HRESULT FormatConverter::SelectAc3Settings(const codec::Ac3Settings& settings, const char* member)
{
    HRESULT hr = Install(SelectAc3(settings), member);
    if (SUCCEEDED(hr)) ac3Settings_ = settings;
    return hr;
}

HRESULT FormatConverter::SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels, LONG ChannelsMask)
{
    return Guard([&] {
        codec::Ac3Settings settings;
        settings.sampleRate = SampleRate;
        settings.bitrate = Bitrate;
        settings.channels = Channels;
        // The cast keeps the bit pattern, so a mask with its top bit set, negative as a LONG,
        // passes through unchanged.
        settings.channelMask = uint32_t(ChannelsMask);
        return SelectAc3Settings(settings, "SetFormatAC3");
    });
}

// Takes the settings by value because the stored mask may replace the layout in them; the copy
// that is remembered is the one actually selected.
HRESULT FormatConverter::SelectAacSettings(codec::AacSettings settings, const char* member)
{
    // A mask set with "AACChannelsMask" names the layout when it fits the
    // channel count.
    if (const auto mask = params_.Int(kAacChannelsMask);
        mask && *mask != 0 && std::popcount(uint32_t(*mask) & 0x3FFFFu) == settings.channels)
        settings.channelMask = uint32_t(*mask);
    // The mask is applied only when the number of bits set among its low 18 equals the channel
    // count. Mask 0x3F has six bits and is used for 6 channels; for 2 channels it is passed over
    // and the settings keep their own layout.
    HRESULT hr = Install(SelectAac(settings), member);
    if (SUCCEEDED(hr)) aacSettings_ = settings;
    return hr;
}

HRESULT FormatConverter::SetFormatAAC(IDispatch* Format)
{
    return Guard([&] {
        constexpr const char* member = "SetFormatAAC";
        vekcom::ComPtr<IAudioFormatAAC> aac;
        if (HRESULT hr = QueryFormat(Format, member, "IAudioFormatAAC", aac); FAILED(hr)) return hr;
        IAudioFormatAAC* f = aac.Get();
        // The two flags are read straight into this object, the numbers through LONG variables.
        // That is harmless on failure, since the object is then discarded.
        codec::AacSettings s;
        LONG rate = 0, channels = 0, bitrate = 0, quality = 0, bandwidth = 0, type = 0;
        PropertyReader read;
        read.Long(f, &IAudioFormatAAC::get_SampleRate, "SampleRate", rate);
        read.Long(f, &IAudioFormatAAC::get_Channels, "Channels", channels);
        read.Long(f, &IAudioFormatAAC::get_Bitrate, "Bitrate", bitrate);
        read.Long(f, &IAudioFormatAAC::get_Quality, "Quality", quality);
        read.Long(f, &IAudioFormatAAC::get_BandWidth, "BandWidth", bandwidth);
        read.Long(f, &IAudioFormatAAC::get_Type, "Type", type);
        read.Bool(f, &IAudioFormatAAC::get_TNS, "TNS", s.tns);
        read.Bool(f, &IAudioFormatAAC::get_LFE, "LFE", s.lfe);
        if (HRESULT hr = read.Result(member); FAILED(hr)) return hr;
        s.sampleRate = rate;
        s.channels = channels;
        s.bitrate = bitrate;
        s.quality = quality;
        s.bandwidth = bandwidth;
        s.type = type;
        return SelectAacSettings(s, member);
    });
}

HRESULT FormatConverter::SetFormatAMR(LONG SampleRate, LONG Mode)
{
    return Guard([&] { return Install(SelectAmr(SampleRate, Mode), "SetFormatAMR"); });
}

// Selects an output from a complete format record instead of codec settings. The properties are
// read and range-checked first, then packed into a WaveFormat from which SelectByRecord picks the
// family.
HRESULT FormatConverter::SetTargetFormat(IDispatch* Format)
{
    return Guard([&] {
        constexpr const char* member = "SetTargetFormat";
        vekcom::ComPtr<IAudioFormat> audio;
        if (HRESULT hr = QueryFormat(Format, member, "IAudioFormat", audio); FAILED(hr)) return hr;
        IAudioFormat* f = audio.Get();
        LONG tag = 0, channels = 0, rate = 0, blockAlign = 0, avg = 0, sampleSize = 0;
        PropertyReader read;
        read.Long(f, &IAudioFormat::get_FormatTag, "FormatTag", tag);
        read.Long(f, &IAudioFormat::get_Channels, "Channels", channels);
        read.Long(f, &IAudioFormat::get_SampleRate, "SampleRate", rate);
        read.Long(f, &IAudioFormat::get_BlockAlign, "BlockAlign", blockAlign);
        read.Long(f, &IAudioFormat::get_AvgBytesPerSec, "AvgBytesPerSec", avg);
        read.Long(f, &IAudioFormat::get_SampleSize, "SampleSize", sampleSize);
        if (HRESULT hr = read.Result(member); FAILED(hr)) return hr;
        SAFEARRAY* extraArray = nullptr;
        if (HRESULT hr = f->get_ExtraData(&extraArray); FAILED(hr))
            return Fail(hr, "SetTargetFormat: reading the property ExtraData of the format object failed");
        // The getter hands over ownership of the array, so the holder takes it at once and frees
        // it on every later return, including the error just below.
        SafeArrayPtr extraHolder(extraArray);
        std::vector<uint8_t> extra;
        if (!ReadByteArray(extraArray, extra))
            return Fail(E_INVALIDARG, "SetTargetFormat: ExtraData is not a one-dimensional array of bytes");

        // The limits are those of the record's 16-bit and 32-bit fields, tested before the
        // narrowing casts. Block size, sample size and byte rate may be 0, but at least one
        // channel and a rate of 1 Hz are required.
        if (!InRange(tag, 0, 0xFFFF) || !InRange(channels, 1, 0xFFFF) || !InRange(blockAlign, 0, 0xFFFF) ||
            !InRange(sampleSize, 0, 0xFFFF) || rate < 1 || avg < 0)
            return Fail(E_INVALIDARG, "SetTargetFormat: the format record (tag " + std::to_string(tag) + ", " +
                                          std::to_string(channels) + " channels, " + std::to_string(rate) +
                                          " Hz) holds values outside the record's fields");
        // Checked on the vector's size before it is moved into the record, which can carry no more
        // than this many extra bytes.
        if (extra.size() > WaveFormat::kMaxExtra)
            return Fail(E_INVALIDARG,
                        "SetTargetFormat: " + std::to_string(extra.size()) + " extra bytes (at most 162)");
        WaveFormat record;
        record.formatTag = uint16_t(tag);
        record.channels = uint16_t(channels);
        record.sampleRate = uint32_t(rate);
        record.avgBytesPerSec = uint32_t(avg);
        record.blockAlign = uint16_t(blockAlign);
        record.bitsPerSample = uint16_t(sampleSize);
        record.extra = std::move(extra);

        Selected chosen = SelectByRecord(record);
        if (!chosen.selection) return Fail(chosen.hr, std::string(member) + ": " + chosen.message);
        if (chosen.selection->family == family::kPcm) {
            // A PCM record is also the PCM target, as SetPcmTarget makes it.
            Selected target = SelectByRecord(record);
            if (target.selection) pcmTarget_ = std::move(*target.selection);
        }
        // Noted now because the move in the next statement empties the selection that this reads
        // from.
        const bool ac3 = chosen.selection->family == family::kAc3;
        HRESULT hr = Install(std::move(chosen), member);
        // Done after Install, which clears the remembered settings. It lets a later
        // "Ac3ChannelsMask" rebuild an output that was chosen by record, just as after
        // SetFormatAC3.
        if (SUCCEEDED(hr) && ac3) {
            codec::Ac3Settings s;
            s.sampleRate = rate;
            s.channels = channels;
            // Bytes per second become kilobits per second, rounded down: 24000 * 8 / 1000 gives
            // 192. The 64-bit product is needed because a byte rate of 300000000 would already
            // overflow 32 signed bits.
            s.bitrate = int32_t(uint64_t(avg) * 8 / 1000);
            ac3Settings_ = s;
        }
        return hr;
    });
}

HRESULT FormatConverter::GetFormatString(BSTR* Text)
{
    return Guard([&] {
        if (!Text) return Fail(E_POINTER, "GetFormatString: the out argument is null");
        *Text = nullptr;
        // Describes the current selection, not the running stream or the PCM target, so after a
        // new setter it can differ from what Convert is still producing.
        const std::string description = FactsOf(selection_.record, selection_.channelMask).description;
        // Each byte becomes one UTF-16 unit with no decoding, which is right only while the
        // description is plain ASCII.
        const std::u16string wide(description.begin(), description.end());
        *Text = SysAllocStringLen(wide.c_str(), UINT(wide.size()));
        // The caller owns the string and frees it with SysFreeString.
        return *Text ? S_OK : Fail(E_OUTOFMEMORY, "Out of memory.");
    });
}

// ---------------------------------------------------------------- streams

HRESULT FormatConverter::SetOutputFamily(LONG Family)
{
    // Chooses which kind of output the next stream makes. Every refusal returns before family_ is
    // set, so a failed call leaves the running stream and the old family as they were.
    return Guard([&] {
        // A null name doubles as the test for an unknown code, so FamilyName decides which numbers
        // are valid.
        const char* name = FamilyName(Family);
        if (!name) return Fail(E_INVALIDARG, "SetOutputFamily: " + std::to_string(Family) + " is not a family code");
        switch (Family) {
        case family::kG7231:
        case family::kDts:
        case family::kQcp:
        case family::kWma:
            return Fail(VEKCONV_E_UNSUPPORTEDFORMAT,
                        std::string("SetOutputFamily: ") + name + " output has no encoder on this platform");
        // These two are accepted whatever is selected; any other family must match the current
        // selection, since its encoder settings come from there.
        case family::kPcm:
        case family::kGeneric: break;
        default:
            if (Family != selection_.family) {
                const char* selected = FamilyName(selection_.family);
                return Fail(E_INVALIDARG, std::string("SetOutputFamily: family ") + std::to_string(Family) + " (" +
                                              name + ") is not the selected output (" + (selected ? selected : "?") +
                                              "); select it with its setter first");
            }
        }
        // Choosing a family always starts afresh, even when it is the same one: the stream is
        // dropped undrained, so a caller that wants the last encoded bytes must drain it first.
        family_ = Family;
        stream_.reset();
        return S_OK;
    });
}

// The record that precedes the next output: the running stream's own, or that of the selection a
// new stream would use. The reference points into the stream or the selection and ends with
// either, so use it before changing them.
const WaveFormat& FormatConverter::NextRecord() const
{
    return StreamRunning() ? stream_->OutputFormat() : StreamSelection().record;
}

// Chooses its source by the same test as NextRecord, so the mask and the record passed together to
// FactsOf describe the same output.
uint32_t FormatConverter::NextMask() const
{
    return StreamRunning() ? stream_->ChannelMask() : StreamSelection().channelMask;
}

// Builds the stream lazily, on the first audio rather than in a setter. Parameters read here, such
// as the resampling quality, therefore take effect at the next start and not in the middle of a
// stream.
HRESULT FormatConverter::StartStream()
{
    Selection& selection = StreamSelection();
    std::string error;
    std::unique_ptr<codec::Encoder> encoder = selection.TakeEncoder(&error);
    if (!encoder)
        return Fail(VEKCONV_E_UNSUPPORTEDFORMAT,
                    "Convert: the encoder of the selected output cannot be made: " + error);
    // stream_ is assigned only once an encoder exists, so a failed start leaves the member as it
    // was. The mask comes from the same selection as the encoder.
    stream_ = std::make_unique<ConversionStream>(std::move(encoder), selection.channelMask);
    // "HighQualityResampling" false trades the SoX resampler for the faster
    // standard one; unset means high quality.
    if (params_.Bool(u"HighQualityResampling") == false) stream_->SetResampleQuality(codec::ResampleQuality::Standard);
    return S_OK;
}

// Ends the stream and collects what the encoder still held back. The output begins with a header
// even when no audio follows it.
HRESULT FormatConverter::Drain()
{
    // Draining with nothing running is not an error: the caller gets the header of the output that
    // would come next.
    if (!StreamRunning()) {
        StreamSelection().record.AppendTo(output_);
        return S_OK;
    }
    stream_->OutputFormat().AppendTo(output_);
    codec::Status status = stream_->Drain(output_);
    if (!status) {
        // A stream that failed while draining cannot be continued. It is dropped with its partial
        // output, and the next audio starts a new one.
        stream_.reset();
        output_.clear();
        return Fail(VEKCONV_E_CODEC, "Convert: draining the stream failed: " + status.message);
    }
    // The drained stream object is kept: GetOutputInfo still reads its frame count, and
    // WriteVbrHeader needs its encoder.
    return S_OK;
}

// Delivers its result in one of two ways: normally in output_, or, when the input already has the
// output's form, as a finished array in made. Convert looks at made to tell which happened.
HRESULT FormatConverter::Feed(const WaveFormat& input, std::span<const uint8_t> audio, SafeArrayPtr* made)
{
    // Only the PCM family takes compressed input and decodes it; for any other family the input
    // must already be PCM. The test precedes StartStream, so a wrong tag creates no stream.
    if (family_ != family::kPcm && !vek::formattag::IsLinearPcm(input.formatTag))
        return Fail(E_INVALIDARG, "Convert: encoding takes PCM input (format tag 1, 3 or 0xFFFE); the input's tag is " +
                                      Hex(input.formatTag));
    if (!StreamRunning()) {
        if (HRESULT hr = StartStream(); FAILED(hr)) return hr;
    }
    // Whole frames that need no conversion take a shorter path without passing through output_. A
    // count of 0 means that everything goes through the stream.
    if (const size_t unchanged = stream_->UnchangedBytes(input, audio.size()); unchanged > 0)
        return FeedUnchanged(input, audio, unchanged, made);
    // The header goes in first because the stream appends its bytes behind it.
    stream_->OutputFormat().AppendTo(output_);
    codec::Status status = stream_->Feed(input, audio, output_);
    if (!status) {
        // The cause must be asked for before the reset destroys the stream. It separates input
        // this converter cannot take from a failure inside the codec.
        const bool unsupported = stream_->InputUnsupported();
        stream_.reset();
        output_.clear();
        return Fail(unsupported ? VEKCONV_E_UNSUPPORTEDFORMAT : VEKCONV_E_CODEC, "Convert: " + status.message);
    }
    return S_OK;
}

// Builds the output array directly, so that unconverted audio is copied once, from the caller's
// array to the result. With an 18-byte header, 1002 audio bytes of which 1000 are whole frames,
// and an empty tail, the array has 1018 bytes: the header at 0 to 17 and the audio from 18 on.
HRESULT FormatConverter::FeedUnchanged(const WaveFormat& input, std::span<const uint8_t> audio, size_t unchanged,
                                       SafeArrayPtr* made)
{
    const WaveFormat& header = stream_->OutputFormat();
    const size_t headerSize = header.SerializedSize();
    // What follows the whole frames (part of a frame) goes the usual way;
    // the sink keeps it, so it adds nothing to this output.
    stream_->PassUnchanged(unchanged);
    // Collected apart from output_, which must stay empty until the header is written into it
    // below.
    std::vector<uint8_t> tail;
    if (unchanged < audio.size()) {
        codec::Status status = stream_->Feed(input, audio.subspan(unchanged), tail);
        if (!status) {
            const bool unsupported = stream_->InputUnsupported();
            stream_.reset();
            return Fail(unsupported ? VEKCONV_E_UNSUPPORTEDFORMAT : VEKCONV_E_CODEC, "Convert: " + status.message);
        }
    }
    uint8_t* data = nullptr;
    // Allocated only now because the size depends on how many bytes the tail produced.
    SafeArrayPtr array = NewByteArray(headerSize + unchanged + tail.size(), &data);
    if (!array) return Fail(E_OUTOFMEMORY, "Out of memory for the output array.");
    header.AppendTo(output_);  // output_ is empty here: it holds the header's bytes alone
    std::memcpy(data, output_.data(), headerSize);
    std::memcpy(data + headerSize, audio.data(), unchanged);
    // The test avoids passing memcpy the pointer of an empty vector, which may be null.
    if (!tail.empty()) std::memcpy(data + headerSize + unchanged, tail.data(), tail.size());
    // Convert returns the finished array, so the header bytes are no longer needed in the shared
    // buffer.
    output_.clear();
    *made = std::move(array);
    return S_OK;
}

// What the array holds decides the action: no bytes at all drain the stream, a header alone asks
// for the output header, and a header with audio is converted. Each chunk must carry its header,
// because the input format is read anew on every call.
HRESULT FormatConverter::Convert(SAFEARRAY* Input, SAFEARRAY** Output)
{
    return Guard([&] {
        if (!Output) return Fail(E_POINTER, "Convert: the out argument is null");
        *Output = nullptr;
        // The input is read where it lies: the host's array stays locked
        // for the call.
        ByteArrayView view;
        if (!view.Open(Input)) return Fail(E_INVALIDARG, "Convert: the input must be a one-dimensional array of bytes");
        // This span and the ones cut from it point into the caller's array and are valid only
        // while view is alive.
        const std::span<const uint8_t> in = view.Bytes();
        // output_ is a member reused between calls, so it is emptied before any step appends to
        // it.
        output_.clear();
        SafeArrayPtr made;
        if (in.empty()) {
            if (HRESULT hr = Drain(); FAILED(hr)) return hr;
        } else {
            WaveFormat input;
            size_t used = 0;
            // A successful parse sets used to the number of bytes the header took, extra bytes
            // included; the audio begins right there.
            if (!codec::ParseWaveFormat(in, input, used)) return Fail(E_INVALIDARG, "Convert: " + HeaderProblem(in));
            const std::span<const uint8_t> bytes = in.subspan(used);
            if (bytes.empty()) {
                // A header alone carries no audio: nothing is decoded or
                // encoded, and the output header comes back alone.
                NextRecord().AppendTo(output_);
            } else if (HRESULT hr = Feed(input, bytes, &made); FAILED(hr)) {
                // Feed has already cleared its partial output where needed, and *Output is still
                // null for the caller.
                return hr;
            }
        }
        // An empty made means the result was gathered in output_ and still has to be copied into
        // an array. The buffer is cleared whether or not that copy succeeded.
        if (!made) {
            HRESULT hr = OutArray(output_, Output);
            output_.clear();
            TrimRoom(output_);
            return hr;
        }
        *Output = made.release();
        return S_OK;
    });
}

HRESULT FormatConverter::GetOutputHeader(SAFEARRAY** Header)
{
    // Answers from NextRecord without starting a stream, so asking for the header does not fix the
    // output: a setter called afterwards still counts.
    return Guard([&] {
        if (!Header) return Fail(E_POINTER, "GetOutputHeader: the out argument is null");
        *Header = nullptr;
        return OutArray(Serialised(NextRecord()), Header);
    });
}

HRESULT FormatConverter::GetOutputInfo(IConverterOutputInfo** Info)
{
    return Guard([&] {
        if (!Info) return Fail(E_POINTER, "GetOutputInfo: the out argument is null");
        *Info = nullptr;
        // The format facts follow NextRecord, while the counts below follow the stream object
        // itself. After a drain, the length of the finished stream can therefore still be read.
        OutputFacts facts = FactsOf(NextRecord(), NextMask());
        const int64_t samples = stream_ ? stream_->Frames() : 0;
        const uint32_t rate = stream_ ? stream_->Rate() : uint32_t(facts.sampleRate);
        // Milliseconds, rounded down: 66150 frames at 44100 Hz give 1500. The product is 64-bit so
        // that long streams do not overflow, and a rate of 0 gives 0 instead of a division by
        // zero.
        const int64_t duration = rate ? samples * 1000 / int64_t(rate) : 0;
        vekcom::ComPtr<ConverterOutputInfo> info;
        // The facts are moved away here, which is why the rate was taken from them earlier.
        HRESULT hr = vekcom::CreateObject(info, std::move(facts), samples, duration);
        if (FAILED(hr)) return Fail(hr, "GetOutputInfo: the information object cannot be made");
        *Info = info.Detach();
        return S_OK;
    });
}

// Abandons the stream without draining it, so audio still inside the encoder is lost. The
// selection, the family and the parameters stay, and the next audio starts a new stream with them.
HRESULT FormatConverter::Reset()
{
    stream_.reset();
    return S_OK;
}

// ---------------------------------------------------------------- the rest

HRESULT FormatConverter::GetCapabilities(LONG* Version, LONG* Capabilities)
{
    // Both pointers are tested before either is written, so a failed call changes neither value.
    if (!Version || !Capabilities) return Fail(E_POINTER, "GetCapabilities: an out argument is null");
    *Version = kVersion;
    *Capabilities = kCapabilityDecode | kCapabilityEncode | kCapabilityByteCounts;
    return S_OK;
}

HRESULT FormatConverter::get_qtFormatEnabled(VARIANT_BOOL* pVal)
{
    if (!pVal) return Fail(E_POINTER, "qtFormatEnabled: the out argument is null");
    *pVal = qtFormatEnabled_;
    return S_OK;
}

HRESULT FormatConverter::put_qtFormatEnabled(VARIANT_BOOL newVal)
{
    // Any nonzero value is stored as VARIANT_TRUE, so a caller that sets 1 reads back -1.
    qtFormatEnabled_ = newVal ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Computes byte counts from the given header alone; the converter's selection and stream play no
// part, so it can be called at any time without disturbing a conversion.
HRESULT FormatConverter::GetByteCount(SAFEARRAY* Header, LONG Query, LONG Bytes, LONG* Result)
{
    return Guard([&] {
        if (!Result) return Fail(E_POINTER, "GetByteCount: the out argument is null");
        *Result = 0;
        ByteArrayView view;
        if (!view.Open(Header))
            return Fail(E_INVALIDARG, "GetByteCount: the header must be a one-dimensional array of bytes");
        const std::span<const uint8_t> bytes = view.Bytes();
        WaveFormat format;
        size_t used = 0;
        if (!codec::ParseWaveFormat(bytes, format, used))
            return Fail(E_INVALIDARG, "GetByteCount: " + HeaderProblem(bytes));
        // Tested before the cast to ByteQuery further down, so CountBytes receives one of the two
        // known queries.
        if (Query != LONG(ByteQuery::StoredForPcm) && Query != LONG(ByteQuery::PcmForStored))
            return Fail(E_INVALIDARG, "GetByteCount: query " + std::to_string(Query) +
                                          " (1 stored bytes for PCM bytes, 2 PCM bytes for stored bytes)");
        if (Bytes < 0) return Fail(E_INVALIDARG, "GetByteCount: a negative byte count");
        std::string reason;
        // Not every format has a fixed relation between stored and PCM bytes; without a layout,
        // the reason text becomes the error message.
        const auto layout = LayoutOf(format, reason);
        if (!layout) return Fail(VEKCONV_E_NOTPOSSIBLE, "GetByteCount: " + reason);
        // An empty result means the count does not fit the 32-bit out argument; *Result then stays
        // 0.
        const auto count = CountBytes(*layout, ByteQuery(Query), Bytes);
        if (!count) return Fail(VEKCONV_E_NOTPOSSIBLE, "GetByteCount: the count does not fit 32 bits");
        *Result = LONG(*count);
        return S_OK;
    });
}

// Rebuilds the current selection when a mask for its family changes. The remembered settings
// supply everything but the mask, and an equal mask rebuilds nothing. A running stream keeps its
// layout until the next start.
HRESULT FormatConverter::ApplyChannelsMask(const ParameterSpec& spec, int32_t mask)
{
    const std::u16string_view name = spec.name;
    if (name == kAc3ChannelsMask && selection_.family == family::kAc3 && ac3Settings_ &&
        ac3Settings_->channelMask != uint32_t(mask)) {
        codec::Ac3Settings settings = *ac3Settings_;
        settings.channelMask = uint32_t(mask);
        return SelectAc3Settings(settings, "SetParam(\"Ac3ChannelsMask\")");
    }
    if (name == kAacChannelsMask && selection_.family == family::kAac && aacSettings_ &&
        aacSettings_->channelMask != uint32_t(mask)) {
        codec::AacSettings settings = *aacSettings_;
        settings.channelMask = uint32_t(mask);
        // SelectAacSettings is not used here: it reads the mask from params_, where SetParam has
        // not yet stored the new value, so the old mask could replace the one just set.
        HRESULT hr = Install(SelectAac(settings), "SetParam(\"AACChannelsMask\")");
        if (SUCCEEDED(hr)) aacSettings_ = settings;
        return hr;
    }
    // A mask for a family that is not selected, or any other integer parameter, needs no action
    // now; SetParam goes on to store it.
    return S_OK;
}

// Acts at once rather than at the next stream: it completes the drained MP3 stream by writing its
// info frame to the named file.
HRESULT FormatConverter::WriteVbrHeader(const VARIANT& fileName)
{
    // The cast yields null when the stream's encoder is not the MP3 one, which is handled like
    // having no stream.
    auto* mp3 = stream_ ? dynamic_cast<codec::Mp3Encoder*>(&stream_->Sink()) : nullptr;
    // Without an MP3 stream since the family was chosen there are no MP3
    // frames to complete: nothing to write.
    if (!mp3) return S_OK;
    if (!stream_->Ended())
        return Fail(E_FAIL, "SetParam(\"WriteMpeg3VbrHeader\"): the MP3 stream is still running; drain it first "
                            "(Convert with an empty array)");
    const std::string name = Narrow(View(fileName.bstrVal));
    // Narrow also returns an empty string for text it cannot convert, so such a name is refused
    // here too.
    if (name.empty()) return Fail(E_INVALIDARG, "SetParam(\"WriteMpeg3VbrHeader\"): the file name is empty");
    codec::Status status = mp3->WriteInfoFrame(name);
    if (!status) return Fail(E_FAIL, "SetParam(\"WriteMpeg3VbrHeader\"): " + status.message);
    return S_OK;
}

// Converts the value to the parameter's own type, carries out any immediate effect and only then
// stores it. A value whose effect failed is not remembered, and GetParam still gives the earlier
// one.
HRESULT FormatConverter::SetParam(BSTR Name, VARIANT Value)
{
    return Guard([&] {
        const ParameterSpec* spec = FindParameter(View(Name));
        // Names this converter does not know are accepted and ignored, so
        // that hosts can pass settings of other components freely.
        if (!spec) return S_OK;
        VARIANT coerced;
        HRESULT hr = ParameterStore::Coerce(*spec, Value, &coerced);
        if (FAILED(hr)) {
            VariantClear(&coerced);
            // Overflow keeps its own code so that a number too large can be told from a value of
            // the wrong kind; any other failure is reported as a type mismatch.
            const HRESULT reported = hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
            return Fail(reported, "SetParam(\"" + Narrow(spec->name) + "\"): the value cannot be read as " +
                                      (spec->type == VT_BSTR   ? "a string"
                                       : spec->type == VT_BOOL ? "a boolean"
                                       : spec->type == VT_R8   ? "a number"
                                                               : "a 32-bit integer"));
        }
        // Every integer parameter passes through here; ApplyChannelsMask picks out the two masks
        // by name and returns S_OK for the rest.
        if (spec->type == VT_I4)
            hr = ApplyChannelsMask(*spec, coerced.lVal);
        else if (std::u16string_view(spec->name) == kWriteMpeg3VbrHeader)
            hr = WriteVbrHeader(coerced);
        if (SUCCEEDED(hr)) hr = params_.Store(*spec, coerced);
        // Reached after success and failure alike, so a string held by the coerced value is freed
        // exactly once.
        VariantClear(&coerced);
        return hr;
    });
}

HRESULT FormatConverter::GetParam(BSTR Name, VARIANT* Value)
{
    return Guard([&] {
        if (!Value) return Fail(E_POINTER, "GetParam: the out argument is null");
        // The name is looked up by the store, whose result, including that for an unknown name, is
        // returned unchanged.
        return params_.Load(View(Name), Value);
    });
}

}  // namespace vekconv
