// The calls the audio file object makes on the WMA file component, late-bound
// (see late_bound.h). Each returns the component's own HRESULT.
#pragma once

#include "interfaces/bstr.h"

#include <vekcom/oaidl.h>
#include <vekcom/object.h>

#include <cstdint>

namespace vek {

// SetWmaFormat(format): the output profile of the next CreateForWriting.
HRESULT WmaSetFormat(IUnknown* component, IDispatch* format);

// The FormatString of the component's GetOutputInfo object into text (null
// when the component gives none).
HRESULT WmaOutputFormatString(IUnknown* component, Bstr& text);

// SetParam(name, value): an additional parameter handed on.
HRESULT WmaSetParam(IUnknown* component, BSTR name, const VARIANT& value);

// SetRangeMode(mode): the owner's VariantTypeRangeMode (1 or 2).
HRESULT WmaSetRangeMode(IUnknown* component, int32_t mode);

// OpenForReading(path) and CreateForWriting(path).
HRESULT WmaOpenForReading(IUnknown* component, BSTR path);
HRESULT WmaCreateForWriting(IUnknown* component, BSTR path);

// CloseStream().
HRESULT WmaCloseStream(IUnknown* component);

// WriteBlock(array): a self-describing PCM array (borrowed for the call).
HRESULT WmaWriteBlock(IUnknown* component, SAFEARRAY* array);

// ReadBlock(size, out array): *array gets the component's array (the
// caller destroys it; null when the component gave none).
HRESULT WmaReadBlock(IUnknown* component, int32_t size, SAFEARRAY** array);

// SeekStream(position, origin, out current): position goes as given;
// *current receives the component's answer (the caller clears it).
HRESULT WmaSeekStream(IUnknown* component, const VARIANT& position, int32_t origin, VARIANT* current);

// The IAudioInfo-like object a component describes its stream with
// (GetOutputInfo of the file component, GetDescription of the tag
// component), read property by property by name. A property that cannot
// be read reads as 0 (empty text).
class WmaInfo {
public:
    // GetOutputInfo of the file component.
    HRESULT FromFileComponent(IUnknown* component);
    // An object a call returned in result (taken over).
    HRESULT Take(VARIANT& result);

    int32_t Long(const char16_t* name) const;
    double Double(const char16_t* name) const;
    // A VARIANT quantity changed to type (VT_I8 or VT_I4), as a 64-bit value.
    int64_t Changed(const char16_t* name, VARTYPE type) const;
    // A VARIANT quantity as the audio file object reads them: VT_I8 as 64
    // bits, any other as 32 bits.
    int64_t Quantity(const char16_t* name) const;
    HRESULT Text(const char16_t* name, Bstr& text) const;

private:
    HRESULT Get(const char16_t* name, VARIANT* value) const;
    vekcom::ComPtr<IUnknown> info_;
};

}  // namespace vek
