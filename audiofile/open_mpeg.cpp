// Opening MPEG audio (layers I to III, MPEG-1, MPEG-2 and MPEG 2.5), bare or
// in a RIFF WAVE wrapper: the analyser finds the first frame and measures
// the stream, the format record is built from its findings, and the plain
// file serves the stream from the first frame on (from the information frame
// when that lies just before it, so that the decoder removes the encoder's
// delay and padding).
#include "analysers/mpeganalyzer.h"
#include "audiofile/rorizizud3.h"
#include "description/stream_description.h"

#include <algorithm>

namespace vek {

namespace {

std::optional<MpegFacts> AnalyseMpeg(const std::string& path, int mode)
{
    MpegAnalyzer analyzer;
    if (!analyzer.Analyze(path, mode)) return std::nullopt;
    return MpegFactsOf(analyzer);
}

// The encoder of the source's own layer with its rate, bitrate and
// channels. A stream the encoders cannot produce (layer I, or a rate or
// bitrate they refuse) still opens: reading needs no encoder, so the output
// choice then stays as it was, as it does for a container format without an
// encoder.
HRESULT SelectMpegOutput(IFormatConverter* converter, const MpegFacts& a)
{
    if (!converter) return E_POINTER;
    const LONG channels = std::min(a.channelCode, 2);
    return TolerateNoEncoder(a.layer == 3 ? converter->SetFormatMP3(a.sampleRate, a.minimumBitrate, channels)
                                          : converter->SetFormatMP2(a.sampleRate, a.minimumBitrate, channels));
}

}  // namespace

HRESULT RorizIzud3::OpenMpeg(const std::string& path)
{
    const std::optional<MpegFacts> facts = AnalyseMpeg(path, mpegAnalysisMode_);
    if (!facts || facts->dataOffset < 0 || facts->firstFrameOffset > INT32_MAX) return Raise(errors::FileFormat);
    StreamInfo& info = *stream_;
    const FamilyCode family = DescribeMpegStream(*facts, sourceFormat_, info);
    HRESULT hr = SelectMpegOutput(writeConverter_.Get(), *facts);
    if (FAILED(hr)) return hr;
    hr = OpenStreamFile(path, errors::FileAccess);
    if (FAILED(hr)) return hr;
    binaryFile_.SetDataOffset(int32_t(facts->dataOffset));
    binaryFile_.Seek(0, seekorigin::DataStart);
    // The family stands even when the encoder refused the stream: a create
    // in the source's format then fails with a format error instead of
    // writing another format under an MPEG name.
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    return S_OK;
}

}  // namespace vek
