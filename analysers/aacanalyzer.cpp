#include "analysers/aacanalyzer.h"

#include "containers/byte_source.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

namespace vek {

namespace {

// Bytes read at a time by the frame walk: memory stays bounded whatever the
// file's length.
constexpr size_t kWalkBlock = 64 * 1024;

bool HoldsAdifMagic(std::span<const uint8_t> bytes)
{
    constexpr std::string_view kAdif = "ADIF";
    return std::search(bytes.begin(), bytes.end(), kAdif.begin(), kAdif.end()) != bytes.end();
}

}  // namespace

bool AacAnalyzer::Analyze(const std::string& path)
{
    FileSource source(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    return source.IsOpen() && Analyze(source);
}

bool AacAnalyzer::Analyze(ByteSource& source)
{
    fileLength_ = source.Size();
    if (fileLength_ < 0) return false;
    if (!FindFirstHeader(source)) return false;
    CountFrames(source);
    if (frames_ == 0) {
        fault_ = Fault::NoWholeFrame;
        return false;
    }
    return true;
}

bool AacAnalyzer::FindFirstHeader(ByteSource& source)
{
    std::array<uint8_t, kSearchBytes> head{};
    const std::span<const uint8_t> got(head.data(), source.ReadAt(0, head));
    if (HoldsAdifMagic(got)) {
        fault_ = Fault::Adif;
        return false;
    }
    for (size_t at = 0; at + 1 < got.size(); ++at) {
        const adts::DecodedHeader decoded = adts::DecodeHeader(got.subspan(at));
        if (!decoded.Valid()) continue;
        first_ = decoded.header;
        firstFrame_ = int64_t(at);
        std::copy_n(got.begin() + ptrdiff_t(at), template_.size(), template_.begin());
        headerLength_ = adts::kHeaderBytes;
        sampleRate_ = first_.sampleRate;
        channels_ = first_.channelConfig;
        profile_ = first_.profile;
        return true;
    }
    fault_ = Fault::NoHeader;
    return false;
}

bool AacAnalyzer::Continues(const adts::Header& h) const
{
    return h.id == first_.id && h.profile == first_.profile && h.rateIndex == first_.rateIndex &&
           h.channelConfig == first_.channelConfig;
}

void AacAnalyzer::CountFrames(ByteSource& source)
{
    std::vector<uint8_t> block(kWalkBlock);
    int64_t blockAt = 0;
    size_t blockLength = 0;
    int64_t at = firstFrame_;
    while (fileLength_ - at >= adts::kHeaderBytes) {
        const int64_t wanted = std::min<int64_t>(adts::kProtectedHeaderBytes, fileLength_ - at);
        if (at < blockAt || at + wanted > blockAt + int64_t(blockLength)) {
            blockAt = at;
            blockLength = source.ReadAt(at, block);
            if (blockLength < size_t(wanted)) return;  // a read failure ends the walk
        }
        const std::span<const uint8_t> window(block.data() + (at - blockAt), size_t(wanted));
        const adts::DecodedHeader decoded = adts::DecodeHeader(window);
        if (decoded.Valid() && Continues(decoded.header)) {
            if (decoded.header.frameLength > fileLength_ - at) {
                truncatedTail_ = true;
                return;
            }
            ++frames_;
            at += decoded.header.frameLength;
            continue;
        }
        ++skipped_;
        ++at;
    }
}

}  // namespace vek
