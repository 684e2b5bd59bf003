// ITypeLib and ITypeInfo over a type library model.
//
// A library's type infos live as long as the library: they are created with
// it, share its reference count (so a type info keeps its library alive, as
// GetContainingTypeLib requires, without a reference cycle) and the same type
// info pointer is handed out every time.
#include "typelib_internal.h"

#include "vekcom/object.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace vekcom::typelib {

namespace {

// HREFTYPEs name type infos by their index in the library; the parents that
// live outside the library (IUnknown, IDispatch) get values of their own,
// which GetRefTypeInfo does not resolve: this runtime carries no type
// information for the standard interfaces.
constexpr HREFTYPE kForeignParentRef = 0xFFFF0000;

// ---------------------------------------------------------------- allocations
// Blocks handed out by GetTypeAttr, GetFuncDesc and GetLibAttr, kept by the
// object until the matching Release call (or the object's end).
struct Allocation {
    virtual ~Allocation() = default;
};

struct TypeAttrBlock : Allocation {
    TYPEATTR attr{};
};

struct LibAttrBlock : Allocation {
    TLIBATTR attr{};
};

struct FuncDescBlock : Allocation {
    FUNCDESC desc{};
    std::vector<ELEMDESC> params;
    std::deque<TYPEDESC> types;  // deque: the TYPEDESC chains point into it
    std::deque<PARAMDESCEX> defaults;
    ~FuncDescBlock() override
    {
        for (PARAMDESCEX& d : defaults)
            VariantClear(&d.varDefaultValue);
    }
};

class Allocations {
public:
    template <class Block>
    Block* Add(std::unique_ptr<Block> block, const void* key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Block* raw = block.get();
        blocks_.emplace(key, std::move(block));
        return raw;
    }
    void Release(const void* key)
    {
        std::unique_ptr<Allocation> doomed;  // destroyed outside the lock
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = blocks_.find(key);
        if (it == blocks_.end()) return;
        doomed = std::move(it->second);
        blocks_.erase(it);
    }

private:
    std::mutex mutex_;
    std::unordered_map<const void*, std::unique_ptr<Allocation>> blocks_;
};

// ---------------------------------------------------------------- names
struct FunctionText {
    std::u16string name;
    std::u16string help;
    std::vector<std::u16string> params;
};

struct TypeText {
    std::u16string name;
    std::u16string help;
    std::vector<FunctionText> functions;
};

BSTR AllocString(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// Stores a copy of `s` in *out when out is non-null; false when out of memory.
bool CopyOut(const std::u16string& s, BSTR* out)
{
    if (!out) return true;
    *out = AllocString(s);
    return *out != nullptr;
}

HRESULT Documentation(const std::u16string& name, const std::u16string& help, BSTR* pName, BSTR* pDoc, DWORD* pContext,
                      BSTR* pHelpFile)
{
    if (pName) *pName = nullptr;
    if (pDoc) *pDoc = nullptr;
    if (pHelpFile) *pHelpFile = nullptr;
    if (pContext) *pContext = 0;
    if (!CopyOut(name, pName) || !CopyOut(help, pDoc)) {
        if (pName) {
            SysFreeString(*pName);
            *pName = nullptr;
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

class TypeLibObject;

// ---------------------------------------------------------------- ITypeInfo
class TypeInfoObject final : public ITypeInfo {
public:
    TypeInfoObject(TypeLibObject& owner, UINT index);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITypeInfo)) return E_NOINTERFACE;
        *ppv = static_cast<ITypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override
    {
        if (ppTComp) *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC** ppVarDesc) override
    {
        if (ppVarDesc) *ppVarDesc = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
    HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                               DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override;
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR* pBstrDllName, BSTR* pBstrName,
                                          WORD* pwOrdinal) override
    {
        if (pBstrDllName) *pBstrDllName = nullptr;
        if (pBstrName) *pBstrName = nullptr;
        if (pwOrdinal) *pwOrdinal = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID* ppvObj) override
    {
        if (ppvObj) *ppvObj = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* pBstrMops) override
    {
        if (pBstrMops) *pBstrMops = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { allocations_.Release(pTypeAttr); }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) override { allocations_.Release(pFuncDesc); }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}

    const TypeText& text() const { return text_; }
    TYPEKIND kind() const;
    const Function& FunctionAt(size_t i) const;
    // Virtual-table slots before the interface's own functions.
    size_t BaseSlots() const;

private:
    const Library& library() const;
    const Interface* Model() const;  // the interface; null for a class
    const CoClass* coclass() const;  // null for an interface
    // Index of the first function with this dispid, or -1.
    int FindByMemberId(MEMBERID memid) const;
    int FindByName(const OLECHAR* name) const;
    TYPEDESC Describe(const TypeRef& type, std::deque<TYPEDESC>& nodes) const;
    HRESULT FillFuncDesc(const Function& f, UINT index, FuncDescBlock& block) const;

    TypeLibObject& owner_;
    UINT index_;
    TypeText text_;
    Allocations allocations_;
};

// ---------------------------------------------------------------- ITypeLib
class TypeLibObject final : public ComObject<TypeLibObject, ITypeLib> {
public:
    explicit TypeLibObject(Library library) : library_(std::move(library))
    {
        libraryName_ = detail::Utf8ToUtf16(library_.name);
        libraryHelp_ = detail::Utf8ToUtf16(library_.helpString);
        const size_t count = library_.interfaces.size() + library_.coclasses.size();
        infos_.reserve(count);
        for (UINT i = 0; i < count; ++i)
            infos_.push_back(std::make_unique<TypeInfoObject>(*this, i));
    }

    const Library& library() const { return library_; }
    UINT InterfaceCount() const { return static_cast<UINT>(library_.interfaces.size()); }
    TypeInfoObject* Info(UINT index) const { return index < infos_.size() ? infos_[index].get() : nullptr; }

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return static_cast<UINT>(infos_.size()); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo) return E_INVALIDARG;
        *ppTInfo = nullptr;
        TypeInfoObject* info = Info(index);
        if (!info) return TYPE_E_ELEMENTNOTFOUND;
        info->AddRef();
        *ppTInfo = info;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override
    {
        if (!pTKind) return E_INVALIDARG;
        TypeInfoObject* info = Info(index);
        if (!info) return TYPE_E_ELEMENTNOTFOUND;
        *pTKind = info->kind();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override
    {
        if (!ppTinfo) return E_INVALIDARG;
        *ppTinfo = nullptr;
        const int index = IndexOfGuid(guid);
        if (index < 0) return TYPE_E_ELEMENTNOTFOUND;
        return GetTypeInfo(static_cast<UINT>(index), ppTinfo);
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override
    {
        if (!ppTLibAttr) return E_INVALIDARG;
        *ppTLibAttr = nullptr;
        auto block = std::unique_ptr<LibAttrBlock>(new (std::nothrow) LibAttrBlock);
        if (!block) return E_OUTOFMEMORY;
        TLIBATTR& a = block->attr;
        a.guid = library_.libid;
        a.lcid = library_.lcid;
        a.syskind = SYS_WIN64;
        a.wMajorVerNum = library_.majorVersion;
        a.wMinorVerNum = library_.minorVersion;
        a.wLibFlags = 0;
        *ppTLibAttr = &allocations_.Add(std::move(block), &a)->attr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override
    {
        if (ppTComp) *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                               BSTR* pBstrHelpFile) override
    {
        if (index == -1)
            return Documentation(libraryName_, libraryHelp_, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
        TypeInfoObject* info = index >= 0 ? Info(static_cast<UINT>(index)) : nullptr;
        if (!info) return TYPE_E_ELEMENTNOTFOUND;
        return Documentation(info->text().name, info->text().help, pBstrName, pBstrDocString, pdwHelpContext,
                             pBstrHelpFile);
    }
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override
    {
        if (!szNameBuf || !pfName) return E_INVALIDARG;
        *pfName = FALSE;
        for (const auto& info : infos_) {
            const std::u16string* match = MatchInType(*info, szNameBuf, nullptr);
            if (match) {
                CopyCase(*match, szNameBuf);
                *pfName = TRUE;
                return S_OK;
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                       USHORT* pcFound) override
    {
        if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound) return E_INVALIDARG;
        const USHORT capacity = *pcFound;
        USHORT found = 0;
        for (const auto& info : infos_) {
            if (found >= capacity) break;
            MEMBERID memid = MEMBERID_NIL;
            const std::u16string* match = MatchInType(*info, szNameBuf, &memid);
            if (!match) continue;
            if (found == 0) CopyCase(*match, szNameBuf);
            info->AddRef();
            ppTInfo[found] = info.get();
            rgMemId[found] = memid;
            ++found;
        }
        *pcFound = found;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { allocations_.Release(pTLibAttr); }

private:
    int IndexOfGuid(REFGUID guid) const
    {
        for (size_t i = 0; i < library_.interfaces.size(); ++i)
            if (IsEqualGUID(library_.interfaces[i].iid, guid)) return static_cast<int>(i);
        for (size_t i = 0; i < library_.coclasses.size(); ++i)
            if (IsEqualGUID(library_.coclasses[i].clsid, guid)) return static_cast<int>(library_.interfaces.size() + i);
        return -1;
    }

    // The spelling in the library of a type or member name of `info` that
    // equals `name` ignoring case; memid receives the member's dispid.
    static const std::u16string* MatchInType(const TypeInfoObject& info, const OLECHAR* name, MEMBERID* memid)
    {
        const std::u16string_view wanted(name);
        if (detail::EqualsNoCase(info.text().name, wanted)) return &info.text().name;
        const auto& functions = info.text().functions;
        for (size_t i = 0; i < functions.size(); ++i) {
            if (!detail::EqualsNoCase(functions[i].name, wanted)) continue;
            if (memid) *memid = info.FunctionAt(i).dispid;
            return &functions[i].name;
        }
        return nullptr;
    }

    // Case-insensitive matches have the same length, so the caller's buffer
    // takes the library's spelling in place.
    static void CopyCase(const std::u16string& spelling, OLECHAR* buffer)
    {
        std::copy(spelling.begin(), spelling.end(), buffer);
    }

    friend class TypeInfoObject;
    Library library_;
    std::u16string libraryName_;
    std::u16string libraryHelp_;
    std::vector<std::unique_ptr<TypeInfoObject>> infos_;
    Allocations allocations_;
};

// ---------------------------------------------------------------- ITypeInfo members
TypeInfoObject::TypeInfoObject(TypeLibObject& owner, UINT index) : owner_(owner), index_(index)
{
    if (const Interface* itf = Model()) {
        text_.name = detail::Utf8ToUtf16(itf->name);
        text_.help = detail::Utf8ToUtf16(itf->helpString);
        for (const Function& f : itf->functions) {
            FunctionText ft;
            ft.name = detail::Utf8ToUtf16(f.name);
            ft.help = detail::Utf8ToUtf16(f.helpString);
            for (const Param& p : f.params)
                ft.params.push_back(detail::Utf8ToUtf16(p.name));
            text_.functions.push_back(std::move(ft));
        }
    } else {
        text_.name = detail::Utf8ToUtf16(coclass()->name);
        text_.help = detail::Utf8ToUtf16(coclass()->helpString);
    }
}

ULONG TypeInfoObject::AddRef() { return owner_.AddRef(); }
ULONG TypeInfoObject::Release() { return owner_.Release(); }

const Library& TypeInfoObject::library() const { return owner_.library(); }

const Interface* TypeInfoObject::Model() const
{
    return index_ < owner_.InterfaceCount() ? &library().interfaces[index_] : nullptr;
}

const CoClass* TypeInfoObject::coclass() const
{
    return index_ < owner_.InterfaceCount() ? nullptr : &library().coclasses[index_ - owner_.InterfaceCount()];
}

const Function& TypeInfoObject::FunctionAt(size_t i) const { return Model()->functions[i]; }

// Three slots of IUnknown, seven with IDispatch's; a parent of the same
// library adds its own functions to those of its parents.
size_t TypeInfoObject::BaseSlots() const
{
    const Library& lib = library();
    size_t slots = 0;
    const Interface* current = Model();
    for (size_t depth = 0; current && depth <= lib.interfaces.size(); ++depth) {
        if (current->parent == "IUnknown") return slots + 3;
        const int parent = detail::FindInterfaceIndex(lib, current->parent);
        if (parent < 0) break;
        current = &lib.interfaces[static_cast<size_t>(parent)];
        slots += current->functions.size();
    }
    return slots + 7;
}

TYPEKIND TypeInfoObject::kind() const
{
    const Interface* itf = Model();
    if (!itf) return TKIND_COCLASS;
    return (itf->typeFlags & TYPEFLAG_FDUAL) ? TKIND_DISPATCH : TKIND_INTERFACE;
}

int TypeInfoObject::FindByMemberId(MEMBERID memid) const
{
    const Interface* itf = Model();
    if (!itf) return -1;
    for (size_t i = 0; i < itf->functions.size(); ++i)
        if (itf->functions[i].dispid == memid) return static_cast<int>(i);
    return -1;
}

int TypeInfoObject::FindByName(const OLECHAR* name) const
{
    if (!name) return -1;
    for (size_t i = 0; i < text_.functions.size(); ++i)
        if (detail::EqualsNoCase(text_.functions[i].name, name)) return static_cast<int>(i);
    return -1;
}

HRESULT TypeInfoObject::GetTypeAttr(TYPEATTR** ppTypeAttr)
{
    if (!ppTypeAttr) return E_INVALIDARG;
    *ppTypeAttr = nullptr;
    auto block = std::unique_ptr<TypeAttrBlock>(new (std::nothrow) TypeAttrBlock);
    if (!block) return E_OUTOFMEMORY;
    TYPEATTR& a = block->attr;
    a.lcid = library().lcid;
    a.memidConstructor = MEMBERID_NIL;
    a.memidDestructor = MEMBERID_NIL;
    a.cbSizeInstance = sizeof(void*);
    a.typekind = kind();
    a.cbAlignment = alignof(void*);
    a.wMajorVerNum = library().majorVersion;
    a.wMinorVerNum = library().minorVersion;
    a.tdescAlias.vt = VT_EMPTY;
    if (const Interface* itf = Model()) {
        a.guid = itf->iid;
        a.cFuncs = static_cast<WORD>(itf->functions.size());
        a.cImplTypes = 1;
        a.cbSizeVft = static_cast<WORD>((BaseSlots() + itf->functions.size()) * sizeof(void*));
        a.wTypeFlags = itf->typeFlags;
    } else {
        const CoClass* c = coclass();
        a.guid = c->clsid;
        a.cImplTypes = static_cast<WORD>(c->interfaces.size());
        a.wTypeFlags = TYPEFLAG_FCANCREATE;
    }
    *ppTypeAttr = &allocations_.Add(std::move(block), &a)->attr;
    return S_OK;
}

// The TYPEDESC chain of a type: one VT_PTR per pointer level that is not part
// of the type itself (IUnknown* and IDispatch* are VT_UNKNOWN and
// VT_DISPATCH; an interface of the library is VT_PTR to VT_USERDEFINED).
TYPEDESC TypeInfoObject::Describe(const TypeRef& type, std::deque<TYPEDESC>& nodes) const
{
    TYPEDESC d{};
    int levels = type.pointers;
    if (type.vt == VT_USERDEFINED) {
        d.vt = VT_USERDEFINED;
        d.hreftype = static_cast<HREFTYPE>(detail::FindInterfaceIndex(library(), type.interfaceName));
    } else if (type.vt == VT_SAFEARRAY) {
        TYPEDESC element{};
        element.vt = type.element;
        nodes.push_back(element);
        d.vt = VT_SAFEARRAY;
        d.lptdesc = &nodes.back();
    } else {
        d.vt = type.vt;
        if (type.vt == VT_UNKNOWN || type.vt == VT_DISPATCH) --levels;
    }
    for (int k = 0; k < levels; ++k) {
        nodes.push_back(d);
        TYPEDESC pointer{};
        pointer.vt = VT_PTR;
        pointer.lptdesc = &nodes.back();
        d = pointer;
    }
    return d;
}

HRESULT TypeInfoObject::FillFuncDesc(const Function& f, UINT index, FuncDescBlock& block) const
{
    FUNCDESC& d = block.desc;
    d.memid = f.dispid;
    d.funckind = kind() == TKIND_DISPATCH ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    d.invkind = f.invkind;
    d.callconv = CC_STDCALL;
    d.cParams = static_cast<SHORT>(f.params.size());
    d.oVft = static_cast<SHORT>((BaseSlots() + index) * sizeof(void*));
    d.wFuncFlags = f.funcFlags;
    d.elemdescFunc.tdesc = Describe(f.result, block.types);
    block.params.resize(f.params.size());
    for (size_t i = 0; i < f.params.size(); ++i) {
        const Param& p = f.params[i];
        ELEMDESC& e = block.params[i];
        e.tdesc = Describe(p.type, block.types);
        e.paramdesc.wParamFlags = p.flags;
        e.paramdesc.pparamdescex = nullptr;
        // Parameters with a default are described by FHASDEFAULT; only the
        // optional ones without a default (VARIANTs) count in cParamsOpt.
        if ((p.flags & PARAMFLAG_FOPT) && !(p.flags & PARAMFLAG_FHASDEFAULT)) ++d.cParamsOpt;
        if (p.flags & PARAMFLAG_FHASDEFAULT) {
            PARAMDESCEX& ex = block.defaults.emplace_back();
            ex.cBytes = sizeof(PARAMDESCEX);
            VariantInit(&ex.varDefaultValue);
            HRESULT hr = detail::DefaultToVariant(p, &ex.varDefaultValue);
            if (FAILED(hr)) return hr;
            e.paramdesc.pparamdescex = &ex;
        }
    }
    d.lprgelemdescParam = block.params.empty() ? nullptr : block.params.data();
    return S_OK;
}

HRESULT TypeInfoObject::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc)
{
    if (!ppFuncDesc) return E_INVALIDARG;
    *ppFuncDesc = nullptr;
    const Interface* itf = Model();
    if (!itf || index >= itf->functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    try {
        auto block = std::make_unique<FuncDescBlock>();
        HRESULT hr = FillFuncDesc(itf->functions[index], index, *block);
        if (FAILED(hr)) return hr;
        FUNCDESC* desc = &block->desc;
        allocations_.Add(std::move(block), desc);
        *ppFuncDesc = desc;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT TypeInfoObject::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames)
{
    if (!rgBstrNames || !pcNames) return E_INVALIDARG;
    *pcNames = 0;
    const int found = FindByMemberId(memid);
    if (found < 0) return TYPE_E_ELEMENTNOTFOUND;
    const Function& f = FunctionAt(static_cast<size_t>(found));
    const FunctionText& t = text_.functions[static_cast<size_t>(found)];
    std::vector<const std::u16string*> names{&t.name};
    size_t listed = t.params.size();
    // The value of a property put has no name of its own to a caller.
    const bool put = f.invkind == INVOKE_PROPERTYPUT || f.invkind == INVOKE_PROPERTYPUTREF;
    if (put && listed > 0) --listed;
    for (size_t i = 0; i < listed; ++i)
        names.push_back(&t.params[i]);
    UINT count = 0;
    for (; count < cMaxNames && count < names.size(); ++count) {
        rgBstrNames[count] = AllocString(*names[count]);
        if (!rgBstrNames[count]) {
            for (UINT k = 0; k < count; ++k) {
                SysFreeString(rgBstrNames[k]);
                rgBstrNames[k] = nullptr;
            }
            return E_OUTOFMEMORY;
        }
    }
    *pcNames = count;
    return S_OK;
}

HRESULT TypeInfoObject::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType)
{
    if (!pRefType) return E_INVALIDARG;
    if (const Interface* itf = Model()) {
        if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
        const int parent = detail::FindInterfaceIndex(library(), itf->parent);
        if (parent >= 0)
            *pRefType = static_cast<HREFTYPE>(parent);
        else
            *pRefType = kForeignParentRef | (itf->parent == "IDispatch" ? 1u : 0u);
        return S_OK;
    }
    const CoClass* c = coclass();
    if (index >= c->interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = static_cast<HREFTYPE>(detail::FindInterfaceIndex(library(), c->interfaces[index].interfaceName));
    return S_OK;
}

HRESULT TypeInfoObject::GetImplTypeFlags(UINT index, INT* pImplTypeFlags)
{
    if (!pImplTypeFlags) return E_INVALIDARG;
    if (Model()) {
        if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
        *pImplTypeFlags = 0;
        return S_OK;
    }
    const CoClass* c = coclass();
    if (index >= c->interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = c->interfaces[index].flags;
    return S_OK;
}

HRESULT TypeInfoObject::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId)
{
    if (!rgszNames || !pMemId || cNames == 0) return E_INVALIDARG;
    for (UINT i = 0; i < cNames; ++i)
        pMemId[i] = DISPID_UNKNOWN;
    const int member = FindByName(rgszNames[0]);
    if (member < 0) return DISP_E_UNKNOWNNAME;
    const Function& f = FunctionAt(static_cast<size_t>(member));
    pMemId[0] = f.dispid;
    HRESULT hr = S_OK;
    // Parameter names give positions in the first function of that name
    // that has them (a property's get and put share the name).
    for (UINT n = 1; n < cNames; ++n) {
        const OLECHAR* wanted = rgszNames[n];
        for (size_t i = static_cast<size_t>(member);
             wanted && pMemId[n] == DISPID_UNKNOWN && i < text_.functions.size(); ++i) {
            if (!detail::EqualsNoCase(text_.functions[i].name, text_.functions[static_cast<size_t>(member)].name))
                continue;
            const auto& params = text_.functions[i].params;
            for (size_t k = 0; k < params.size(); ++k) {
                if (detail::EqualsNoCase(params[k], wanted)) {
                    pMemId[n] = static_cast<MEMBERID>(k);
                    break;
                }
            }
        }
        if (pMemId[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT TypeInfoObject::Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                               VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    const Interface* itf = Model();
    if (!itf) return DISP_E_MEMBERNOTFOUND;
    return detail::Invoke(library(), *itf, pvInstance, memid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

HRESULT TypeInfoObject::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                         BSTR* pBstrHelpFile)
{
    if (memid == MEMBERID_NIL)
        return Documentation(text_.name, text_.help, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
    const int found = FindByMemberId(memid);
    if (found < 0) return TYPE_E_ELEMENTNOTFOUND;
    const FunctionText& t = text_.functions[static_cast<size_t>(found)];
    return Documentation(t.name, t.help, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
}

HRESULT TypeInfoObject::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo)
{
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    TypeInfoObject* info = owner_.Info(hRefType);
    if (!info) return TYPE_E_ELEMENTNOTFOUND;
    info->AddRef();
    *ppTInfo = info;
    return S_OK;
}

HRESULT TypeInfoObject::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex)
{
    if (!ppTLib) return E_INVALIDARG;
    owner_.AddRef();
    *ppTLib = &owner_;
    if (pIndex) *pIndex = index_;
    return S_OK;
}

}  // namespace

HRESULT CreateTypeLib(Library library, ITypeLib** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string problem;
    if (!detail::Validate(library, &problem)) return E_INVALIDARG;
    try {
        ComPtr<TypeLibObject> lib;
        HRESULT hr = CreateObject(lib, std::move(library));
        if (FAILED(hr)) return hr;
        *out = lib.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace vekcom::typelib
