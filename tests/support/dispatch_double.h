// A test double for components the module calls late-bound: an IDispatch
// object whose members are handlers found by name, recording every call
// with copies of its arguments. A member with an [out] value answers it as
// Invoke's result or, when the double is told to, only through a reference
// argument passed last (the two forms a dual interface's [out] parameter
// takes). Failures are raised as Invoke exceptions, as a component built
// on a type library raises them.
#pragma once

#include <vekcom/object.h>
#include <vekcom/oleauto.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vektest {

class DispatchDouble : public IDispatch {
public:
    struct Call {
        std::u16string name;
        WORD flags = 0;
        std::vector<VARIANT> args;  // copies, in the member's parameter order
    };
    // in: the member's [in] arguments in parameter order; out: where a
    // member with an [out] value puts it.
    using Handler = std::function<HRESULT(const std::vector<VARIANT>& in, VARIANT* out)>;

    // A method with inCount [in] arguments and, unless outType is VT_EMPTY,
    // an [out] value of that type.
    void OnMethod(const std::u16string& name, UINT inCount, VARTYPE outType, Handler handler)
    {
        members_[name].method = Member::Entry{inCount, outType, std::move(handler)};
    }
    void OnGet(const std::u16string& name, Handler handler)
    {
        members_[name].get = Member::Entry{0, VT_VARIANT, std::move(handler)};
    }
    void OnPut(const std::u16string& name, Handler handler)
    {
        members_[name].put = Member::Entry{1, VT_EMPTY, std::move(handler)};
    }
    // The member fails with hr (raised as an exception when it is a
    // failure, returned as it is otherwise) instead of running.
    void Answer(const std::u16string& name, HRESULT hr) { answers_[name] = hr; }
    // The description of the failures Answer raises.
    static constexpr const char16_t* kFailureText = u"the double was told to fail";
    // [out] values only through a reference argument.
    bool outByReference = false;

    std::vector<Call> calls;
    // The names of the calls in order, optionally only those in `only`.
    std::vector<std::u16string> Names() const
    {
        std::vector<std::u16string> names;
        for (const Call& c : calls)
            names.push_back(c.name);
        return names;
    }
    const Call* Last(const std::u16string& name) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
    int Count(const std::u16string& name) const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.name == name;
        return n;
    }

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
        DISPID id = 1;
        for (const auto& [name, member] : members_) {
            if (name == names[0]) {
                *ids = id;
                return S_OK;
            }
            ++id;
        }
        *ids = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT*) override
    {
        if (id < 1 || size_t(id) > members_.size()) return DISP_E_MEMBERNOTFOUND;
        auto it = std::next(members_.begin(), id - 1);
        const Member& member = it->second;
        const Member::Entry* entry = nullptr;
        if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && member.put)
            entry = &*member.put;
        else if ((flags & DISPATCH_METHOD) && member.method)
            entry = &*member.method;
        else if ((flags & DISPATCH_PROPERTYGET) && member.get)
            entry = &*member.get;
        if (!entry) return DISP_E_MEMBERNOTFOUND;
        // A put names its value DISPID_PROPERTYPUT, as type-library dispatch requires.
        const bool isPut = member.put && entry == &*member.put;
        if (isPut && (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
            return DISP_E_PARAMNOTOPTIONAL;
        const bool hasOut = entry->outType != VT_EMPTY;
        const bool isGet = member.get && entry == &*member.get;
        const bool outAsArg = hasOut && outByReference && !isGet;
        const UINT expected = entry->inCount + (outAsArg ? 1 : 0);
        if (params->cArgs != expected) return DISP_E_BADPARAMCOUNT;
        Call call{it->first, flags, {}};
        std::vector<VARIANT> in;
        for (UINT i = 0; i < entry->inCount; ++i) {
            const VARIANT& given = params->rgvarg[params->cArgs - 1 - i];
            VARIANT copy;
            VariantInit(&copy);
            VariantCopy(&copy, &given);
            in.push_back(copy);
            VARIANT kept;
            VariantInit(&kept);
            VariantCopy(&kept, &given);
            call.args.push_back(kept);
        }
        calls.push_back(std::move(call));
        HRESULT hr = S_OK;
        VARIANT out;
        VariantInit(&out);
        if (auto answer = answers_.find(it->first); answer != answers_.end()) {
            hr = answer->second;
        } else {
            hr = entry->handler(in, &out);
        }
        for (VARIANT& v : in)
            VariantClear(&v);
        if (FAILED(hr)) {
            VariantClear(&out);
            if (excep) {
                *excep = EXCEPINFO{};
                excep->scode = hr;
                excep->bstrSource = SysAllocString(u"Test.Double");
                excep->bstrDescription = SysAllocString(kFailureText);
            }
            return DISP_E_EXCEPTION;
        }
        if (!hasOut) {
            VariantClear(&out);
            return hr;
        }
        if (outAsArg)
            Deliver(out, params->rgvarg[0]);
        else if (result)
            *result = out;
        else
            VariantClear(&out);
        return hr;
    }

protected:
    virtual ~DispatchDouble()
    {
        for (Call& c : calls)
            for (VARIANT& v : c.args)
                VariantClear(&v);
    }

private:
    struct Member {
        struct Entry {
            UINT inCount = 0;
            VARTYPE outType = VT_EMPTY;
            Handler handler;
        };
        std::optional<Entry> method, get, put;
    };

    // The [out] value into the caller's reference argument (taken over).
    static void Deliver(VARIANT& out, VARIANT& ref)
    {
        switch (ref.vt & ~VT_BYREF) {
        case VT_VARIANT: *ref.pvarVal = out; return;
        case VT_DISPATCH: *ref.ppdispVal = out.vt == VT_DISPATCH ? out.pdispVal : nullptr; return;
        case VT_BSTR: *ref.pbstrVal = out.vt == VT_BSTR ? out.bstrVal : nullptr; return;
        case VT_I4: *ref.plVal = out.lVal; return;
        default:
            if (ref.vt & VT_ARRAY) {
                *ref.pparray = (out.vt & VT_ARRAY) ? out.parray : nullptr;
                return;
            }
            VariantClear(&out);
        }
    }

    std::map<std::u16string, Member> members_;
    std::map<std::u16string, HRESULT> answers_;
    ULONG refs_ = 1;
};

// A new double of type T (derived from DispatchDouble), one reference held.
template <class T, class... Args>
vekcom::ComPtr<T> NewDouble(Args&&... args)
{
    vekcom::ComPtr<T> d;
    d.Attach(new T(std::forward<Args>(args)...));
    return d;
}

// VARIANT makers for handlers.
inline VARIANT LongVariant(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}
inline VARIANT Int64Variant(int64_t value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I8;
    v.llVal = value;
    return v;
}
inline VARIANT DoubleVariant(double value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}
inline VARIANT TextVariant(const std::u16string& text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
    return v;
}

// An object with read-only properties of the given values (taken over),
// as the components' IAudioInfo objects are read.
class PropertyBag : public DispatchDouble {
public:
    explicit PropertyBag(std::vector<std::pair<std::u16string, VARIANT>> values)
    {
        for (auto& [name, value] : values) {
            auto held = std::make_shared<VARIANT>(value);
            OnGet(name, [held](const std::vector<VARIANT>&, VARIANT* out) { return VariantCopy(out, held.get()); });
            kept_.push_back(held);
        }
    }

protected:
    ~PropertyBag() override
    {
        for (auto& v : kept_)
            VariantClear(v.get());
    }

private:
    std::vector<std::shared_ptr<VARIANT>> kept_;
};

}  // namespace vektest
