// C++ helpers for writing COM objects and modules: a smart interface pointer,
// one QueryInterface/AddRef/Release implementation that a class lists its
// interfaces in, IDispatch from the module's type library, class factories,
// and the per-module object and lock count behind DllCanUnloadNow.
#pragma once

#include "objbase.h"
#include "oleauto.h"

#include <atomic>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace vekcom {

// ---------------------------------------------------------------- interface ids
// Maps an interface type to its IID; specialised for every interface (the
// interface compiler emits the specialisations for generated interfaces).
template <class I>
struct InterfaceTraits;

#define VEKCOM_INTERFACE_ID(Interface, Iid)                                                                            \
    template <>                                                                                                        \
    struct vekcom::InterfaceTraits<Interface> {                                                                        \
        static const IID& iid() { return Iid; }                                                                        \
    }

template <class I>
inline const IID& IidOf()
{
    return InterfaceTraits<I>::iid();
}

}  // namespace vekcom

VEKCOM_INTERFACE_ID(IUnknown, IID_IUnknown);
VEKCOM_INTERFACE_ID(IClassFactory, IID_IClassFactory);
VEKCOM_INTERFACE_ID(IDispatch, IID_IDispatch);
VEKCOM_INTERFACE_ID(ITypeInfo, IID_ITypeInfo);
VEKCOM_INTERFACE_ID(ITypeLib, IID_ITypeLib);
VEKCOM_INTERFACE_ID(IErrorInfo, IID_IErrorInfo);
VEKCOM_INTERFACE_ID(ICreateErrorInfo, IID_ICreateErrorInfo);
VEKCOM_INTERFACE_ID(ISupportErrorInfo, IID_ISupportErrorInfo);
VEKCOM_INTERFACE_ID(IObjectWithSite, IID_IObjectWithSite);

namespace vekcom {

// ---------------------------------------------------------------- ComPtr
// Owns one reference. Attach/Detach move a reference in or out unchanged.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* p) : p_(p)
    {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : p_(o.p_)
    {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& o)
    {
        if (o.p_) o.p_->AddRef();
        Reset();
        p_ = o.p_;
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept
    {
        if (this != &o) {
            Reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ComPtr& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Address for an out argument; releases what is held first.
    T** Put()
    {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    void Reset()
    {
        if (p_) {
            T* p = p_;
            p_ = nullptr;
            p->Release();
        }
    }
    void Attach(T* p)
    {
        Reset();
        p_ = p;
    }
    T* Detach()
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    // A new reference for an out argument.
    HRESULT CopyTo(T** out) const
    {
        if (!out) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }
    template <class U>
    HRESULT As(ComPtr<U>& out) const
    {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(IidOf<U>(), out.PutVoid());
    }

private:
    T* p_ = nullptr;
};

// ---------------------------------------------------------------- module state
// Objects and class-factory locks alive in one module, and the module's type
// library (embedded in the module by the interface compiler).
class Module {
public:
    Module(const unsigned char* typeLibData, size_t typeLibSize) : tlbData_(typeLibData), tlbSize_(typeLibSize) {}
    ~Module()
    {
        if (typeLib_) typeLib_->Release();
    }
    void AddObject() { objects_.fetch_add(1); }
    void ReleaseObject() { objects_.fetch_sub(1); }
    void Lock() { locks_.fetch_add(1); }
    void Unlock() { locks_.fetch_sub(1); }
    long ObjectCount() const { return objects_.load(); }
    bool CanUnload() const { return objects_.load() == 0 && locks_.load() == 0; }
    // Type information of one interface of the embedded type library.
    HRESULT GetTypeInfo(REFIID iid, ITypeInfo** out);

private:
    std::atomic<long> objects_{0};
    std::atomic<long> locks_{0};
    const unsigned char* tlbData_;
    size_t tlbSize_;
    std::mutex mutex_;
    ITypeLib* typeLib_ = nullptr;
};

// Each module (and each program that implements objects) defines its own
// instance with VEKCOM_DEFINE_MODULE; modules are built with hidden
// visibility so that the definition stays private to the module.
Module& ThisModule();

#define VEKCOM_DEFINE_MODULE(typeLibData, typeLibSize)                                                                 \
    vekcom::Module& vekcom::ThisModule()                                                                               \
    {                                                                                                                  \
        static vekcom::Module module(typeLibData, typeLibSize);                                                        \
        return module;                                                                                                 \
    }

// Loads a type library from bytes in the interface compiler's format.
VEKCOM_API HRESULT LoadTypeLibFromMemory(const void* data, size_t size, ITypeLib** out);

inline HRESULT Module::GetTypeInfo(REFIID iid, ITypeInfo** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!typeLib_) {
        if (!tlbData_) return TYPE_E_ELEMENTNOTFOUND;
        HRESULT hr = LoadTypeLibFromMemory(tlbData_, tlbSize_, &typeLib_);
        if (FAILED(hr)) return hr;
    }
    return typeLib_->GetTypeInfoOfGuid(iid, out);
}

// ---------------------------------------------------------------- objects
// Helper bases that implement a standard interface; a class lists them among
// its interfaces like any interface.
class ObjectWithSite : public IObjectWithSite {
public:
    HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override
    {
        site_ = ComPtr<IUnknown>(site);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!site_) return E_FAIL;
        return site_->QueryInterface(riid, ppv);
    }

private:
    ComPtr<IUnknown> site_;
};

// Reports error information support for interface I only.
template <class I>
class SupportErrorInfo : public ISupportErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return IsEqualIID(riid, IidOf<I>()) ? S_OK : S_FALSE;
    }
};

}  // namespace vekcom

