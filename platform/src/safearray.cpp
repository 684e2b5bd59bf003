// SAFEARRAY: a descriptor (dimensions, element size, lock count, data) and a
// block of elements. Descriptors made here carry 16 bytes in front of them:
// the element VARTYPE in the last 4 (FADF_HAVEVARTYPE) or, for interface
// arrays, the element IID in all 16 (FADF_HAVEIID), where hosts expect them.
//
// The bounds in the descriptor run in reverse: rgsabound[0] is the last
// (slowest-varying) dimension, the one SafeArrayRedim changes, and
// rgsabound[cDims - 1] the first. Index vectors run forwards: rgIndices[0]
// indexes the first dimension.
#include "automation_types.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

using vekcom::automation::CopyBstr;
using vekcom::automation::ElementSize;
using vekcom::automation::IsElementType;

namespace {

constexpr size_t kPrefixBytes = 16;
// Data the array does not own: it is neither freed nor reallocated.
constexpr USHORT kForeignData = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

char* PrefixOf(SAFEARRAY* psa) { return reinterpret_cast<char*>(psa) - kPrefixBytes; }

size_t DescriptorBytes(UINT dims) { return sizeof(SAFEARRAY) + (size_t{dims} - 1) * sizeof(SAFEARRAYBOUND); }

// An index must be able to name every element, so the upper bound has to be
// a LONG too.
bool HasLongUpperBound(const SAFEARRAYBOUND& bound)
{
    return int64_t{bound.lLbound} + int64_t{bound.cElements} - 1 >= INT32_MIN &&
           int64_t{bound.lLbound} + int64_t{bound.cElements} - 1 <= INT32_MAX;
}

// Element count times element size with every product checked; false when it
// does not fit in a size_t.
bool MultiplyChecked(uint64_t a, uint64_t b, uint64_t* product)
{
    if (__builtin_mul_overflow(a, b, product)) return false;
    return *product <= SIZE_MAX;
}

bool CountCells(const SAFEARRAY* psa, uint64_t* cells)
{
    *cells = 1;
    for (USHORT d = 0; d < psa->cDims; ++d)
        if (!MultiplyChecked(*cells, psa->rgsabound[d].cElements, cells)) return false;
    return true;
}

bool CountBytes(const SAFEARRAY* psa, uint64_t* bytes)
{
    uint64_t cells;
    return CountCells(psa, &cells) && MultiplyChecked(cells, psa->cbElements, bytes);
}

// How an element's resources are copied and freed, from the feature bits (so
// that arrays a host built itself are treated the same way).
enum class ElementKind { Plain, String, Variant, Interface };

ElementKind KindOf(const SAFEARRAY* psa)
{
    if (psa->fFeatures & FADF_BSTR) return ElementKind::String;
    if (psa->fFeatures & FADF_VARIANT) return ElementKind::Variant;
    if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) return ElementKind::Interface;
    return ElementKind::Plain;
}

void ReleaseElement(ElementKind kind, void* cell)
{
    switch (kind) {
    case ElementKind::String: {
        BSTR* text = static_cast<BSTR*>(cell);
        SysFreeString(*text);
        *text = nullptr;
        break;
    }
    case ElementKind::Variant:
        // A variant holding a locked array keeps it; nothing better can be
        // done while the enclosing array goes away.
        VariantClear(static_cast<VARIANT*>(cell));
        break;
    case ElementKind::Interface: {
        IUnknown** object = static_cast<IUnknown**>(cell);
        if (*object) (*object)->Release();
        *object = nullptr;
        break;
    }
    case ElementKind::Plain: break;
    }
}

void ReleaseCells(SAFEARRAY* psa, uint64_t first, uint64_t end)
{
    const ElementKind kind = KindOf(psa);
    if (kind == ElementKind::Plain || !psa->pvData) return;
    char* data = static_cast<char*>(psa->pvData);
    for (uint64_t i = first; i < end; ++i)
        ReleaseElement(kind, data + i * psa->cbElements);
}

// Copies one element into raw (uninitialised) storage.
HRESULT CopyElement(ElementKind kind, const void* from, void* to, ULONG size)
{
    switch (kind) {
    case ElementKind::String: return CopyBstr(*static_cast<BSTR const*>(from), static_cast<BSTR*>(to));
    case ElementKind::Variant: {
        VARIANT copy;
        VariantInit(&copy);
        const HRESULT hr = VariantCopy(&copy, static_cast<const VARIANT*>(from));
        std::memcpy(to, &copy, sizeof copy);
        return hr;
    }
    case ElementKind::Interface: {
        IUnknown* object = *static_cast<IUnknown* const*>(from);
        if (object) object->AddRef();
        std::memcpy(to, &object, sizeof object);
        return S_OK;
    }
    case ElementKind::Plain: std::memcpy(to, from, size); return S_OK;
    }
    return E_UNEXPECTED;
}

