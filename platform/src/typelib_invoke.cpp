// Standard dispatch: ITypeInfo::Invoke over the type library model, the
// invoker registry that reaches the members, DispInvoke and
// DispGetIDsOfNames.
#include "typelib_internal.h"

#include "vekcom/object.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

namespace vekcom::typelib {

// ---------------------------------------------------------------- invokers
namespace {

// One entry per registration: several modules may register the same IID,
// and the interface stays reachable until the last of them unregisters.
struct InvokerRegistry {
    std::mutex mutex;
    std::vector<std::pair<IID, Invoker>> entries;
};

InvokerRegistry& Invokers()
{
    // Never destroyed: modules may unregister from their own destructors
    // while the process exits.
    static auto* registry = new InvokerRegistry;
    return *registry;
}

}  // namespace

void RegisterInvoker(REFIID iid, Invoker invoker)
{
    if (!invoker) return;
    InvokerRegistry& r = Invokers();
    std::lock_guard<std::mutex> lock(r.mutex);
    try {
        r.entries.emplace_back(iid, invoker);
    } catch (const std::bad_alloc&) {
        // Left unregistered: calls report the member as not found.
    }
}

void UnregisterInvoker(REFIID iid, Invoker invoker)
{
    InvokerRegistry& r = Invokers();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
        if (it->second == invoker && IsEqualIID(it->first, iid)) {
            r.entries.erase(std::next(it).base());
            return;
        }
    }
}

Invoker FindInvoker(REFIID iid)
{
    InvokerRegistry& r = Invokers();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
        if (IsEqualIID(it->first, iid)) return it->second;
    return nullptr;
}

