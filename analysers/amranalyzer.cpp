#include "analysers/amranalyzer.h"

#include "containers/byte_source.h"

#include <array>

namespace vek {

namespace {

// The longest magic line that is told apart: "#!AMR-WB_MC1.0" and its line feed.
constexpr size_t kMagicProbe = 15;

}  // namespace

FrameLengths AmrFrameLengths(amr::Band band)
{
    FrameLengths lengths{};
    for (size_t toc = 0; toc < lengths.size(); ++toc)
        lengths[toc] = uint16_t(amr::DecodeToc(uint8_t(toc), band).frameBytes);
    return lengths;
}

bool AmrAnalyzer::Analyze(const std::string& path)
{
    FileSource source(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    return source.IsOpen() && Analyze(source);
}

bool AmrAnalyzer::Analyze(ByteSource& source)
{
    fileLength_ = source.Size();
    if (fileLength_ < 0) return false;
    std::array<uint8_t, kMagicProbe> head{};
    const size_t got = source.ReadAt(0, head);
    const amr::DecodedHeader decoded = amr::DecodeStorageHeader(std::span<const uint8_t>(head.data(), got));
    fault_ = decoded.fault;
    if (!decoded.Valid()) return false;
    band_ = decoded.header.band;
    headerLength_ = decoded.header.headerLength;
    sampleRate_ = decoded.header.sampleRate;
    samplesPerFrame_ = decoded.header.samplesPerFrame;
    map_ = FrameMap::Walk(source, headerLength_, fileLength_ - headerLength_, AmrFrameLengths(band_));
    FindSpeechFrame(source);
    return true;
}

void AmrAnalyzer::FindSpeechFrame(ByteSource& source)
{
    SequentialBytes bytes(source, headerLength_, map_.End());
    int64_t at = 0;
    uint8_t toc = 0;
    while (bytes.ByteAt(at, toc)) {
        const amr::FrameType type = amr::DecodeToc(toc, band_);
        if (type.speech) {
            codecMode_ = type.type;
            frameSize_ = type.frameBytes;
            bitrate_ = amr::ModeKbps(band_, codecMode_);
            return;
        }
        at += type.frameBytes;
    }
}

}  // namespace vek
