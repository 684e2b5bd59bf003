// The audio file object RorizIzud3: its state, its settings and the members
// of IRorizIzud3. Opening, reading and seeking are here (open_*.cpp,
// read_file.cpp, seek_file.cpp), output selection in output_format.cpp and
// additional parameters in additional_params.cpp, MPEG opening in
// open_mpeg.cpp, creating and writing in create_file.cpp and write_file.cpp,
// closing and finalising in close_file.cpp.
#pragma once

#include "audiofile/bytearray.h"
#include "audiofile/converter.h"
#include "audiofile/source_output.h"
#include "audiofile/wma_access.h"
#include "containers/adts_access.h"
#include "containers/aifffile.h"
#include "containers/aviaudioreader.h"
#include "containers/binaryfile.h"
#include "containers/container_access.h"
#include "containers/formatprefixedfile.h"
#include "containers/movie_read_access.h"
#include "containers/movie_write_access.h"
#include "containers/moviewriter.h"
#include "containers/musepack_access.h"
#include "containers/qcpfile.h"
#include "containers/riffwavefile.h"
#include "description/audioinfo.h"
#include "description/filekind.h"
#include "description/streaminfo.h"
#include "description/waveformat.h"
#include "interfaces/bstr.h"
#include "interfaces/errors.h"

#include <VekRorizIzud3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vek {

// Which container object serves the open or created file.
using AccessKind = int32_t;

namespace access {
inline constexpr AccessKind None = 0;
inline constexpr AccessKind RiffWave = 1;
inline constexpr AccessKind Binary = 2;  // every stream without a container object of its own
inline constexpr AccessKind Aiff = 3;
inline constexpr AccessKind Avi = 4;
inline constexpr AccessKind Movie = 5;
inline constexpr AccessKind WmaComponent = 6;
inline constexpr AccessKind Qcp = 7;
inline constexpr AccessKind FormatPrefixed = 8;
}  // namespace access

// Status values.
namespace status {
inline constexpr int32_t Closed = 0;
inline constexpr int32_t Reading = 1;
inline constexpr int32_t ReadingWriting = 2;
inline constexpr int32_t Created = 3;
}  // namespace status

