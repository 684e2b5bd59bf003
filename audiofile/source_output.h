// The write converter's choice of an opened source's own format, so that a
// following create writes in it.
#pragma once

#include "audiofile/converter.h"
#include "description/stream_description.h"

namespace vek {

// A setter's answer for settings it builds no encoder for (E_INVALIDARG, or
// the converter's "unsupported format"): reading needs no encoder, so the
// open goes on with the output choice as it was and the refusal's error
// information is cleared; a create that asks for the source's own format
// fails later instead. Any other result comes back unchanged.
HRESULT TolerateNoEncoder(HRESULT hr);

HRESULT SelectTelephonyOutput(IFormatConverter* converter, FileKind kind, const HeaderlessSettings& settings);
HRESULT SelectRawOutput(IFormatConverter* converter, const HeaderlessSettings& settings);
HRESULT SelectDtsOutput(IFormatConverter* converter);
// The Vorbis encoder of the source's rate, channels and nominal bitrate; a
// stream libvorbis has no mode for (rates above 48000 Hz, bitrates below its
// table) still opens.
HRESULT SelectOggOutput(IFormatConverter* converter, const VorbisInfo& vorbis);
HRESULT SelectAmrOutput(IFormatConverter* converter, const AmrFacts& amr);
// The Musepack setter of the source's rate and quality; there is no Musepack
// encoder, so its refusal leaves the output choice as it was.
HRESULT SelectMusepackOutput(IFormatConverter* converter, const MpcFacts& mpc);

// The AC-3 setter, then the channel mask as the "Ac3ChannelsMask" parameter;
// a stream the encoder cannot write (a half-rate one) leaves the choice as it was.
HRESULT SelectAc3Output(IFormatConverter* converter, const Ac3Facts& ac3);

}  // namespace vek
