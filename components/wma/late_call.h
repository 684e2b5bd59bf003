// Reading properties of objects a host hands in (the format-settings
// objects) late-bound, by name, so that this module needs no other module's
// interface descriptions.
#pragma once

#include <vekcom/object.h>

#include <cstdint>

namespace vekwma {

// The property (or argument-less method) name of object into *result.
HRESULT GetByName(IDispatch* object, const char16_t* name, WORD flags, VARIANT* result);

// A method that hands out an object, as its result or through an [out]
// argument; *out receives a reference (the caller releases it).
HRESULT GetObjectByName(IDispatch* object, const char16_t* name, IDispatch** out);

// A property read as a 32-bit integer.
HRESULT GetLongByName(IDispatch* object, const char16_t* name, int32_t* value);

}  // namespace vekwma
