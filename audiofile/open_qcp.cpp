// Opening QCP files: the container walks the chunks and the packets.
#include "audiofile/rorizizud3.h"

namespace vek {

HRESULT RorizIzud3::OpenQcp(const std::string& path)
{
    if (!qcpFile_.Open(path.c_str(), fileReadMode_, ShareFlags(uint32_t(fileShareMode_))))
        return Raise(errors::FileFormat);
    sourceFormat_ = qcpFile_.Format();
    StreamInfo& info = *stream_;
    outputFamily_ = DescribeQcpStream(sourceFormat_, info);
    info.Samples = qcpFile_.TotalSamples();
    outputFormat_ = sourceFormat_;
    return S_OK;
}

}  // namespace vek