// ---------------------------------------------------------------- dispatch
namespace {

bool IsPut(INVOKEKIND k) { return k == INVOKE_PROPERTYPUT || k == INVOKE_PROPERTYPUTREF; }

int FindKind(const Interface& itf, MEMBERID memid, INVOKEKIND kind)
{
    for (size_t i = 0; i < itf.functions.size(); ++i)
        if (itf.functions[i].dispid == memid && itf.functions[i].invkind == kind) return static_cast<int>(i);
    return -1;
}

// The member a call with these flags reaches, or -1.
int FindMember(const Interface& itf, MEMBERID memid, WORD flags)
{
    if (flags & DISPATCH_METHOD) {
        int i = FindKind(itf, memid, INVOKE_FUNC);
        if (i < 0 && (flags & DISPATCH_PROPERTYGET)) i = FindKind(itf, memid, INVOKE_PROPERTYGET);
        return i;
    }
    if (flags & DISPATCH_PROPERTYGET) return FindKind(itf, memid, INVOKE_PROPERTYGET);
    if (flags & DISPATCH_PROPERTYPUTREF) {
        const int i = FindKind(itf, memid, INVOKE_PROPERTYPUTREF);
        return i >= 0 ? i : FindKind(itf, memid, INVOKE_PROPERTYPUT);
    }
    if (flags & DISPATCH_PROPERTYPUT) return FindKind(itf, memid, INVOKE_PROPERTYPUT);
    return -1;
}

// Whether pointers to this interface are IDispatch pointers.
bool DerivesFromDispatch(const Library& lib, const Interface& itf)
{
    const Interface* current = &itf;
    for (size_t depth = 0; current && depth <= lib.interfaces.size(); ++depth) {
        if ((current->typeFlags & TYPEFLAG_FDUAL) || current->parent == "IDispatch") return true;
        const int parent = detail::FindInterfaceIndex(lib, current->parent);
        current = parent >= 0 ? &lib.interfaces[static_cast<size_t>(parent)] : nullptr;
    }
    return false;
}

// Follows VT_BYREF|VT_VARIANT to the variant that holds the value; null when
// a reference is null. Scripting hosts pass variables this way.
const VARIANT* Deref(const VARIANT* v)
{
    for (int depth = 0; v && v->vt == (VT_BYREF | VT_VARIANT) && depth < 8; ++depth)
        v = v->pvarVal;
    if (v && v->vt == (VT_BYREF | VT_VARIANT)) return nullptr;
    return v;
}

bool IsMissing(const VARIANT* v)
{
    const VARIANT* d = Deref(v);
    return d && d->vt == VT_ERROR && d->scode == DISP_E_PARAMNOTFOUND;
}

// Size in bytes of one element of a SAFEARRAY of this type.
ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// Failures of a coercion as Invoke reports them.
HRESULT CoercionFailure(HRESULT hr)
{
    if (hr == DISP_E_OVERFLOW || hr == E_OUTOFMEMORY) return hr;
    return DISP_E_TYPEMISMATCH;
}

// Copies a value (references dereferenced) and changes it to vt.
HRESULT ChangeType(const VARIANT* src, VARTYPE vt, VARIANT* dst)
{
    VARIANT plain;
    VariantInit(&plain);
    HRESULT hr = VariantCopyInd(&plain, src);
    if (SUCCEEDED(hr)) hr = VariantChangeType(dst, &plain, 0, vt);
    VariantClear(&plain);
    return hr;
}

// A parameter of the member as the call binds it.
struct Slot {
    VARIANT storage;            // the value an [out] or [retval] parameter receives
    VARIANT* target = nullptr;  // the caller's variable for an [out] parameter
    bool borrowed = false;      // the invoker's argument holds a caller's value
    bool out = false;           // written back to target after success
    bool inOut = false;         // target's old value is the member's input
};

// One call of Invoke: binds the arguments, calls the member and hands the
// results back. Everything it allocates is freed when it ends.
class Call {
public:
    Call(const Library& lib, const Interface& itf, size_t index, DISPPARAMS& params, UINT* argErr)
        : lib_(lib), itf_(itf), index_(index), f_(itf.functions[index]), params_(params), argErr_(argErr)
    {}
    ~Call()
    {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i].borrowed) VariantClear(&args_[i]);
            VariantClear(&slots_[i].storage);
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    HRESULT Bind();
    HRESULT Run(void* instance, VARIANT* result, EXCEPINFO* excepInfo);

private:
    HRESULT ArgError(HRESULT hr, int source)
    {
        if (argErr_ && source >= 0) *argErr_ = static_cast<UINT>(source);
        return hr;
    }
    HRESULT AssignSources(std::vector<int>& sources, size_t callerCount);
    HRESULT BindIn(size_t i, const VARIANT* src, int source);
    HRESULT BindMissing(size_t i);
    HRESULT BindOut(size_t i, VARIANT* src, int source);
    HRESULT PrepareStorage(size_t i, const TypeRef& pointee);
    HRESULT LoadInOut(size_t i, const VARIANT* target, const TypeRef& pointee);
    bool AcceptsTarget(const VARIANT* target, VARTYPE storageVt, bool interfaceOut) const;
    void WriteBack(Slot& slot);
    HRESULT QueryDeclared(IUnknown* given, const TypeRef& type, IUnknown** out) const;
    const GUID* InterfaceIid(const TypeRef& type) const;
    VARTYPE InterfaceVt(const TypeRef& type) const;

    const Library& lib_;
    const Interface& itf_;
    size_t index_;
    const Function& f_;
    DISPPARAMS& params_;
    UINT* argErr_;
    std::vector<VARIANTARG> args_;
    std::vector<Slot> slots_;
};

// The declared interface of `given` (a new reference); null stays null.
HRESULT Call::QueryDeclared(IUnknown* given, const TypeRef& type, IUnknown** out) const
{
    *out = nullptr;
    if (!given) return S_OK;
    const GUID* iid = InterfaceIid(type);
    void* wanted = nullptr;
    if (!iid || FAILED(given->QueryInterface(*iid, &wanted)) || !wanted) return DISP_E_TYPEMISMATCH;
    *out = static_cast<IUnknown*>(wanted);
    return S_OK;
}

const GUID* Call::InterfaceIid(const TypeRef& type) const
{
    if (type.vt == VT_UNKNOWN) return &IID_IUnknown;
    if (type.vt == VT_DISPATCH) return &IID_IDispatch;
    const int i = detail::FindInterfaceIndex(lib_, type.interfaceName);
    return i >= 0 ? &lib_.interfaces[static_cast<size_t>(i)].iid : nullptr;
}