// Copies every cell of from into the zero-filled data of to; on failure the
// cells not yet copied stay zero, which SafeArrayDestroy handles.
HRESULT CopyCells(const SAFEARRAY* from, SAFEARRAY* to, uint64_t cells, uint64_t bytes)
{
    const ElementKind kind = KindOf(from);
    const char* source = static_cast<const char*>(from->pvData);
    char* target = static_cast<char*>(to->pvData);
    if (kind == ElementKind::Plain) {
        std::memcpy(target, source, bytes);
        return S_OK;
    }
    for (uint64_t i = 0; i < cells; ++i) {
        const uint64_t at = i * from->cbElements;
        const HRESULT hr = CopyElement(kind, source + at, target + at, from->cbElements);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Allocates a descriptor with its prefix, zero-filled.
SAFEARRAY* AllocateDescriptor(UINT dims)
{
    char* block = static_cast<char*>(std::calloc(1, kPrefixBytes + DescriptorBytes(dims)));
    if (!block) return nullptr;
    return reinterpret_cast<SAFEARRAY*>(block + kPrefixBytes);
}

void FreeDescriptor(SAFEARRAY* psa) { std::free(PrefixOf(psa)); }

// A data block is never empty so that pvData of an allocated array is never
// null, even with no elements.
void* AllocateData(uint64_t bytes) { return std::calloc(1, bytes ? bytes : 1); }

USHORT FeaturesFor(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    case VT_UNKNOWN: return FADF_HAVEIID | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEIID | FADF_DISPATCH;
    default: return FADF_HAVEVARTYPE;
    }
}

void StoreElementType(SAFEARRAY* psa, VARTYPE vt)
{
    if (psa->fFeatures & FADF_HAVEIID) {
        const IID& iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
        std::memcpy(PrefixOf(psa), &iid, sizeof iid);
    } else {
        const uint32_t stored = vt;
        std::memcpy(reinterpret_cast<char*>(psa) - sizeof stored, &stored, sizeof stored);
    }
}

// Offset in cells of the element at rgIndices; false when an index is out of
// its dimension's bounds.
bool CellOf(const SAFEARRAY* psa, const LONG* rgIndices, uint64_t* cell)
{
    uint64_t offset = 0;
    uint64_t stride = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& bound = psa->rgsabound[psa->cDims - 1 - d];
        const int64_t index = int64_t{rgIndices[d]} - bound.lLbound;
        if (index < 0 || index >= int64_t{bound.cElements}) return false;
        offset += static_cast<uint64_t>(index) * stride;
        stride *= bound.cElements;
    }
    *cell = offset;
    return true;
}

// The element's address, with the array locked while the caller works on it
// (so that a Release run by the element cannot destroy the array under it).
HRESULT LockElement(SAFEARRAY* psa, LONG* rgIndices, void** element)
{
    if (!psa || !rgIndices) return E_INVALIDARG;
    if (!psa->pvData || psa->cDims == 0) return E_INVALIDARG;
    uint64_t cell;
    if (!CellOf(psa, rgIndices, &cell)) return DISP_E_BADINDEX;
    const HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    *element = static_cast<char*>(psa->pvData) + cell * psa->cbElements;
    return S_OK;
}

HRESULT PutString(BSTR* element, BSTR value)
{
    BSTR copy;
    const HRESULT hr = CopyBstr(value, &copy);
    if (FAILED(hr)) return hr;
    SysFreeString(*element);
    *element = copy;
    return S_OK;
}

