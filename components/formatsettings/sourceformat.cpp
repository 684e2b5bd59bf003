#include "components/formatsettings/sourceformat.h"

#include "components/formatsettings/bytearray.h"

#include <VekRorizIzud3.h>
#include <vekcom/object.h>

namespace vekfmt {

namespace {

// Keeps the calling thread's error information across calls whose failures
// reach the host only as a "no".
class ErrorInfoKeeper {
public:
    ErrorInfoKeeper() { GetErrorInfo(0, saved_.Put()); }
    ~ErrorInfoKeeper() { SetErrorInfo(0, saved_.Get()); }
    ErrorInfoKeeper(const ErrorInfoKeeper&) = delete;
    ErrorInfoKeeper& operator=(const ErrorInfoKeeper&) = delete;

private:
    vekcom::ComPtr<IErrorInfo> saved_;
};

// Closes the audio file object's file when the description is done.
class OpenedFile {
public:
    explicit OpenedFile(IRorizIzud3* file) : file_(file) {}
    ~OpenedFile() { file_->CloseFile(); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

private:
    IRorizIzud3* file_;
};

vekcom::ComPtr<IRorizIzud3> CreateAudioFile()
{
    vekcom::ComPtr<IRorizIzud3> file;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kAudioFileProgId, &clsid))) return file;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRorizIzud3, file.PutVoid()))) file.Reset();
    return file;
}

std::optional<SourceFacts> ReadFacts(IRorizIzud3* file)
{
    vekcom::ComPtr<IAudioInfo> info;
    if (FAILED(file->get_AudioInfo(info.Put())) || !info) return std::nullopt;
    SourceFacts facts;
    LONG value = 0;
    if (FAILED(info->get_FormatTag(&value))) return std::nullopt;
    facts.formatTag = value;
    if (FAILED(info->get_SampleRate(&value))) return std::nullopt;
    facts.sampleRate = value;
    if (FAILED(info->get_Channels(&value))) return std::nullopt;
    facts.channels = value;
    if (FAILED(info->get_BlockAlign(&value))) return std::nullopt;
    facts.blockAlign = value;
    if (FAILED(info->get_SampleSize(&value))) return std::nullopt;
    facts.sampleSize = value;
    if (FAILED(info->get_Bitrate(&value))) return std::nullopt;
    facts.bitrate = value;
    return facts;
}

// The self-describing header that ReadFile(0) hands out (empty when the
// object gives none); audio bytes after it do not matter.
std::vector<uint8_t> ReadHeader(IRorizIzud3* file)
{
    ByteArrayHolder array;
    std::vector<uint8_t> header;
    if (SUCCEEDED(file->ReadFile(0, array.Put()))) ReadByteArrayHead(array.Get(), kHeaderSize + kMaxExtraSize, header);
    return header;
}

}  // namespace

std::optional<FormatRecord> ReadSourceFormat(BSTR fileName)
{
    if (!fileName || SysStringLen(fileName) == 0) return std::nullopt;
    ErrorInfoKeeper keeper;
    vekcom::ComPtr<IRorizIzud3> file = CreateAudioFile();
    if (!file) return std::nullopt;
    if (FAILED(file->OpenFile(fileName))) return std::nullopt;
    OpenedFile opened(file.Get());
    const auto facts = ReadFacts(file.Get());
    if (!facts) return std::nullopt;
    return DescribeSource(*facts, ReadHeader(file.Get()));
}

}  // namespace vekfmt
