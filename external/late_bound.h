// Calls to external components whose dual interfaces no header of this
// module describes: members are reached late-bound, by name through
// IDispatch. The audio file object drives the WMA file component this way
// and the tag object the WMA tag component.
#pragma once

#include <vekcom/oaidl.h>

#include <span>

namespace vek {

// Invokes the member `name` of object (found by GetIDsOfNames) with flags
// (DISPATCH_METHOD, DISPATCH_PROPERTYGET, ...) and the arguments in Invoke's
// order, last argument first; result may be null. A member that fails with
// an exception comes back as its own HRESULT (its scode), with its error
// information installed again for the calling thread, as a call through the
// interface's table would leave it. E_POINTER for a null object,
// E_NOINTERFACE when it has no IDispatch.
HRESULT CallByName(IUnknown* object, const char16_t* name, WORD flags, std::span<VARIANT> reversedArgs,
                   VARIANT* result);

// Puts the property `name` of object to value, passed as the named
// DISPID_PROPERTYPUT argument a property put takes.
HRESULT PutByName(IUnknown* object, const char16_t* name, const VARIANT& value);

// As CallByName for a member whose last parameter is an [out] value of type
// outType (VT_VARIANT, VT_DISPATCH, VT_ARRAY | VT_UI1, VT_BSTR, VT_I4): the
// member may return it as its result ([out, retval]) or through a reference
// argument appended last; either way *out receives it (the caller clears it).
HRESULT CallWithOut(IUnknown* object, const char16_t* name, std::span<VARIANT> reversedArgs, VARTYPE outType,
                    VARIANT* out);

}  // namespace vek
