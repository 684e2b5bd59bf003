// A stand-in for the WMA file component, which this platform does not
// ship: a late-bound object with the members the audio file object calls on
// it (SetWmaFormat, GetOutputInfo, SetParam), recording what it is given.
#pragma once

#include <vekcom/object.h>

#include <string>
#include <vector>

namespace audiotest {

class FakeWmaFile : public IDispatch {
public:
    struct Param {
        std::u16string name;
        VARIANT value;  // a copy
    };

    // A new fake holding one reference for the caller.
    static vekcom::ComPtr<FakeWmaFile> Create();

    // What the fake was given.
    std::vector<Param> params;
    vekcom::ComPtr<IDispatch> format;  // the last SetWmaFormat argument
    int setFormatCalls = 0;
    // What it answers: SetWmaFormat and SetParam fail with this (as an
    // exception of Invoke, with failureText as its description) unless it
    // is S_OK; GetOutputInfo's object reports formatString.
    HRESULT failure = S_OK;
    std::u16string failureText = u"the profile is not available";
    std::u16string formatString = u"WMA: 64 kbps, 44 kHz, stereo";

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override;
    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* argErr) override;

private:
    FakeWmaFile() = default;
    ~FakeWmaFile();
    ULONG refs_ = 1;
};

}  // namespace audiotest
