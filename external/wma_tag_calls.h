// The calls the tag object makes on the WMA tag component, late-bound (see
// late_bound.h). Each returns the component's own HRESULT.
#pragma once

#include "external/wma_calls.h"
#include "interfaces/bstr.h"

#include <cstdint>

namespace vek {

// LoadFile(path) and SaveFile(path).
HRESULT WmaTagsLoadFile(IUnknown* component, BSTR path);
HRESULT WmaTagsSaveFile(IUnknown* component, BSTR path);

// GetDescription: the IAudioInfo object of the loaded file.
HRESULT WmaTagsDescription(IUnknown* component, WmaInfo& info);

// A tag field's get and put by its property name (Album, Artist, ...; Year
// and Track are long, the others BSTR).
HRESULT WmaTagsGetText(IUnknown* component, const char16_t* field, Bstr& text);
HRESULT WmaTagsPutText(IUnknown* component, const char16_t* field, BSTR text);
HRESULT WmaTagsGetLong(IUnknown* component, const char16_t* field, int32_t* value);
HRESULT WmaTagsPutLong(IUnknown* component, const char16_t* field, int32_t value);

// The marker operations.
HRESULT WmaTagsAddMarkerAt(IUnknown* component, BSTR label, int32_t milliseconds);
HRESULT WmaTagsRemoveCurrentMarker(IUnknown* component);
HRESULT WmaTagsMarkerCount(IUnknown* component, int32_t* count);
HRESULT WmaTagsSelectMarker(IUnknown* component, int32_t number);
HRESULT WmaTagsMarkerLabel(IUnknown* component, Bstr& label);
HRESULT WmaTagsMarkerTime(IUnknown* component, int32_t* milliseconds);

// SetRangeMode(mode).
HRESULT WmaTagsSetRangeMode(IUnknown* component, int32_t mode);

}  // namespace vek
