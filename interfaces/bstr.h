// Owning wrapper for one BSTR, and the copy rule every string property
// follows: a new copy goes out, a copy is stored, a null string stays null.
#pragma once

#include <vekcom/oleauto.h>

#include <string_view>

namespace vek {

class Bstr {
public:
    Bstr() = default;
    // Takes ownership of text.
    explicit Bstr(BSTR text) : text_(text) {}
    Bstr(Bstr&& other) noexcept : text_(other.Detach()) {}
    Bstr& operator=(Bstr&& other) noexcept
    {
        if (this != &other) Reset(other.Detach());
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(text_); }

    BSTR Get() const { return text_; }
    bool IsNull() const { return text_ == nullptr; }
    UINT Length() const { return SysStringLen(text_); }
    std::u16string_view View() const { return text_ ? std::u16string_view(text_, Length()) : std::u16string_view(); }

    void Reset(BSTR text = nullptr)
    {
        if (text_ != text) SysFreeString(text_);
        text_ = text;
    }
    BSTR Detach()
    {
        BSTR text = text_;
        text_ = nullptr;
        return text;
    }

    // Replaces the held text with a copy of text (embedded NULs kept; null
    // stays null). E_OUTOFMEMORY leaves the held text unchanged.
    HRESULT Assign(BSTR text)
    {
        if (!text) {
            Reset();
            return S_OK;
        }
        return Assign(std::u16string_view(text, SysStringLen(text)));
    }
    // Replaces the held text with a new string holding text (never null).
    HRESULT Assign(std::u16string_view text)
    {
        BSTR copy = nullptr;
        HRESULT hr = Allocate(text, &copy);
        if (FAILED(hr)) return hr;
        Reset(copy);
        return S_OK;
    }
    // A new copy for an out argument (null when the held text is null).
    HRESULT CopyTo(BSTR* out) const
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!text_) return S_OK;
        return Allocate(View(), out);
    }

    // A new BSTR holding text (never null on success).
    static HRESULT Allocate(std::u16string_view text, BSTR* out)
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The byte-length prefix is 32 bits wide.
        if (text.size() > UINT(-1) / 4) return E_OUTOFMEMORY;
        *out = SysAllocStringLen(text.empty() ? u"" : text.data(), UINT(text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    BSTR text_ = nullptr;
};

}  // namespace vek
