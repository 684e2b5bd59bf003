// The calls the audio file object makes on the WMA file component, late-bound
// (see late_bound.h).
#pragma once

#include "interfaces/bstr.h"

#include <vekcom/oaidl.h>

namespace vek {

// SetWmaFormat(format): the output profile of the next CreateForWriting.
HRESULT WmaSetFormat(IUnknown* component, IDispatch* format);

// The FormatString of the component's GetOutputInfo object into text (null
// when the component gives none).
HRESULT WmaOutputFormatString(IUnknown* component, Bstr& text);

// SetParam(name, value): an additional parameter handed on.
HRESULT WmaSetParam(IUnknown* component, BSTR name, const VARIANT& value);

}  // namespace vek
