// Opening Musepack files: the analyser finds the stream header (after any
// ID3v2 tag), the plain file serves the stream from it.
#include "audiofile/rorizizud3.h"

#include <climits>

namespace vek {

HRESULT RorizIzud3::OpenMusepack(const std::string& path)
{
    MpcAnalyzer analyzer;
    // The plain file's data offset is 32-bit.
    if (!analyzer.Analyze(path) || analyzer.HeaderOffset() > INT32_MAX) return Raise(errors::FileFormat);
    const MpcFacts facts = MpcFactsOf(analyzer);
    const FamilyCode family = DescribeMusepackStream(facts, sourceFormat_, *stream_);
    HRESULT hr = SelectMusepackOutput(writeConverter_.Get(), facts);
    if (FAILED(hr)) return hr;
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    hr = OpenStreamFile(path, errors::FileAccess);
    if (FAILED(hr)) return hr;
    binaryFile_.SetDataOffset(int32_t(facts.dataOffset));
    binaryFile_.Seek(0, seekorigin::DataStart);
    binaryFile_.SetAlignmentUnit(2048);
    musepackAccess_.UseStream(stream_->Samples);
    return S_OK;
}

}  // namespace vek