class RorizIzud3
    : public vekcom::ComObject<RorizIzud3, IRorizIzud3, vekcom::SupportErrorInfo<IRorizIzud3>, vekcom::ObjectWithSite> {
public:
    // Creates the AudioInfo and the write converter (failure of either:
    // ErrorCode 9), clears the description and selects 44100 Hz stereo
    // 16-bit PCM as the output on the write converter.
    HRESULT FinalConstruct();
    // Closes the file as CloseFile does; the containers and components go
    // with the members.
    ~RorizIzud3();

    // The error table raised with this class's ProgID and interface.
    HRESULT Raise(ErrorCode code) const { return RaiseErrorCode(code, kRorizIzud3Class); }

    // State that later work and tests read.
    StreamInfo& Stream() { return *stream_; }
    const WaveFormat& OutputFormat() const { return outputFormat_; }
    const WaveFormat& SourceFormat() const { return sourceFormat_; }
    FamilyCode OutputFamily() const { return outputFamily_; }
    FamilyCode ConversionFamily() const { return conversionFamily_; }
    const HeaderlessSettings& Headerless() const { return headerless_; }
    bool WmaComponentHeld() const { return bool(wmaFile_); }
    // The kind a name gives by its extension, with ".wma" only while the
    // WMA file component is held.
    FileKind KindOfName(std::string_view name) const { return DetectKindByName(name, WmaComponentHeld()); }
    AccessKind Access() const { return accessKind_; }
    IFormatConverter* WriteConverter() const { return writeConverter_.Get(); }
    IFormatConverter* ReadConverter() const { return readConverter_.Get(); }
    // The PCM format ReadFileSample delivers when enabled is true (the
    // additional parameters of these names set them; OpenFile sets the four
    // values to the source's own and clears enabled).
    void SetAudioArrayFormat(bool enabled, int32_t sampleRate, int32_t channels, int32_t sampleSize,
                             int32_t channelsMask);
    VARIANT_BOOL AudioArrayEnabled() const { return audioArrayEnabled_; }
    int32_t AudioArraySampleRate() const { return audioArraySampleRate_; }
    int32_t AudioArrayChannels() const { return audioArrayChannels_; }
    int32_t AudioArraySampleSize() const { return audioArraySampleSize_; }
    int32_t AudioArrayChannelsMask() const { return audioArrayChannelsMask_; }
    // 1 fast, 2 exact: how the next open of MPEG audio analyses it.
    int16_t MpegAnalysisMode() const { return mpegAnalysisMode_; }
    int32_t ReadFileVersion() const { return readFileVersion_; }
    // The broadcast MPEG flag of the RIFF WAVE writer.
    int16_t RiffBroadcastMpeg() const { return riffWaveFile_.BroadcastMpeg(); }
    // Holds component as the WMA file component, as a true put of
    // wmaFormatEnabled does when one is installed (for tests of the calls
    // the object makes on it).
    void HoldWmaFileComponent(vekcom::ComPtr<IUnknown> component) { AdoptWmaFileComponent(std::move(component)); }

    // IRorizIzud3
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR FileName) override;
    HRESULT STDMETHODCALLTYPE CreateFile(BSTR FileName, LONG ReConvertFormat) override;
    HRESULT STDMETHODCALLTYPE CloseFile() override;
    HRESULT STDMETHODCALLTYPE WriteFile(SAFEARRAY* Array) override;
    HRESULT STDMETHODCALLTYPE ReadFile(LONG Size, SAFEARRAY** Array) override;
    HRESULT STDMETHODCALLTYPE ReadFileSample(LONG Sample, SAFEARRAY** Array) override;
    HRESULT STDMETHODCALLTYPE ReadFileMs(LONG Time, SAFEARRAY** Array) override;
    HRESULT STDMETHODCALLTYPE SeekFile(VARIANT Position, LONG Origin, VARIANT* CurrentPosition) override;
    HRESULT STDMETHODCALLTYPE SeekFileToMs(VARIANT Time, LONG Origin, VARIANT* CurrentTime) override;
    HRESULT STDMETHODCALLTYPE SeekFileToSample(VARIANT Sample, LONG Origin, VARIANT* CurrentSample) override;
    HRESULT STDMETHODCALLTYPE get_Status(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_AudioInfo(IAudioInfo** pVal) override;
    HRESULT STDMETHODCALLTYPE SetFormatAudio(IUnknown* Format) override;
    HRESULT STDMETHODCALLTYPE SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask) override;
    HRESULT STDMETHODCALLTYPE SetFormatGSM(LONG SampleRate) override;
    HRESULT STDMETHODCALLTYPE SetFormatMSADPCM(LONG SampleRate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) override;
    HRESULT STDMETHODCALLTYPE SetFormatALAW(LONG SampleRate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatULAW(LONG SampleRate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatDSP() override;
    HRESULT STDMETHODCALLTYPE SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate, LONG MinBitrate,
                                                 LONG MaxBitrate, LONG Quality) override;
    HRESULT STDMETHODCALLTYPE SetFormatG721(LONG SampleRate) override;
    HRESULT STDMETHODCALLTYPE SetFormatG723(LONG SampleRate, LONG SampleSize) override;
    HRESULT STDMETHODCALLTYPE SetFormatG726(LONG SampleRate, LONG SampleSize) override;
    HRESULT STDMETHODCALLTYPE SetFormatG729(LONG SampleRate) override;
    HRESULT STDMETHODCALLTYPE SetFormatVOX(LONG SampleRate) override;
    HRESULT STDMETHODCALLTYPE SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatMP3Ex(IAudioFormatMP3* Format) override;
    HRESULT STDMETHODCALLTYPE SetFormatMPC(LONG SampleRate, LONG Channels, FLOAT Quality) override;
    HRESULT STDMETHODCALLTYPE SetFormatCompressedRAW(LONG TypeCompress, LONG SampleRate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatCompressedAIFC(LONG TypeCompress, LONG SampleRate, LONG Channels) override;
    HRESULT STDMETHODCALLTYPE SetFormatUncompressedRAW(LONG SampleRate, LONG Channels, LONG SampleSize,
                                                       LONG ChannelsMask, LONG BitsOrder) override;
    HRESULT STDMETHODCALLTYPE SetFormatUncompressedAIFC(LONG SampleRate, LONG Channels, LONG SampleSize,
                                                        LONG ChannelsMask, LONG BitsOrder) override;
    HRESULT STDMETHODCALLTYPE SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels, LONG ChannelsMask) override;
    HRESULT STDMETHODCALLTYPE SetFormatAAC(IAudioFormatAAC* Format) override;
    HRESULT STDMETHODCALLTYPE SetFormatAMR(LONG SampleRate, LONG Mode) override;
    HRESULT STDMETHODCALLTYPE SetFormatWMA(IAudioFormatWMA* Format) override;
    HRESULT STDMETHODCALLTYPE get_wmaFormatEnabled(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_wmaFormatEnabled(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_qtFormatEnabled(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_qtFormatEnabled(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_FileShareMode(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_FileShareMode(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_FileReadMode(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_FileReadMode(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_VariantTypeRangeMode(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_VariantTypeRangeMode(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE SetAdditionalParam(BSTR ParamName, VARIANT ParamValue) override;
    HRESULT STDMETHODCALLTYPE GetAdditionalParam(BSTR ParamName, VARIANT* ParamValue) override;

private:
    // The PCM format the read converter was set to deliver for this stream.
    struct PcmTarget {
        int32_t sampleRate = 0;
        int32_t channels = 0;
        int32_t sampleSize = 0;
        int32_t channelsMask = 0;
    };

    // Output selection (output_format.cpp): the converter's setter, then the
    // description behind prefix and the family (none: the family stays).
    template <class Setter>
    HRESULT ChooseOutput(Setter setter, std::u16string_view prefix, std::optional<FamilyCode> family);
    HRESULT DescribeOutput(std::u16string_view prefix);

    // Additional parameters (additional_params.cpp).
    void KeepParam(std::u16string_view name, const VARIANT& value);
    HRESULT PassOnParam(BSTR name, const VARIANT& value);

    // Opening (open_file.cpp, open_kinds.cpp).
    HRESULT OpenNamed(BSTR name);
    HRESULT OpenKind(FileKind kind, const std::string& path);
    // The container that serves files of the kind when they are opened,
    // and when they are created; it stays in use until the next choice.
    void ChooseOpenedContainer(FileKind kind);
    void ChooseCreatedContainer(FileKind kind);
    // Every read, seek, write, close and measure goes to container.
    void UseContainer(AccessKind kind, ContainerAccess& container)
    {
        accessKind_ = kind;
        container_ = &container;
    }
    HRESULT OpenRiffWave(const std::string& path);
    HRESULT OpenAiff(const std::string& path);
    HRESULT OpenAvi(const std::string& path);
    HRESULT OpenStreamFile(const std::string& path, ErrorCode failure);
    HRESULT OpenTelephony(FileKind kind, const std::string& path);
    HRESULT CountG7231Samples(int64_t* samples);
    HRESULT OpenRaw(const std::string& path);
    HRESULT OpenDts(const std::string& path);
    HRESULT OpenOgg(const std::string& path);
    HRESULT OpenSpeex(const std::string& path);
    HRESULT OpenMpeg(const std::string& path);
    HRESULT OpenAmr(const std::string& path);
    HRESULT OpenMusepack(const std::string& path);
    HRESULT OpenAac(const std::string& path);
    HRESULT OpenAc3(const std::string& path);
    HRESULT OpenQcp(const std::string& path);
    HRESULT OpenWma();
    HRESULT OpenMovie(const std::string& path);
    // Leaves the movie track's lead frames out of the decoded array just made pending.
    // Steps 6 to 13 of OpenFile: format string, mask, duration, size,
    // position, status and the AudioArray format.
    HRESULT FinishOpen(FileKind kind);

    // Creating (create_file.cpp).
    HRESULT CreateNamed(BSTR name, LONG reConvertFormat);
    HRESULT CreateContainer(FileKind kind, const std::string& path);
    HRESULT CreateMovieFile(FileKind kind, const std::string& path);
    // Steps 8 to 10 of CreateFile: the description of the output.
    HRESULT DescribeCreatedStream(FileKind kind);
    // Closes a container whose create failed part way and removes its file.
    void AbandonCreated(const std::string& path);

    // Writing (write_file.cpp).
    HRESULT WriteArray(SAFEARRAY* array);
    // The write converter's array for input (an empty input drains it).
    HRESULT ConvertForWrite(SAFEARRAY* input, SafeArrayPtr& output);
    // Steps 4 to 6 of WriteFile for one self-describing block: its head
    // becomes the source format of a created file, the counts advance and
    // the audio goes to the container (which writes its header first).
    HRESULT StoreBlock(std::span<const uint8_t> block);
    // Whether the write converter would hand input back unchanged, so that
    // it can go to the file straight from the caller's array; and what a
    // block that did pass the converter tells about that.
    bool WritesStraight(std::span<const uint8_t> input) const;
    void NoteConverted(std::span<const uint8_t> input, std::span<const uint8_t> output);
    void NoteFailedConversion(bool drain);
    void AdvanceWrittenCounts(int64_t audioBytes);
    // The audio bytes to the container (its header first, when it has one
    // still to write); the bytes that reached the file.
    int64_t WriteAudio(std::span<const uint8_t> audio, bool* headerRefused);
    void TakeContainerCounts();

    // Closing (close_file.cpp).
    // What the write converter still holds, written like any other block;
    // *converterFailed tells a failure of the converter from one of the disk.
    HRESULT DrainWriteConverter(bool* converterFailed);
    // The container header of a created file that got no audio, so that it
    // still describes its (empty) stream.
    void WriteHeaderOfEmptyFile();
    // Completions that reopen the closed file by name (the MP3 info frame,
    // the Musepack header).
    HRESULT CompleteClosedFile();
    void PatchMusepackHeader();
    // Closes the container in use (nothing is written for files opened for
    // reading).
    void CloseContainer();
    // The closed state: Status 0, description zeroed, pending array and
    // read state dropped.
    void ResetToClosed();

    // Reading (read_file.cpp).
    HRESULT ReadStored(int64_t size, SafeArrayPtr& array);
    HRESULT ConfigureReadConverter();
    int64_t RawBytesForFrames(int64_t frames) const;
    HRESULT DrainReadConverter();
    // Starts the decoder afresh where the stream now stands; a decoder of a
    // stream whose headers sit at its start (Ogg) is first given them.
    HRESULT RestartDecoder();
    void DiscardPending();

    // Seeking (seek_file.cpp).
    HRESULT SeekBytes(int64_t position, LONG origin, int64_t* current);
    // After the container moved: pending data dropped, the decoder restarted.
    HRESULT SettleAfterSeek(int64_t* current);
    HRESULT SeekSamples(int64_t sample, LONG origin, int64_t* current);

    // WMA files through the WMA file component (open_wma.cpp, create_wma.cpp).
    void AdoptWmaFileComponent(vekcom::ComPtr<IUnknown> component);
    HRESULT CreateWma();
    HRESULT DescribeCreatedWma(FileKind kind);
    HRESULT WriteWma(SAFEARRAY* array);
    HRESULT SeekWma(const VARIANT& position, LONG origin, int64_t* current);
    void DropToFrame(int64_t frame, int64_t position);
    HRESULT CloseWma();

    // Set by ReadFileSample while source data passes the read converter.
    bool readConversion_ = false;
    // When true, ReadFileSample returns PCM in the AudioArray format below.
    VARIANT_BOOL audioArrayEnabled_ = VARIANT_FALSE;
    int32_t audioArraySampleRate_ = 0;
    int32_t audioArrayChannels_ = 0;
    int32_t audioArraySampleSize_ = 0;
    int32_t audioArrayChannelsMask_ = 0;
    // Held exactly while wmaFormatEnabled is true.
    vekcom::ComPtr<IUnknown> wmaFile_;
    vekcom::ComPtr<AudioInfo> audioInfo_;
    // The name given to the last OpenFile or CreateFile.
    Bstr fileName_;
    // Passed to the container objects at the next OpenFile, unchecked.
    int32_t fileShareMode_ = 0;
    int32_t fileReadMode_ = 1;
    // 1 fast, 2 exact MPEG analysis.
    int16_t mpegAnalysisMode_ = 1;
    // The movie track read or written; -1 when none.
    int32_t audioTrackIndex_ = -1;
    AccessKind accessKind_ = access::None;
    // The kind the last successful open chose.
    FileKind fileKind_ = 0;
    FamilyCode conversionFamily_ = family::Pcm;
    FamilyCode outputFamily_ = family::Pcm;
    int32_t status_ = status::Closed;
    // The container objects, kept for the object's whole life, and the
    // seam each is reached through.
    BinaryFile binaryFile_;
    RiffWaveFile riffWaveFile_;
    AiffFile aiffFile_;
    QcpFile qcpFile_;
    AviAudioReader aviReader_;
    FormatPrefixedFile formatPrefixedFile_;
    MovieWriter movieWriter_;
    MovieFile movieFile_;
    NoContainerAccess noContainer_;
    BinaryAccess binaryAccess_{binaryFile_};
    RiffWaveAccess riffWaveAccess_{riffWaveFile_};
    AiffAccess aiffAccess_{aiffFile_};
    QcpAccess qcpAccess_{qcpFile_};
    AmrAccess amrAccess_{binaryFile_};
    AdtsAccess adtsAccess_{binaryFile_};
    MusepackAccess musepackAccess_{binaryFile_};
    AviAccess aviAccess_{aviReader_};
    FormatPrefixedAccess formatPrefixedAccess_{formatPrefixedFile_};
    WmaAccess wmaAccess_;
    MovieWriteAccess movieWriteAccess_{movieWriter_};
    MovieReadAccess movieReadAccess_{movieFile_};
    // The container of accessKind_.
    ContainerAccess* container_ = &noContainer_;
    // The stream of the open file, or the format of the arrays last written.
    WaveFormat sourceFormat_;
    // The selected output format; handed to the write converter once it exists.
    WaveFormat outputFormat_;
    // Shared with the AudioInfo, which may outlive this object.
    std::shared_ptr<StreamInfo> stream_;
    // Created with the object; holds the output choice.
    ConverterPtr writeConverter_;
    // Created at the first ReadFileSample; decodes to PCM.
    ConverterPtr readConverter_;
    // Stored by the additional parameter of that name, read by nothing else.
    int32_t readFileVersion_ = 3;
    // Converted bytes left over by the previous ReadFileSample.
    SafeArrayPtr pending_;
    uint32_t pendingConsumed_ = 0;
    // The read converter has been set up for the stream since the open (a
    // read after a seek into the middle would otherwise get stored bytes).
    bool readConfigured_ = false;
    PcmTarget readTarget_;
    // The read converter was given its empty end-of-stream array, so that
    // decoders with delay have handed out their last frames.
    bool readDrained_ = false;
    // Decoded frames of a movie track still to be left out (AAC priming,
    // the part of a packet before a sample seek's target).
    // Bytes of header pages at the start of an Ogg stream; 0 for the rest.
    int64_t streamHeaderBytes_ = 0;
    int64_t skipFrames_ = 0;  // decoded frames the next reads drop (the container's lead)
    HeaderlessSettings headerless_;
    // When 1, WriteFile passes arrays through the write converter.
    int16_t writeConversion_ = 1;
    // Sample frames the converter encoded that never reached the created
    // file (a write failed): not counted in Samples, so that the headers
    // written at close describe the file as it is.
    int64_t unwrittenSamples_ = 0;
    // How the write converter's stream stands: none running since the
    // create or the last drain; running on PCM it passes on unchanged and
    // holding nothing (arrays with head straightHead_ and whole frames then
    // go to the file directly); or anything else.
    enum class WriteStream : uint8_t { Fresh, Straight, Mixed };
    WriteStream writeStream_ = WriteStream::Fresh;
    std::vector<uint8_t> straightHead_;
    // Sample frames of the running stream written past the converter,
    // which its own count does not hold.
    int64_t straightFrames_ = 0;
    int32_t rangeMode_ = kRangeModeI8;
};

}  // namespace vek
