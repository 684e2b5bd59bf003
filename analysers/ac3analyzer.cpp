#include "analysers/ac3analyzer.h"

#include "analysers/blockwindow.h"

#include <algorithm>

namespace vek {

bool Ac3Analyzer::Analyze(const std::string& path)
{
    FileSource source(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    return source.IsOpen() && Analyze(source);
}

bool Ac3Analyzer::Analyze(ByteSource& source)
{
    fileLength_ = source.Size();
    if (fileLength_ < 0) return false;
    BlockWindow window(source, fileLength_);
    int64_t at = 0;
    while (at + int64_t(ac3::kHeaderBytes) <= fileLength_) {
        const std::span<const uint8_t> bytes = window.At(at, ac3::kHeaderBytes);
        if (bytes.size() < ac3::kHeaderBytes) break;  // a read failure ends the walk
        const ac3::DecodedHeader decoded = ac3::DecodeFrameHeader(bytes);
        // A header whose frame runs past the end is a truncated last frame or
        // a false sync in junk: search on either way.
        if (decoded.Valid() && decoded.header.frameBytes <= fileLength_ - at) {
            CountFrame(decoded.header, at);
            at += decoded.header.frameBytes;
            continue;
        }
        ++skippedBytes_;
        ++at;
    }
    return true;
}

void Ac3Analyzer::CountFrame(const ac3::FrameHeader& header, int64_t offset)
{
    const int32_t kbps = header.bitrate / 1000;
    if (frames_ == 0) {
        firstFrameOffset_ = offset;
        sampleRate_ = header.sampleRate;
        channels_ = header.channels;
        channelMask_ = header.channelMask;
        minimumBitrate_ = maximumBitrate_ = kbps;
    } else {
        minimumBitrate_ = std::min(minimumBitrate_, kbps);
        maximumBitrate_ = std::max(maximumBitrate_, kbps);
    }
    ++frames_;
}

}  // namespace vek
