// The converter component's own failure codes, and how its members report a
// failure: an HRESULT plus error information naming the component.
#pragma once

#include <VekConverter.h>

#include <string>
#include <string_view>

// The selected or given format has no encoder or decoder here (DSP speech
// codec, Musepack and DTS output, unknown format tags, Convert for a family
// whose encoder cannot be made).
#define VEKCONV_E_UNSUPPORTEDFORMAT _HRESULT_TYPEDEF_(0x80040A01L)
// The codec-manager byte counts cannot be given for this format: its frames
// vary in size (MPEG, AAC, Vorbis, AMR ...) or the result does not fit 32
// bits. The caller falls back to its own estimate, as it would for the
// codec manager's "not possible".
#define VEKCONV_E_NOTPOSSIBLE _HRESULT_TYPEDEF_(0x80040A02L)
// A codec refused the stream (corrupt data it could not conceal, or a
// library failure while coding); the stream is dropped.
#define VEKCONV_E_CODEC _HRESULT_TYPEDEF_(0x80040A03L)

namespace vekconv {

// Text of a member's failure as the host reads it from the error
// information (ASCII or UTF-8 in, UTF-16 out).
std::u16string Widen(std::string_view text);

// Installs error information (description, the component's ProgID as
// source, IFormatConverter as interface) and returns hr.
HRESULT Fail(HRESULT hr, std::string_view message);

// The same for members of the output information object.
HRESULT FailInfo(HRESULT hr, std::string_view message);

// Runs body, turning an escaping exception into an HRESULT with error
// information; COM members never let one out.
template <class Body>
HRESULT Guard(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Fail(E_OUTOFMEMORY, "Out of memory.");
    } catch (...) {
        return Fail(E_UNEXPECTED, "Unexpected internal error.");
    }
}

}  // namespace vekconv
