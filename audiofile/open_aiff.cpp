// Opening AIFF, AIFC and AU files: the container's format record describes
// the stream, and the write converter takes the source's own format.
#include "audiofile/rorizizud3.h"

namespace vek {

HRESULT RorizIzud3::OpenAiff(const std::string& path)
{
    if (!aiffFile_.Open(path.c_str(), fileReadMode_, ShareFlags(uint32_t(fileShareMode_))))
        return Raise(errors::FileFormat);
    sourceFormat_ = aiffFile_.Format();
    StreamInfo& info = *stream_;
    info.Samples = aiffFile_.DataSize();
    const FamilyCode family = DescribeContainerStream(sourceFormat_, info);
    // Types without a format record (ACE, G.72x, QDesign) open described as
    // nothing: there is no format for the converter to take.
    if (sourceFormat_.FormatTag() != 0) {
        const HRESULT hr = SelectTargetFormat(writeConverter_.Get(), sourceFormat_);
        if (FAILED(hr)) return hr;
    }
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    return S_OK;
}

}  // namespace vek