// The VARIANT type a pointer to this interface travels as.
VARTYPE Call::InterfaceVt(const TypeRef& type) const
{
    if (type.vt == VT_DISPATCH) return VT_DISPATCH;
    if (type.vt == VT_USERDEFINED) {
        const int i = detail::FindInterfaceIndex(lib_, type.interfaceName);
        if (i >= 0 && DerivesFromDispatch(lib_, lib_.interfaces[static_cast<size_t>(i)])) return VT_DISPATCH;
    }
    return VT_UNKNOWN;
}

// Maps caller arguments to parameter positions: named ones (first in rgvarg)
// by their dispids, positional ones in reverse order after them.
HRESULT Call::AssignSources(std::vector<int>& sources, size_t callerCount)
{
    const bool put = IsPut(f_.invkind);
    const UINT named = params_.cNamedArgs;
    for (UINT i = 0; i < named; ++i) {
        const DISPID id = params_.rgdispidNamedArgs[i];
        size_t position = 0;
        if (id == DISPID_PROPERTYPUT) {
            if (!put || callerCount == 0) return ArgError(DISP_E_PARAMNOTFOUND, static_cast<int>(i));
            position = callerCount - 1;
        } else if (id < 0 || static_cast<size_t>(id) >= callerCount) {
            return ArgError(DISP_E_PARAMNOTFOUND, static_cast<int>(i));
        } else {
            position = static_cast<size_t>(id);
        }
        if (sources[position] >= 0) return ArgError(E_INVALIDARG, static_cast<int>(i));  // named twice
        sources[position] = static_cast<int>(i);
    }
    // The new value of a property must be named, so that it cannot be taken
    // for an index argument.
    if (put && (callerCount == 0 || sources[callerCount - 1] < 0)) return DISP_E_PARAMNOTOPTIONAL;
    const size_t positional = params_.cArgs - named;
    const size_t positionalRoom = put ? callerCount - 1 : callerCount;
    if (positional > positionalRoom) return DISP_E_BADPARAMCOUNT;
    for (size_t k = 0; k < positional; ++k) {
        const int source = static_cast<int>(params_.cArgs - 1 - k);
        if (sources[k] >= 0) return ArgError(E_INVALIDARG, source);  // also named
        sources[k] = source;
    }
    return S_OK;
}

