// FormatConverter: the codec engine the audio file object drives. One
// instance holds an output selection (the last setter's format), a PCM
// target, the family chosen for the next stream, the parameters passed on
// to it, and at most one running stream.
//
// Behaviour hosts rely on:
// - A fresh converter selects 44100 Hz stereo 16-bit PCM as both its output
//   and its PCM target, and follows its selection (family 1).
// - SetOutputFamily(20) makes Convert produce the PCM target from any input
//   it can decode; any other valid family makes Convert encode PCM input
//   into the selection. SetOutputFamily and Reset end the running stream
//   (what it still buffers is dropped) and restart the counts.
// - Setters replace the selection for the next stream; a stream already
//   running keeps the format it started with until it is drained.
// - Convert with an empty or null array drains: everything held comes out
//   and the stream ends; the next data starts a new stream. An input that
//   is only a header (no audio bytes) changes nothing and returns the
//   output header alone. An input shorter than its own header fails and
//   changes nothing.
// - qtFormatEnabled is a stored flag: QuickTime formats (IMA4, the QuickTime
//   sound decoders) are built into this platform, so it gates nothing else.
#pragma once

#include "byte_array.h"
#include "conversion_stream.h"
#include "output_selection.h"
#include "parameters.h"

#include <VekConverter.h>

#include <memory>
#include <optional>

namespace vekconv {

class FormatConverter final
    : public vekcom::ComObject<FormatConverter, IFormatConverter, vekcom::SupportErrorInfo<IFormatConverter>> {
public:
    FormatConverter() = default;
    HRESULT FinalConstruct();

    // IFormatConverter
    HRESULT STDMETHODCALLTYPE GetCapabilities(LONG* Version, LONG* Capabilities) override;
    HRESULT STDMETHODCALLTYPE SetOutputFamily(LONG Family) override;
    HRESULT STDMETHODCALLTYPE Convert(SAFEARRAY* Input, SAFEARRAY** Output) override;
    HRESULT STDMETHODCALLTYPE GetFormatString(BSTR* Text) override;
    HRESULT STDMETHODCALLTYPE GetOutputHeader(SAFEARRAY** Header) override;
    HRESULT STDMETHODCALLTYPE SetPcmTarget(LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask) override;
    HRESULT STDMETHODCALLTYPE SetFormatGSM(LONG SampleRate) override;
    HRESULT STDMETHODCALLTYPE SetFormatMSADPCM(LONG SampleRate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) override;
    HRESULT STDMETHODCALLTYPE SetFormatALAW(LONG SampleRate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatULAW(LONG SampleRate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatDSP() override;
    HRESULT STDMETHODCALLTYPE SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate, LONG MinBitrate,
                                                 LONG MaxBitrate, LONG Quality) override;
    HRESULT STDMETHODCALLTYPE SetFormatG721(LONG SampleRate) override;
    HRESULT STDMETHODCALLTYPE SetFormatG723(LONG SampleRate, LONG CodeSize) override;
    HRESULT STDMETHODCALLTYPE SetFormatG726(LONG SampleRate, LONG CodeSize) override;
    HRESULT STDMETHODCALLTYPE SetFormatG729(LONG SampleRate) override;
    HRESULT STDMETHODCALLTYPE SetFormatVOX(LONG SampleRate) override;
    HRESULT STDMETHODCALLTYPE SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatMP3Ex(IDispatch* Format) override;
    HRESULT STDMETHODCALLTYPE SetFormatMPC(LONG SampleRate, LONG Channels, FLOAT Quality) override;
    HRESULT STDMETHODCALLTYPE SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels, LONG ChannelsMask) override;
    HRESULT STDMETHODCALLTYPE SetFormatAAC(IDispatch* Format) override;
    HRESULT STDMETHODCALLTYPE SetFormatAMR(LONG SampleRate, LONG Mode) override;
    HRESULT STDMETHODCALLTYPE SetTargetFormat(IDispatch* Format) override;
    HRESULT STDMETHODCALLTYPE GetOutputInfo(IConverterOutputInfo** Info) override;
    HRESULT STDMETHODCALLTYPE get_qtFormatEnabled(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_qtFormatEnabled(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE GetByteCount(SAFEARRAY* Header, LONG Query, LONG Bytes, LONG* Result) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE SetParam(BSTR Name, VARIANT Value) override;
    HRESULT STDMETHODCALLTYPE GetParam(BSTR Name, VARIANT* Value) override;

private:
    // Installs a built selection, or fails with its reason under member's name.
    HRESULT Install(Selected result, const char* member);
    HRESULT SelectAc3Settings(const vek::codec::Ac3Settings& settings, const char* member);
    HRESULT SelectAacSettings(vek::codec::AacSettings settings, const char* member);
    HRESULT ApplyChannelsMask(const ParameterSpec& spec, int32_t mask);
    HRESULT WriteVbrHeader(const VARIANT& fileName);

    // The selection a new stream is made from: the PCM target in family 20,
    // the output selection otherwise.
    Selection& StreamSelection() { return family_ == family::kPcm ? pcmTarget_ : selection_; }
    const Selection& StreamSelection() const { return family_ == family::kPcm ? pcmTarget_ : selection_; }
    bool StreamRunning() const { return stream_ && !stream_->Ended(); }
    // The record Convert puts in front of its next output.
    const vek::codec::WaveFormat& NextRecord() const;
    uint32_t NextMask() const;
    HRESULT StartStream();
    // Drain and Feed put the output header and then the output audio into
    // output_; Feed may instead make the output array itself (*made).
    HRESULT Drain();
    HRESULT Feed(const vek::codec::WaveFormat& input, std::span<const uint8_t> audio, SafeArrayPtr* made);
    // The output of PCM input that the stream's sink stores unchanged: the
    // input's whole frames copied once, straight into the new array.
    HRESULT FeedUnchanged(const vek::codec::WaveFormat& input, std::span<const uint8_t> audio, size_t unchanged,
                          SafeArrayPtr* made);

    Selection selection_;
    Selection pcmTarget_;
    int32_t family_ = family::kGeneric;
    VARIANT_BOOL qtFormatEnabled_ = VARIANT_FALSE;
    ParameterStore params_;
    // The settings behind an AC-3 or AAC selection, so that their channel
    // mask parameters can rebuild it.
    std::optional<vek::codec::Ac3Settings> ac3Settings_;
    std::optional<vek::codec::AacSettings> aacSettings_;
    // The running stream, or the last one after its drain (its counts and
    // MP3 info frame stay readable until the next stream starts).
    std::unique_ptr<ConversionStream> stream_;
    // The output of the current Convert (header, then audio) before it is
    // copied into the array handed out; kept from call to call for its room.
    std::vector<uint8_t> output_;
};

}  // namespace vekconv
