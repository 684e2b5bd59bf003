// CloseFile: the drain of the write converter, the container's close (which
// finishes its headers), the completions that need the closed file, and the
// closed state every close and every failed open or create returns to.
#include "audiofile/quantities.h"
#include "audiofile/rorizizud3.h"
#include "containers/kindprobe.h"

namespace vek {

namespace {

constexpr std::u16string_view kWriteMpeg3VbrHeader = u"WriteMpeg3VbrHeader";

}  // namespace

// The drain comes before the container's close, so that what the converter
// still holds lands inside the container before its sizes are written; the
// completions come after it, as they reopen the file by name. A failure of
// the drain's conversion leaves the object as it is (a second close finds
// the converter empty); once the container is closed the object always
// returns to the closed state, and a write error of the drain is reported
// after the file has been closed with valid headers.
HRESULT RorizIzud3::CloseFile()
{
    if (accessKind_ == access::WmaComponent) return CloseWma();
    HRESULT drained = S_OK;
    if (status_ > status::Reading && writeConversion_) {
        bool converterFailed = false;
        drained = DrainWriteConverter(&converterFailed);
        if (FAILED(drained) && converterFailed) return drained;
    }
    if (status_ == status::Created) WriteHeaderOfEmptyFile();
    CloseContainer();
    const HRESULT completed = status_ > status::Reading && writeConversion_ ? CompleteClosedFile() : S_OK;
    ResetToClosed();
    return FAILED(drained) ? drained : completed;
}

HRESULT RorizIzud3::DrainWriteConverter(bool* converterFailed)
{
    *converterFailed = true;
    SafeArrayPtr empty = NewByteArray(size_t(0));
    if (!empty) return Raise(errors::Memory);
    SafeArrayPtr drained;
    HRESULT hr = ConvertForWrite(empty.get(), drained);
    if (hr != S_OK) return hr;
    *converterFailed = false;
    try {
        return StoreBlock(BytesOf(drained.get()));
    } catch (const std::bad_alloc&) {
        return Raise(errors::Memory);
    }
}

void RorizIzud3::WriteHeaderOfEmptyFile()
{
    if (sourceFormat_.FormatTag() == 0) return;  // nothing says what the file holds
    if (container_->NeedsHeader()) container_->WriteHeader(sourceFormat_);
}

HRESULT RorizIzud3::CompleteClosedFile()
{
    // A movie keeps its MP3 frames as samples of its track: there is no
    // stream head to complete.
    if (conversionFamily_ == family::MpegLayer3 && accessKind_ != access::Movie) {
        // The converter writes the MP3 info frame (stream totals, encoder
        // delay and padding) into the frame it reserved at the start.
        Bstr name, fileName;
        if (FAILED(name.Assign(kWriteMpeg3VbrHeader)) || FAILED(fileName.Assign(fileName_.View())))
            return Raise(errors::Memory);
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = fileName.Get();  // borrowed for the call
        return writeConverter_ ? writeConverter_->SetParam(name.Get(), value) : E_POINTER;
    }
    if (conversionFamily_ == family::Musepack) PatchMusepackHeader();
    return S_OK;
}

// A created Musepack file gets its frame count and the valid samples of its
// last frame written into its header, once the converter has told the
// stream's length.
void RorizIzud3::PatchMusepackHeader()
{
    vekcom::ComPtr<IConverterOutputInfo> output;
    if (!writeConverter_ || FAILED(writeConverter_->GetOutputInfo(output.Put())) || !output) return;
    VARIANT value;
    VariantInit(&value);
    if (FAILED(output->get_Samples(&value))) return;
    const int64_t samples = PositionOf(value);
    VariantClear(&value);
    const std::optional<std::string> path = NarrowFileName(fileName_.Get());
    if (path) PatchMpcHeader(*path, mpc::FramesForSamples(samples), mpc::LastFrameSamples(samples));
}

void RorizIzud3::CloseContainer() { container_->Finish(stream_ ? stream_->Samples : 0); }

void RorizIzud3::ResetToClosed()
{
    status_ = status::Closed;
    if (stream_) stream_->Clear();
    writeConversion_ = 0;
    audioTrackIndex_ = -1;
    DiscardPending();
    writeStream_ = WriteStream::Fresh;
    straightHead_.clear();
    straightFrames_ = 0;
    readConversion_ = false;
    readConfigured_ = false;
    audioArrayEnabled_ = VARIANT_FALSE;
}

}  // namespace vek