HRESULT Call::Bind()
{
    if (params_.cArgs && !params_.rgvarg) return E_INVALIDARG;
    if (params_.cNamedArgs > params_.cArgs || (params_.cNamedArgs && !params_.rgdispidNamedArgs)) return E_INVALIDARG;
    const size_t count = f_.params.size();
    const bool hasRetval = count > 0 && (f_.params.back().flags & PARAMFLAG_FRETVAL);
    const size_t callerCount = count - (hasRetval ? 1 : 0);
    if (params_.cArgs > callerCount) return DISP_E_BADPARAMCOUNT;

    args_.resize(count);
    slots_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        VariantInit(&args_[i]);
        VariantInit(&slots_[i].storage);
    }
    std::vector<int> sources(callerCount, -1);
    HRESULT hr = AssignSources(sources, callerCount);
    if (FAILED(hr)) return hr;

    for (size_t i = 0; i < callerCount; ++i) {
        const int source = sources[i];
        VARIANT* src = source >= 0 ? &params_.rgvarg[source] : nullptr;
        const bool out = (f_.params[i].flags & PARAMFLAG_FOUT) != 0;
        if (!src || IsMissing(src))
            hr = out ? DISP_E_PARAMNOTOPTIONAL : BindMissing(i);
        else
            hr = out ? BindOut(i, src, source) : BindIn(i, src, source);
        if (FAILED(hr)) return hr;
    }
    if (hasRetval) {
        TypeRef pointee = f_.params.back().type;
        --pointee.pointers;
        hr = PrepareStorage(count - 1, pointee);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT Call::BindMissing(size_t i)
{
    const Param& p = f_.params[i];
    if (p.flags & PARAMFLAG_FHASDEFAULT) {
        VARIANT value;
        HRESULT hr = detail::DefaultToVariant(p, &value);
        if (FAILED(hr)) return hr;
        hr = BindIn(i, &value, -1);
        VariantClear(&value);
        return hr;
    }
    if ((p.flags & PARAMFLAG_FOPT) && p.type.vt == VT_VARIANT && p.type.pointers == 0) {
        args_[i].vt = VT_ERROR;
        args_[i].scode = DISP_E_PARAMNOTFOUND;
        return S_OK;
    }
    return DISP_E_PARAMNOTOPTIONAL;
}

HRESULT Call::BindIn(size_t i, const VARIANT* raw, int source)
{
    const TypeRef& type = f_.params[i].type;
    VARIANTARG& arg = args_[i];
    const VARIANT* src = Deref(raw);
    if (!src) return ArgError(DISP_E_TYPEMISMATCH, source);

    if (detail::ReferenceLevels(type) == 1) {
        // An [in] pointer: the caller's reference of exactly that type.
        VARTYPE vt = type.vt == VT_SAFEARRAY ? static_cast<VARTYPE>(VT_ARRAY | type.element) : type.vt;
        if (detail::IsInterfaceType(type.vt)) vt = InterfaceVt(type);
        if (src->vt != (VT_BYREF | vt) || !src->byref) return ArgError(DISP_E_TYPEMISMATCH, source);
        arg = *src;
        slots_[i].borrowed = true;
        return S_OK;
    }
    if (type.vt == VT_VARIANT) {
        HRESULT hr = VariantCopyInd(&arg, src);
        return FAILED(hr) ? ArgError(CoercionFailure(hr), source) : S_OK;
    }
    if (detail::IsInterfaceType(type.vt)) {
        IUnknown* given = nullptr;
        if (src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH)
            given = src->punkVal;
        else if ((src->vt == (VT_BYREF | VT_UNKNOWN) || src->vt == (VT_BYREF | VT_DISPATCH)) && src->ppunkVal)
            given = *src->ppunkVal;
        else
            return ArgError(DISP_E_TYPEMISMATCH, source);
        arg.vt = type.vt == VT_DISPATCH ? VT_DISPATCH : VT_UNKNOWN;
        arg.punkVal = nullptr;
        HRESULT hr = QueryDeclared(given, type, &arg.punkVal);
        return FAILED(hr) ? ArgError(hr, source) : S_OK;
    }
    if (type.vt == VT_SAFEARRAY) {
        // The caller keeps the array; the member only reads it.
        const VARTYPE vt = static_cast<VARTYPE>(VT_ARRAY | type.element);
        SAFEARRAY* array = nullptr;
        if (src->vt == vt)
            array = src->parray;
        else if (src->vt == (VT_BYREF | vt) && src->pparray)
            array = *src->pparray;
        else
            return ArgError(DISP_E_TYPEMISMATCH, source);
        // An array whose elements are smaller than its type says would be
        // read past its end.
        if (array && array->cbElements != ElementSize(type.element)) return ArgError(DISP_E_TYPEMISMATCH, source);
        arg.vt = vt;
        arg.parray = array;
        slots_[i].borrowed = true;
        return S_OK;
    }
    HRESULT hr = ChangeType(src, type.vt, &arg);
    return FAILED(hr) ? ArgError(CoercionFailure(hr), source) : S_OK;
}

// Sets up the storage an [out] or [retval] parameter writes into and points
// the invoker's argument at it.
HRESULT Call::PrepareStorage(size_t i, const TypeRef& pointee)
{
    VARIANT& storage = slots_[i].storage;
    VARIANTARG& arg = args_[i];
    VariantInit(&storage);
    if (pointee.vt == VT_VARIANT) {
        arg.vt = VT_BYREF | VT_VARIANT;
        arg.pvarVal = &storage;
        return S_OK;
    }
    if (detail::IsInterfaceType(pointee.vt)) {
        storage.vt = InterfaceVt(pointee);
        storage.punkVal = nullptr;
        arg.vt = VT_BYREF | (pointee.vt == VT_DISPATCH ? VT_DISPATCH : VT_UNKNOWN);
        arg.ppunkVal = &storage.punkVal;
        return S_OK;
    }
    storage.vt = pointee.vt == VT_SAFEARRAY ? static_cast<VARTYPE>(VT_ARRAY | pointee.element) : pointee.vt;
    storage.llVal = 0;
    arg.vt = static_cast<VARTYPE>(VT_BYREF | storage.vt);
    arg.byref = &storage.llVal;
    return S_OK;
}

bool Call::AcceptsTarget(const VARIANT* target, VARTYPE storageVt, bool interfaceOut) const
{
    if (target->vt == (VT_BYREF | VT_VARIANT)) return true;
    if (target->vt == (VT_BYREF | storageVt)) return true;
    // An interface out pointer may also land in an IUnknown* variable.
    return interfaceOut && target->vt == (VT_BYREF | VT_UNKNOWN);
}

// The current value of an [in, out] parameter, in the parameter's type,
// stored where the member finds it.
HRESULT Call::LoadInOut(size_t i, const VARIANT* target, const TypeRef& pointee)
{
    VARIANT& storage = slots_[i].storage;
    const VARTYPE storageVt = storage.vt;
    VARIANT current, value;
    VariantInit(&current);
    VariantInit(&value);
    HRESULT hr = VariantCopyInd(&current, target);
    if (FAILED(hr)) return hr;
    if (pointee.vt == VT_VARIANT) {
        std::swap(value, current);
    } else if (detail::IsInterfaceType(pointee.vt)) {
        IUnknown* wanted = nullptr;
        if (current.vt == VT_UNKNOWN || current.vt == VT_DISPATCH)
            hr = QueryDeclared(current.punkVal, pointee, &wanted);
        else
            hr = DISP_E_TYPEMISMATCH;
        value.vt = storageVt;
        value.punkVal = wanted;
    } else if (current.vt == storageVt) {
        if ((storageVt & VT_ARRAY) && current.parray && current.parray->cbElements != ElementSize(pointee.element))
            hr = DISP_E_TYPEMISMATCH;
        else
            std::swap(value, current);
    } else if (detail::IsScalarType(pointee.vt)) {
        hr = VariantChangeType(&value, &current, 0, storageVt);
    } else {
        hr = DISP_E_TYPEMISMATCH;
    }
    VariantClear(&current);
    if (FAILED(hr)) {
        VariantClear(&value);
        return hr;
    }
    storage = value;  // storage held nothing of its own yet
    return S_OK;
}

HRESULT Call::BindOut(size_t i, VARIANT* src, int source)
{
    const Param& p = f_.params[i];
    TypeRef pointee = p.type;
    --pointee.pointers;
    HRESULT hr = PrepareStorage(i, pointee);
    if (FAILED(hr)) return hr;
    Slot& slot = slots_[i];
    const VARTYPE storageVt = pointee.vt == VT_VARIANT ? static_cast<VARTYPE>(VT_VARIANT) : slot.storage.vt;
    if (!AcceptsTarget(src, storageVt, detail::IsInterfaceType(pointee.vt)))
        return ArgError(DISP_E_TYPEMISMATCH, source);
    if (!src->byref) return ArgError(E_POINTER, source);
    slot.out = true;
    slot.target = src;
    slot.inOut = (p.flags & PARAMFLAG_FIN) != 0;
    if (slot.inOut) {
        hr = LoadInOut(i, src, pointee);
        if (FAILED(hr)) return ArgError(CoercionFailure(hr), source);
    }
    return S_OK;
}

// Releases the value a typed variable holds (an [in, out] parameter's old
// value, replaced by the member's).
void ReleaseTyped(VARTYPE vt, void* where)
{
    VARIANT old;
    VariantInit(&old);
    if (vt & VT_ARRAY)
        old.parray = *static_cast<SAFEARRAY**>(where);
    else if (vt == VT_BSTR)
        old.bstrVal = *static_cast<BSTR*>(where);
    else if (vt == VT_UNKNOWN || vt == VT_DISPATCH)
        old.punkVal = *static_cast<IUnknown**>(where);
    else
        return;
    old.vt = vt;
    VariantClear(&old);
}

// Hands an [out] value to the caller's variable. A VARIANT variable is
// cleared first and takes the value with its own type; a typed variable of
// an [out] parameter is overwritten (it holds nothing the member owns), one
// of an [in, out] parameter releases its old value first.
void Call::WriteBack(Slot& slot)
{
    VARIANT& value = slot.storage;
    VARIANT* target = slot.target;
    if (target->vt == (VT_BYREF | VT_VARIANT)) {
        VariantClear(target->pvarVal);
        *target->pvarVal = value;
    } else {
        const VARTYPE vt = static_cast<VARTYPE>(target->vt & ~VT_BYREF);
        if (slot.inOut) ReleaseTyped(vt, target->byref);
        const size_t size = (vt & VT_ARRAY) ? sizeof(SAFEARRAY*) : ElementSize(vt);
        std::memcpy(target->byref, &value.llVal, size);
    }
    VariantInit(&value);
}

HRESULT Call::Run(void* instance, VARIANT* result, EXCEPINFO* excepInfo)
{
    const Invoker invoker = FindInvoker(itf_.iid);
    // Without an invoker the member cannot be reached from this process
    // (no module implementing the interface is loaded).
    if (!invoker) return DISP_E_MEMBERNOTFOUND;
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = invoker(instance, static_cast<unsigned>(index_), args_.empty() ? nullptr : args_.data());
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    if (FAILED(hr)) {
        if (!excepInfo) return hr;
        std::memset(excepInfo, 0, sizeof *excepInfo);
        excepInfo->scode = hr;
        IErrorInfo* info = nullptr;
        if (GetErrorInfo(0, &info) == S_OK && info) {
            info->GetSource(&excepInfo->bstrSource);
            info->GetDescription(&excepInfo->bstrDescription);
            info->GetHelpFile(&excepInfo->bstrHelpFile);
            info->GetHelpContext(&excepInfo->dwHelpContext);
            info->Release();
        }
        return DISP_E_EXCEPTION;
    }
    for (Slot& slot : slots_)
        if (slot.out) WriteBack(slot);
    const bool hasRetval = !f_.params.empty() && (f_.params.back().flags & PARAMFLAG_FRETVAL);
    // The result variant is the caller's (initialised) variable: whatever it
    // held is released, as a copy into it would.
    if (hasRetval) {
        VARIANT& value = slots_.back().storage;
        if (result) {
            VariantClear(result);
            *result = value;
            VariantInit(&value);
        }
    } else if (result && !IsPut(f_.invkind)) {
        VariantClear(result);
    }
    return hr;
}

}  // namespace

