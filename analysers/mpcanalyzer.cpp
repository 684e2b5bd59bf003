#include "analysers/mpcanalyzer.h"

#include "analysers/mpegheader.h"
#include "containers/byte_reader.h"
#include "containers/byte_source.h"
#include "containers/file_handles.h"

#include <array>
#include <climits>
#include <vector>

namespace vek {

namespace {

constexpr size_t kBlock = 4096;
constexpr size_t kMagicLength = 3;
constexpr int32_t kBitrateWithoutFrames = 128;

bool MagicAt(std::span<const uint8_t> bytes, size_t at)
{
    return bytes[at] == 'M' && bytes[at + 1] == 'P' && bytes[at + 2] == '+';
}

// Where the stream may start: after an ID3v2 tag that the file holds whole,
// at 0 without a tag; -1 for a tag longer than the file.
int64_t StreamSearchStart(ByteSource& source, int64_t fileLength)
{
    std::array<uint8_t, 10> head{};
    const size_t got = source.ReadAt(0, head);
    const std::optional<int64_t> tag = mpeg::Id3v2TagLength(std::span<const uint8_t>(head.data(), got));
    if (!tag) return 0;
    return *tag <= fileLength ? *tag : -1;
}

int32_t BitrateOf(int32_t sampleRate, int64_t frames, int64_t fileLength)
{
    if (frames <= 0) return kBitrateWithoutFrames;
    const double kbps = sampleRate / 1000.0 / double(mpc::kFrameSamples) * 8.0 * double(fileLength) / double(frames);
    return kbps >= double(INT32_MAX) ? INT32_MAX : int32_t(kbps);
}

bool WriteAt(HANDLE file, int64_t offset, std::span<const uint8_t> bytes)
{
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(file, distance, nullptr, FILE_BEGIN)) return false;
    DWORD written = 0;
    return WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
}

}  // namespace

bool MpcAnalyzer::Analyze(const std::string& path)
{
    FileSource source(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    return source.IsOpen() && Analyze(source);
}

bool MpcAnalyzer::Analyze(ByteSource& source)
{
    fault_ = mpc::HeaderFault::NoMagic;
    fileLength_ = source.Size();
    if (fileLength_ < 0) return false;
    const int64_t start = StreamSearchStart(source, fileLength_);
    if (start < 0) return false;
    headerOffset_ = FindHeader(source, start);
    if (headerOffset_ < 0) return false;
    std::vector<uint8_t> buffer(kBlock);
    buffer.resize(source.ReadAt(headerOffset_, buffer));
    const mpc::DecodedHeader decoded = mpc::DecodeStreamHeader(buffer);
    fault_ = decoded.fault;
    if (!decoded.Valid()) return false;
    header_ = decoded.header;
    bitrate_ = BitrateOf(header_.sampleRate, header_.frames, fileLength_);
    return true;
}

// Blocks overlap by the magic's length less one, so that a magic across a
// block boundary is seen whole in the next block.
int64_t MpcAnalyzer::FindHeader(ByteSource& source, int64_t from) const
{
    std::vector<uint8_t> block(kBlock);
    for (int64_t at = from; at < fileLength_;) {
        const size_t got = source.ReadAt(at, block);
        if (got < kMagicLength) return -1;
        const std::span<const uint8_t> bytes(block.data(), got);
        for (size_t i = 0; i + kMagicLength < got; ++i)
            if (MagicAt(bytes, i)) return at + int64_t(i);
        if (got < kBlock) return -1;
        at += int64_t(got - kMagicLength);
    }
    return -1;
}

bool PatchMpcHeader(const std::string& path, int64_t frames, int64_t lastFrameSamples)
{
    FileHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    FileSource source = FileSource::Borrowing(file.Get());
    std::array<uint8_t, mpc::kLastFrameOffset + 2> head{};
    if (!source.ReadExactly(0, head) || !MagicAt(head, 0)) return false;
    std::array<uint8_t, 4> count{};
    StoreLe32At(count, 0, uint32_t(frames));
    std::array<uint8_t, 2> last{};
    StoreLe16At(last, 0, mpc::LastFrameField(lastFrameSamples));
    const bool written =
        WriteAt(file.Get(), mpc::kFrameCountOffset, count) && WriteAt(file.Get(), mpc::kLastFrameOffset, last);
    return file.Close() && written;
}

}  // namespace vek
