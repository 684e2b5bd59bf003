#include "analysers/dtsanalyzer.h"

#include "analysers/blockwindow.h"

namespace vek {

bool DtsAnalyzer::Analyze(const std::string& path)
{
    FileSource source(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    return source.IsOpen() && Analyze(source);
}

bool DtsAnalyzer::Analyze(ByteSource& source)
{
    fileLength_ = source.Size();
    if (fileLength_ < 0) return false;
    BlockWindow window(source, fileLength_);
    int64_t at = 0;
    while (at + int64_t(dts::kHeaderBytes) <= fileLength_) {
        const std::span<const uint8_t> bytes = window.At(at, dts::kHeaderBytes);
        if (bytes.size() < dts::kHeaderBytes) break;  // a read failure ends the walk
        const dts::DecodedHeader decoded = dts::DecodeFrameHeader(bytes);
        if (decoded.Valid() && decoded.header.frameBytes <= fileLength_ - at) {
            if (frames_ == 0) {
                first_ = decoded.header;
                firstFrameOffset_ = at;
            }
            ++frames_;
            samples_ += decoded.header.samplesPerFrame;
            frameBytes_ += decoded.header.frameBytes;
            at += decoded.header.frameBytes;
            continue;
        }
        ++skippedBytes_;
        ++at;
    }
    return true;
}

double DtsAnalyzer::MeasuredBitrate() const
{
    if (samples_ == 0) return 0.0;
    return double(frameBytes_) * 8.0 * first_.sampleRate / double(samples_) / 1000.0;
}

}  // namespace vek
