// The write converter's choice of an opened source's own format, so that a
// following create writes in it.
#pragma once

#include "audiofile/converter.h"
#include "description/stream_description.h"

namespace vek {

HRESULT SelectTelephonyOutput(IFormatConverter* converter, FileKind kind, const HeaderlessSettings& settings);
HRESULT SelectRawOutput(IFormatConverter* converter, const HeaderlessSettings& settings);
HRESULT SelectDtsOutput(IFormatConverter* converter);
HRESULT SelectOggOutput(IFormatConverter* converter, const VorbisInfo& vorbis);
HRESULT SelectAmrOutput(IFormatConverter* converter, const AmrFacts& amr);

}  // namespace vek
