// The one class of the test module: a counter behind a small interface. The
// tests and the module share this header, as a host and a component share
// a generated one.
#pragma once

#include "vekcom/object.h"
#include "vekcom/registry.h"

// {2212B14E-6772-4B3D-A8A7-FC400D8FEC79}
DEFINE_GUID(IID_ITestCounter, 0x2212B14E, 0x6772, 0x4B3D, 0xA8, 0xA7, 0xFC, 0x40, 0x0D, 0x8F, 0xEC, 0x79);
// {B5D0A9EB-4DA1-49FA-8CA2-285C38AA6790}
DEFINE_GUID(CLSID_TestCounter, 0xB5D0A9EB, 0x4DA1, 0x49FA, 0x8C, 0xA2, 0x28, 0x5C, 0x38, 0xAA, 0x67, 0x90);

struct ITestCounter : public IUnknown {
    // Adds one and returns the new count of this object.
    virtual HRESULT STDMETHODCALLTYPE Increment(LONG* value) = 0;
    // Fails with hr and error information (description = text, source = the
    // class's ProgID, GUID = IID_ITestCounter).
    virtual HRESULT STDMETHODCALLTYPE Fail(HRESULT hr, const OLECHAR* text) = 0;
};

VEKCOM_INTERFACE_ID(ITestCounter, IID_ITestCounter);

// Registration: the versioned ProgID carries the CLSID; the
// version-independent one only names the current version through CurVer.
inline constexpr char kTestCounterProgId[] = "VekTest.Counter.1";
inline constexpr char kTestCounterIndependentProgId[] = "VekTest.Counter";
