// Opening AC-3 elementary streams: the analyser walks the frames, the plain
// file serves the whole file to the converter, whose parser finds the frames.
#include "audiofile/rorizizud3.h"

namespace vek {

HRESULT RorizIzud3::OpenAc3(const std::string& path)
{
    Ac3Facts facts;
    {
        Ac3Analyzer analyzer;
        if (!analyzer.Analyze(path)) return Raise(errors::FileFormat);
        facts = Ac3FactsOf(analyzer);
    }
    // Without a frame nothing can be described or decoded (and the
    // compression ratio would divide by a bitrate of 0).
    if (facts.frames == 0 || facts.minimumBitrate == 0) return Raise(errors::FileFormat);
    const FamilyCode family = DescribeAc3Stream(facts, sourceFormat_, *stream_);
    HRESULT hr = SelectAc3Output(writeConverter_.Get(), facts);
    if (FAILED(hr)) return hr;
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    hr = OpenStreamFile(path, errors::FileAccess);
    if (FAILED(hr)) return hr;
    binaryFile_.SetAlignmentUnit(stream_->BlockAlign);
    return S_OK;
}

}  // namespace vek
