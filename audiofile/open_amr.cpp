// Opening AMR and AMR-WB storage files: the analyser measures the frames,
// the plain file serves them from the end of the magic line.
#include "audiofile/rorizizud3.h"

namespace vek {

HRESULT RorizIzud3::OpenAmr(const std::string& path)
{
    AmrAnalyzer analyzer;
    if (!analyzer.Analyze(path)) return Raise(errors::FileFormat);
    const AmrFacts facts = AmrFactsOf(analyzer);
    const FamilyCode family = DescribeAmrStream(facts, sourceFormat_, *stream_);
    HRESULT hr = SelectAmrOutput(writeConverter_.Get(), facts);
    if (FAILED(hr)) return hr;
    outputFamily_ = family;
    outputFormat_ = sourceFormat_;
    // A created AMR file gets the magic line of the band last opened or chosen.
    headerless_.amrKind = analyzer.Band() == amr::Band::Wide ? 2 : 1;
    hr = OpenStreamFile(path, errors::FileAccess);
    if (FAILED(hr)) return hr;
    binaryFile_.SetDataOffset(int32_t(analyzer.HeaderLength()));
    binaryFile_.Seek(0, seekorigin::DataStart);
    binaryFile_.SetAlignmentUnit(1);
    amrAccess_.UseFrames(analyzer.Map(), analyzer.SamplesPerFrame());
    return S_OK;
}

}  // namespace vek
