// Opening AVI files: the first audio stream through the AVI reader,
// described as every container's format record is.
#include "audiofile/rorizizud3.h"

namespace vek {

HRESULT RorizIzud3::OpenAvi(const std::string& path)
{
    // The reader opens for reading whatever FileReadMode says.
    if (!aviReader_.Open(path.c_str(), fileReadMode_, ShareFlags(uint32_t(fileShareMode_))))
        return Raise(errors::FileFormat);
    sourceFormat_ = aviReader_.Format();
    StreamInfo& info = *stream_;
    info.Samples = aviReader_.DataSize();
    const FamilyCode family = DescribeContainerStream(sourceFormat_, info);
    HRESULT hr = SelectTargetFormat(writeConverter_.Get(), sourceFormat_);
    if (FAILED(hr)) return hr;
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    return S_OK;
}

}  // namespace vek
