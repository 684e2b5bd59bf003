// Error information: the error object and the calling thread's slot.
//
// The object lives in this library, never in a component module, so the
// thread slot can release it at thread exit even after the module that
// raised the error has been unloaded.
#include "com_text.h"
#include "vekcom/object.h"

#include <optional>
#include <string>

namespace {

using vekcom::ComPtr;
using vekcom::comrt::Utf16Length;

// One piece of text of the error; unset text reads back as a null BSTR.
class ErrorText {
public:
    void Set(const OLECHAR* text)
    {
        if (text)
            text_.emplace(text, Utf16Length(text));
        else
            text_.reset();
    }
    HRESULT CopyTo(BSTR* out) const
    {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (!text_) return S_OK;
        if (text_->size() > 0x7FFFFFFFu / sizeof(OLECHAR)) return E_OUTOFMEMORY;
        *out = SysAllocStringLen(text_->data(), UINT(text_->size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::optional<std::u16string> text_;
};

class ErrorObject : public vekcom::ComObject<ErrorObject, IErrorInfo, ICreateErrorInfo> {
public:
    // IErrorInfo
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override
    {
        if (!guid) return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return source_.CopyTo(out); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return description_.CopyTo(out); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return helpFile_.CopyTo(out); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) override
    {
        if (!out) return E_INVALIDARG;
        *out = helpContext_;
        return S_OK;
    }

    // ICreateErrorInfo
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override
    {
        guid_ = guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Store(source_, text); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return Store(description_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Store(helpFile_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override
    {
        helpContext_ = context;
        return S_OK;
    }

private:
    static HRESULT Store(ErrorText& slot, const OLECHAR* text)
    {
        try {
            slot.Set(text);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    GUID guid_ = GUID_NULL;
    ErrorText source_;
    ErrorText description_;
    ErrorText helpFile_;
    DWORD helpContext_ = 0;
};

// The calling thread's error object; released when the thread ends.
thread_local ComPtr<IErrorInfo> threadError;

}  // namespace

HRESULT STDAPICALLTYPE CreateErrorInfo(ICreateErrorInfo** pperrinfo)
{
    if (!pperrinfo) return E_INVALIDARG;
    *pperrinfo = nullptr;
    ComPtr<ErrorObject> object;
    HRESULT hr = vekcom::CreateObject(object);
    if (FAILED(hr)) return hr;
    *pperrinfo = static_cast<ICreateErrorInfo*>(object.Detach());
    return S_OK;
}

HRESULT STDAPICALLTYPE SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo)
{
    if (dwReserved != 0) return E_INVALIDARG;
    // The old object goes only after the new one is in place, so that its
    // release cannot observe a half-changed slot.
    ComPtr<IErrorInfo> previous = std::move(threadError);
    threadError = ComPtr<IErrorInfo>(perrinfo);
    previous.Reset();
    return S_OK;
}

HRESULT STDAPICALLTYPE GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo)
{
    if (!pperrinfo) return E_INVALIDARG;
    *pperrinfo = nullptr;
    if (dwReserved != 0) return E_INVALIDARG;
    *pperrinfo = threadError.Detach();
    return *pperrinfo ? S_OK : S_FALSE;
}

namespace vekcom {

HRESULT RaiseError(HRESULT hr, const OLECHAR* description, const OLECHAR* source, REFIID iid)
{
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Put()))) return hr;
    create->SetGUID(iid);
    if (FAILED(create->SetSource(const_cast<LPOLESTR>(source))) ||
        FAILED(create->SetDescription(const_cast<LPOLESTR>(description))))
        return hr;
    ComPtr<IErrorInfo> info;
    if (FAILED(create.As(info))) return hr;
    SetErrorInfo(0, info.Get());
    return hr;
}

}  // namespace vekcom
