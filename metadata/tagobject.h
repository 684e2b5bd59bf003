// The tag object AudioFileInformation3: the tag values, the marker list and
// the stream description of the last file read, kept in memory between
// GetAudioInformation and SetAudioInformation.
#pragma once

#include "description/audioinfo.h"
#include "description/filekind.h"
#include "description/streaminfo.h"
#include "interfaces/errors.h"
#include "metadata/markerlist.h"
#include "metadata/tagrecord.h"

#include <VekRorizIzud3.h>

#include <memory>
#include <string>

namespace vek {

class AudioFileInformation3
    : public vekcom::ComObject<AudioFileInformation3, IAudioFileInformation3,
                               vekcom::SupportErrorInfo<IAudioFileInformation3>, vekcom::ObjectWithSite> {
public:
    // Creates the AudioInfo (failure: ErrorCode 9), attaches the record in
    // range mode 2, then resets.
    HRESULT FinalConstruct();

    // The error table raised with this class's ProgID and interface.
    HRESULT Raise(ErrorCode code) const { return RaiseErrorCode(code, kAudioFileInformation3Class); }

    // What the tag format readers and writers work on.
    TagRecord& Tags() { return tags_; }
    MarkerList& Markers() { return markers_; }
    StreamInfo& Stream() { return *stream_; }
    // Tag strings empty, Year and Track 0, StreamInfo cleared, markers
    // emptied; the settings stay.
    HRESULT Reset();
    // Holds component as the WMA tag component, as a true put of
    // wmaFormatEnabled does when one is installed (for tests of the calls
    // the object makes on it).
    void HoldWmaTagComponent(vekcom::ComPtr<IUnknown> component);

    // IAudioFileInformation3
    HRESULT STDMETHODCALLTYPE GetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) override;
    HRESULT STDMETHODCALLTYPE SetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) override;
    HRESULT STDMETHODCALLTYPE get_AudioInfo(IAudioInfo** pVal) override;
    HRESULT STDMETHODCALLTYPE get_mp3TagInfoVersion(SHORT* pVal) override;
    HRESULT STDMETHODCALLTYPE put_mp3TagInfoVersion(SHORT newVal) override;
    HRESULT STDMETHODCALLTYPE get_mp3FastAnalysis(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_mp3FastAnalysis(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_wmaFormatEnabled(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_wmaFormatEnabled(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_Album(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Album(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Artist(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Artist(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Comments(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Comments(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Copyright(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Copyright(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Title(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Title(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Year(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Year(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_URL(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_URL(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Track(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Track(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_EncodedBy(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_EncodedBy(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Composer(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Composer(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Genre(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Genre(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_OriginalArtist(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_OriginalArtist(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE InsertMarker(LONG Position, LONG Length, BSTR Label, BSTR Note) override;
    HRESULT STDMETHODCALLTYPE DeleteMarker() override;
    HRESULT STDMETHODCALLTYPE get_MarkerCount(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_MarkerNum(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_MarkerNum(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_MarkerPosition(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_MarkerPosition(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_MarkerLength(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_MarkerLength(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_MarkerLabel(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_MarkerLabel(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_MarkerNote(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_MarkerNote(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_VariantTypeRangeMode(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_VariantTypeRangeMode(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE SetAdditionalParam(BSTR ParamName, VARIANT ParamValue) override;
    HRESULT STDMETHODCALLTYPE GetAdditionalParam(BSTR ParamName, VARIANT* ParamValue) override;

private:
    HRESULT GetText(const Bstr& field, BSTR* out) const;
    HRESULT PutText(Bstr& field, BSTR value) const;
    HRESULT GetMarkerText(std::u16string Marker::*field, BSTR* out) const;
    HRESULT PutMarkerText(std::u16string Marker::*field, BSTR value);
    HRESULT OutOfMemory() const;

    // The file work of GetAudioInformation and SetAudioInformation (in
    // tagfile.cpp): whether the file was described (its tags read), and
    // whether its tags were written.
    bool ReadFileOfKind(FileKind kind, const std::string& path);
    bool WriteFileOfKind(FileKind kind, const std::string& path);
    HRESULT FinishDescription();

    // Held exactly while wmaFormatEnabled is true.
    vekcom::ComPtr<IUnknown> wmaTags_;
    // The failure of the WMA tag component that ended the current call.
    HRESULT componentFailure_ = S_OK;
    vekcom::ComPtr<AudioInfo> audioInfo_;
    TagRecord tags_;
    // Shared with the AudioInfo, which may outlive this object.
    std::shared_ptr<StreamInfo> stream_;
    int32_t rangeMode_ = kRangeModeI8;
    MarkerList markers_;
    // 1 reads and writes ID3v1, 2 ID3v2; ID3v2 from the start, the richer
    // of the two.
    int16_t mp3TagInfoVersion_ = 2;
    VARIANT_BOOL mp3FastAnalysis_ = VARIANT_TRUE;
};

}  // namespace vek