template <>
struct vekcom::InterfaceTraits<vekcom::ObjectWithSite> : vekcom::InterfaceTraits<IObjectWithSite> {};
template <class I>
struct vekcom::InterfaceTraits<vekcom::SupportErrorInfo<I>> : vekcom::InterfaceTraits<ISupportErrorInfo> {};

namespace vekcom {

namespace detail {
template <class First, class... Rest>
struct FirstOf {
    using type = First;
};
}  // namespace detail

// Implements IUnknown for every listed interface, and IDispatch (from the
// module's type library) when the first listed interface is dual. The class
// derives from ComObject<Itself, Interfaces...>; an optional
// `HRESULT FinalConstruct()` runs after construction (see CreateObject).
template <class Impl, class... Interfaces>
class ComObject : public Interfaces... {
    using Primary = typename detail::FirstOf<Interfaces...>::type;

public:
    ComObject() { ThisModule().AddObject(); }
    virtual ~ComObject() { ThisModule().ReleaseObject(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(static_cast<Primary*>(this));
        } else if constexpr (std::is_base_of_v<IDispatch, Primary>) {
            if (IsEqualIID(riid, IID_IDispatch)) *ppv = static_cast<IDispatch*>(static_cast<Primary*>(this));
        }
        if (!*ppv) ((FindInterface<Interfaces>(riid, ppv)) || ...);
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

    // IDispatch through the type information of the primary interface.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count)
    {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out)
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return ThisModule().GetTypeInfo(IidOf<Primary>(), out);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
    {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ComPtr<ITypeInfo> info;
        HRESULT hr = ThisModule().GetTypeInfo(IidOf<Primary>(), info.Put());
        if (FAILED(hr)) return hr;
        return DispGetIDsOfNames(info.Get(), names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* argErr)
    {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ComPtr<ITypeInfo> info;
        HRESULT hr = ThisModule().GetTypeInfo(IidOf<Primary>(), info.Put());
        if (FAILED(hr)) return hr;
        return info->Invoke(static_cast<Primary*>(this), member, flags, params, result, excep, argErr);
    }

private:
    template <class I>
    bool FindInterface(REFIID riid, void** ppv)
    {
        if (IsEqualIID(riid, IidOf<I>())) {
            *ppv = static_cast<I*>(this);
            return true;
        }
        return false;
    }

    std::atomic<ULONG> refs_{0};
};

// Creates an object with one reference held by the returned pointer; runs
// FinalConstruct when the class has one and fails with its result.
template <class T, class... Args>
HRESULT CreateObject(ComPtr<T>& out, Args&&... args)
{
    T* p = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!p) return E_OUTOFMEMORY;
    ComPtr<T> holder(p);
    if constexpr (requires(T & t) { t.FinalConstruct(); }) {
        HRESULT hr = p->FinalConstruct();
        if (FAILED(hr)) return hr;
    }
    out = std::move(holder);
    return S_OK;
}

// Creates an object and asks it for riid.
template <class T, class... Args>
HRESULT CreateObject(REFIID riid, void** ppv, Args&&... args)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<T> obj;
    HRESULT hr = CreateObject(obj, std::forward<Args>(args)...);
    if (FAILED(hr)) return hr;
    return obj->QueryInterface(riid, ppv);
}

// Class factory of one class; counts as a lock while LockServer holds it.
template <class T>
class ClassFactory : public ComObject<ClassFactory<T>, IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return CreateObject<T>(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            ThisModule().Lock();
        else
            ThisModule().Unlock();
        return S_OK;
    }
};

// Error information for the calling thread; returns hr unchanged (also when
// the information cannot be built).
VEKCOM_API HRESULT RaiseError(HRESULT hr, const OLECHAR* description, const OLECHAR* source, REFIID iid);

}  // namespace vekcom
