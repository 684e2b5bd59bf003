// The WMA module's failure codes and how its members report a failure: an
// HRESULT plus error information naming the component and its interface.
#pragma once

#include <VekWma.h>

#include <new>
#include <string_view>

// The file is not an ASF file with an audio stream this module decodes, or
// its headers are damaged.
#define VEKWMA_E_FORMAT _HRESULT_TYPEDEF_(0x80040B01L)
// The file cannot be opened, read, created or written.
#define VEKWMA_E_ACCESS _HRESULT_TYPEDEF_(0x80040B02L)
// The codec refused the stream or the chosen profile.
#define VEKWMA_E_CODEC _HRESULT_TYPEDEF_(0x80040B03L)
// The call does not fit the component's state (no stream open, a read on a
// stream being written, ...).
#define VEKWMA_E_STATE _HRESULT_TYPEDEF_(0x80040B04L)

namespace vekwma {

// Which component raises: its ProgID and interface go into the error
// information.
enum class Raiser { File, Tags, Info };

// Installs error information (message, the raiser's ProgID and interface)
// and returns hr.
HRESULT Fail(Raiser raiser, HRESULT hr, std::string_view message);

// Runs body, turning an escaping exception into a failure; COM members never
// let one out.
template <class Body>
HRESULT Guard(Raiser raiser, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Fail(raiser, E_OUTOFMEMORY, "Out of memory.");
    } catch (...) {
        return Fail(raiser, E_UNEXPECTED, "Unexpected internal error.");
    }
}

}  // namespace vekwma