namespace detail {

HRESULT DefaultToVariant(const Param& param, VARIANT* out)
{
    if (!out) return E_POINTER;
    VariantInit(out);
    const DefaultValue& d = param.defaultValue;
    switch (d.vt) {
    case VT_I4:
        if (d.integer >= std::numeric_limits<LONG>::min() && d.integer <= std::numeric_limits<LONG>::max()) {
            out->vt = VT_I4;
            out->lVal = static_cast<LONG>(d.integer);
        } else {
            out->vt = VT_I8;
            out->llVal = d.integer;
        }
        break;
    case VT_R8:
        out->vt = VT_R8;
        out->dblVal = d.real;
        break;
    case VT_BSTR:
        out->bstrVal = SysAllocStringLen(d.text.data(), static_cast<UINT>(d.text.size()));
        if (!out->bstrVal) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        break;
    default: return E_INVALIDARG;
    }
    // Stored in the parameter's own type where that is a plain value, as
    // the default of a `float` parameter is a VT_R4.
    if (param.type.pointers == 0 && IsScalarType(param.type.vt) && param.type.vt != out->vt) {
        VARIANT changed;
        VariantInit(&changed);
        if (SUCCEEDED(VariantChangeType(&changed, out, 0, param.type.vt))) {
            VariantClear(out);
            *out = changed;
        }
    }
    return S_OK;
}

HRESULT Invoke(const Library& library, const Interface& itf, void* instance, MEMBERID memid, WORD flags,
               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
{
    if (!instance || !params) return E_INVALIDARG;
    const int index = FindMember(itf, memid, flags);
    if (index < 0) return DISP_E_MEMBERNOTFOUND;
    try {
        Call call(library, itf, static_cast<size_t>(index), *params, argErr);
        HRESULT hr = call.Bind();
        if (FAILED(hr)) return hr;
        return call.Run(instance, result, excepInfo);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace detail

}  // namespace vekcom::typelib

STDAPI DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid)
{
    if (!ptinfo) return E_INVALIDARG;
    return ptinfo->GetIDsOfNames(rgszNames, cNames, rgdispid);
}

STDAPI DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS* pparams,
                  VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr)
{
    if (!ptinfo) return E_INVALIDARG;
    return ptinfo->Invoke(_this, dispidMember, wFlags, pparams, pvarResult, pexcepinfo, puArgErr);
}
