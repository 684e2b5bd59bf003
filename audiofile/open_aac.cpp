// Opening AAC elementary streams in ADTS framing: the analyser finds the
// first frame and counts the frames, the format record carries the first
// header as the template the decoder needs, and the plain file serves the
// stream from the first frame on, its seeks landing on frame starts.
#include "analysers/aacanalyzer.h"
#include "audiofile/rorizizud3.h"
#include "description/stream_description.h"

namespace vek {

HRESULT RorizIzud3::OpenAac(const std::string& path)
{
    AacAnalyzer analyzer;
    if (!analyzer.Analyze(path)) return Raise(errors::FileFormat);
    // No converter call: the encoder's settings come from a settings object.
    outputFamily_ = DescribeAacStream(analyzer, sourceFormat_, *stream_);
    outputFormat_ = sourceFormat_;
    const HRESULT hr = OpenStreamFile(path, errors::FileAccess);
    if (FAILED(hr)) return hr;
    binaryFile_.SetDataOffset(int32_t(analyzer.FirstFrameOffset()));
    binaryFile_.Seek(0, seekorigin::DataStart);
    adtsAccess_.UseStream(analyzer.FirstHeader());
    return S_OK;
}

}  // namespace vek
