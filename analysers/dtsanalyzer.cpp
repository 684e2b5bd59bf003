#include "analysers/dtsanalyzer.h"

#include "analysers/blockwindow.h"

#include <algorithm>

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
        const size_t want = size_t(std::min<int64_t>(dts::kPackedHeaderBytes, fileLength_ - at));
        const std::span<const uint8_t> bytes = window.At(at, want);
        if (bytes.size() < want) break;  // a read failure ends the walk
        const dts::DecodedHeader decoded = dts::DecodeFrameHeader(bytes);
        // Frames of another form than the first are no part of this stream.
        const bool sameForm = frames_ == 0 || decoded.header.form == first_.form;
        if (decoded.Valid() && sameForm && decoded.header.storedBytes <= fileLength_ - at) {
            if (frames_ == 0) {
                first_ = decoded.header;
                firstFrameOffset_ = at;
            }
            ++frames_;
            samples_ += decoded.header.samplesPerFrame;
            frameBytes_ += decoded.header.storedBytes;
            at += decoded.header.storedBytes;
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
