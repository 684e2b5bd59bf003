#include "fake_wma.h"

#include <vekcom/oleauto.h>

#include <string_view>

namespace audiotest {

namespace {

enum : DISPID { kSetWmaFormat = 1, kGetOutputInfo = 2, kSetParam = 3, kFormatString = 4 };

HRESULT IdOfName(std::u16string_view name, DISPID* id)
{
    if (name == u"SetWmaFormat")
        *id = kSetWmaFormat;
    else if (name == u"GetOutputInfo")
        *id = kGetOutputInfo;
    else if (name == u"SetParam")
        *id = kSetParam;
    else if (name == u"FormatString")
        *id = kFormatString;
    else {
        *id = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
}

HRESULT Exception(EXCEPINFO* excep, HRESULT hr, const std::u16string& text)
{
    if (excep) {
        *excep = EXCEPINFO{};
        excep->scode = hr;
        excep->bstrSource = SysAllocString(u"Fake.WmaFile");
        excep->bstrDescription = SysAllocStringLen(text.data(), UINT(text.size()));
    }
    return DISP_E_EXCEPTION;
}

// The component's output info object: only its FormatString is read.
class FakeInfo : public IDispatch {
public:
    explicit FakeInfo(std::u16string text) : text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IDispatch)) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (count != 1) return E_INVALIDARG;
        const HRESULT hr = IdOfName(names[0], ids);
        return hr == S_OK && *ids != kFormatString ? DISP_E_UNKNOWNNAME : hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override
    {
        if (id != kFormatString || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
        if (!result) return E_POINTER;
        VariantInit(result);
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocStringLen(text_.data(), UINT(text_.size()));
        return S_OK;
    }

private:
    ~FakeInfo() = default;
    std::u16string text_;
    ULONG refs_ = 1;
};

}  // namespace

vekcom::ComPtr<FakeWmaFile> FakeWmaFile::Create()
{
    vekcom::ComPtr<FakeWmaFile> fake;
    fake.Attach(new FakeWmaFile);
    return fake;
}

FakeWmaFile::~FakeWmaFile()
{
    for (Param& p : params)
        VariantClear(&p.value);
}

HRESULT FakeWmaFile::QueryInterface(REFIID riid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IDispatch)) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

ULONG FakeWmaFile::Release()
{
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT FakeWmaFile::GetTypeInfoCount(UINT* count)
{
    *count = 0;
    return S_OK;
}

HRESULT FakeWmaFile::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT FakeWmaFile::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (count != 1) return E_INVALIDARG;
    const HRESULT hr = IdOfName(names[0], ids);
    return hr == S_OK && *ids == kFormatString ? DISP_E_UNKNOWNNAME : hr;
}

HRESULT FakeWmaFile::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* args, VARIANT* result, EXCEPINFO* excep,
                            UINT*)
{
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    switch (id) {
    case kSetWmaFormat: {
        if (args->cArgs != 1 || args->rgvarg[0].vt != VT_DISPATCH) return DISP_E_BADPARAMCOUNT;
        ++setFormatCalls;
        format = vekcom::ComPtr<IDispatch>(args->rgvarg[0].pdispVal);
        return failure == S_OK ? S_OK : Exception(excep, failure, failureText);
    }
    case kGetOutputInfo: {
        if (args->cArgs != 0 || !result) return DISP_E_BADPARAMCOUNT;
        VariantInit(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = new FakeInfo(formatString);
        return S_OK;
    }
    case kSetParam: {
        if (args->cArgs != 2 || args->rgvarg[1].vt != VT_BSTR) return DISP_E_BADPARAMCOUNT;
        const BSTR name = args->rgvarg[1].bstrVal;
        Param p{std::u16string(name, SysStringLen(name)), {}};
        VariantInit(&p.value);
        VariantCopy(&p.value, &args->rgvarg[0]);
        params.push_back(p);
        return failure == S_OK ? S_OK : Exception(excep, failure, failureText);
    }
    default: return DISP_E_MEMBERNOTFOUND;
    }
}

}  // namespace audiotest
