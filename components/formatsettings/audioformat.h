// The AudioFormat class: one wave format record as properties. A fresh
// object holds 44100 Hz stereo 16-bit PCM (tag 1, block align 4, 176400
// bytes per second, no extra data).
//
// The 16-bit fields of the record (FormatTag, Channels, BlockAlign,
// SampleSize) take 0 to 65535, SampleRate and AvgBytesPerSec 0 to 2^31 - 1;
// other values fail with E_INVALIDARG and change nothing, so what a host put
// is what the record holds. ExtraData puts and gets copies of a byte array;
// ExtraDataSize is the size of the extra data: putting it cuts the data or
// pads it with zeros. At most 162 extra bytes.
#pragma once

#include "components/formatsettings/classes.h"
#include "components/formatsettings/formatrecord.h"

#include <vekcom/object.h>

namespace vekfmt {

class AudioFormat : public vekcom::ComObject<AudioFormat, IAudioFormat, vekcom::SupportErrorInfo<IAudioFormat>> {
public:
    const FormatRecord& Record() const { return record_; }
    void SetRecord(FormatRecord record) { record_ = std::move(record); }

    // IAudioFormat
    HRESULT STDMETHODCALLTYPE get_FormatTag(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_FormatTag(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_Channels(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Channels(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_SampleRate(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_BlockAlign(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_BlockAlign(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_AvgBytesPerSec(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_AvgBytesPerSec(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_SampleSize(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_SampleSize(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_ExtraDataSize(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ExtraDataSize(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_ExtraData(SAFEARRAY** pVal) override;
    HRESULT STDMETHODCALLTYPE put_ExtraData(SAFEARRAY* newVal) override;
    // No format dialogs exist on this platform: Result false, no error.
    HRESULT STDMETHODCALLTYPE SetFromQuickTimeMenu(VARIANT_BOOL* Result) override;
    HRESULT STDMETHODCALLTYPE SetFromACMMenu(VARIANT_BOOL* Result) override;
    // Takes the format of an existing audio file, opened through the
    // library's audio file object; Result false (and nothing changed) when
    // the library is not registered or cannot open or describe the file.
    HRESULT STDMETHODCALLTYPE SetFromFile(BSTR FileName, VARIANT_BOOL* Result) override;

private:
    HRESULT Put16(uint16_t& field, LONG value, const char16_t* name);
    HRESULT Put31(uint32_t& field, LONG value, const char16_t* name);

    FormatRecord record_;
};

// A new AudioFormat object holding record, as IAudioFormat for an out
// argument.
HRESULT CreateAudioFormat(const FormatRecord& record, IAudioFormat** out);

}  // namespace vekfmt