void PutInterface(IUnknown** element, IUnknown* value)
{
    if (value) value->AddRef();
    IUnknown* old = *element;
    *element = value;
    if (old) old->Release();
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    if (!rgsabound || cDims == 0 || cDims > USHRT_MAX || !IsElementType(vt)) return nullptr;
    for (UINT d = 0; d < cDims; ++d)
        if (!HasLongUpperBound(rgsabound[d])) return nullptr;
    SAFEARRAY* psa = AllocateDescriptor(cDims);
    if (!psa) return nullptr;
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = FeaturesFor(vt);
    psa->cbElements = ElementSize(vt);
    for (UINT d = 0; d < cDims; ++d)
        psa->rgsabound[cDims - 1 - d] = rgsabound[d];
    StoreElementType(psa, vt);
    uint64_t bytes;
    if (!CountBytes(psa, &bytes) || !(psa->pvData = AllocateData(bytes))) {
        FreeDescriptor(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa) return S_OK;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    uint64_t cells;
    if (CountCells(psa, &cells)) ReleaseCells(psa, 0, cells);
    if (psa->fFeatures & kForeignData) return S_OK;
    std::free(psa->pvData);
    FreeDescriptor(psa);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == UINT32_MAX) return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData) return E_INVALIDARG;
    const HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& bound = psa->rgsabound[psa->cDims - nDim];
    *plUbound = static_cast<LONG>(int64_t{bound.lLbound} + int64_t{bound.cElements} - 1);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt) return E_INVALIDARG;
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        uint32_t stored;
        std::memcpy(&stored, reinterpret_cast<char*>(psa) - sizeof stored, sizeof stored);
        *pvt = static_cast<VARTYPE>(stored);
    } else if (psa->fFeatures & FADF_BSTR) {
        *pvt = VT_BSTR;
    } else if (psa->fFeatures & FADF_VARIANT) {
        *pvt = VT_VARIANT;
    } else if (psa->fFeatures & FADF_DISPATCH) {
        *pvt = VT_DISPATCH;
    } else if (psa->fFeatures & FADF_UNKNOWN) {
        *pvt = VT_UNKNOWN;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

// Only the last dimension changes. Growing zero-fills the new cells;
// shrinking releases what the dropped cells held. On failure the array is
// unchanged.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew)
{
    if (!psa || !psaboundNew || psa->cDims == 0) return E_INVALIDARG;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    if (psa->fFeatures & (kForeignData | FADF_FIXEDSIZE)) return E_INVALIDARG;
    if (!HasLongUpperBound(*psaboundNew)) return E_INVALIDARG;
    uint64_t oldCells;
    if (!CountCells(psa, &oldCells)) return E_UNEXPECTED;
    uint64_t innerCells = 1;  // cells in one step of the last dimension
    for (USHORT d = 1; d < psa->cDims; ++d)
        if (!MultiplyChecked(innerCells, psa->rgsabound[d].cElements, &innerCells)) return E_OUTOFMEMORY;
    uint64_t newCells, newBytes;
    if (!MultiplyChecked(innerCells, psaboundNew->cElements, &newCells) ||
        !MultiplyChecked(newCells, psa->cbElements, &newBytes))
        return E_OUTOFMEMORY;
    const uint64_t oldBytes = oldCells * psa->cbElements;
    if (!psa->pvData && oldBytes) return E_INVALIDARG;
    if (newCells < oldCells) ReleaseCells(psa, newCells, oldCells);
    void* data = std::realloc(psa->pvData, newBytes ? newBytes : 1);
    if (!data) {
        if (newCells < oldCells) {
            // The smaller block could not be had; the old one still serves.
            psa->rgsabound[0] = *psaboundNew;
            return S_OK;
        }
        return E_OUTOFMEMORY;
    }
    if (newBytes > oldBytes) std::memset(static_cast<char*>(data) + oldBytes, 0, newBytes - oldBytes);
    psa->pvData = data;
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    if (psa->cDims == 0) return E_INVALIDARG;
    uint64_t cells, bytes;
    if (!CountCells(psa, &cells) || !CountBytes(psa, &bytes)) return E_OUTOFMEMORY;
    SAFEARRAY* copy = AllocateDescriptor(psa->cDims);
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, psa, DescriptorBytes(psa->cDims));
    // Only what the flags say is in front of the descriptor is copied: a
    // host's own array may have nothing there.
    if (psa->fFeatures & FADF_HAVEIID)
        std::memcpy(PrefixOf(copy), PrefixOf(psa), kPrefixBytes);
    else if (psa->fFeatures & FADF_HAVEVARTYPE)
        std::memcpy(reinterpret_cast<char*>(copy) - 4, reinterpret_cast<char*>(psa) - 4, 4);
    copy->fFeatures &= ~(kForeignData | FADF_FIXEDSIZE);
    copy->cLocks = 0;
    // A source without data (a host's descriptor) gives zero-filled cells.
    copy->pvData = AllocateData(bytes);
    if (!copy->pvData) {
        FreeDescriptor(copy);
        return E_OUTOFMEMORY;
    }
    if (psa->pvData) {
        const HRESULT hr = CopyCells(psa, copy, cells, bytes);
        if (FAILED(hr)) {
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!pv) return E_INVALIDARG;
    void* element;
    HRESULT hr = LockElement(psa, rgIndices, &element);
    if (FAILED(hr)) return hr;
    hr = CopyElement(KindOf(psa), element, pv, psa->cbElements);
    SafeArrayUnlock(psa);
    return hr;
}

// pv is the value itself for BSTR and interface arrays, and points at the
// value for every other element type (VARIANT included).
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    const ElementKind kind = psa ? KindOf(psa) : ElementKind::Plain;
    const bool byValue = kind == ElementKind::String || kind == ElementKind::Interface;
    if (!pv && !byValue) return E_INVALIDARG;
    void* element;
    HRESULT hr = LockElement(psa, rgIndices, &element);
    if (FAILED(hr)) return hr;
    switch (kind) {
    case ElementKind::String: hr = PutString(static_cast<BSTR*>(element), static_cast<BSTR>(pv)); break;
    case ElementKind::Interface: PutInterface(static_cast<IUnknown**>(element), static_cast<IUnknown*>(pv)); break;
    case ElementKind::Variant: hr = VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv)); break;
    case ElementKind::Plain: std::memcpy(element, pv, psa->cbElements); break;
    }
    SafeArrayUnlock(psa);
    return hr;
}
