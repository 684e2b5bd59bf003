#include "components/formatsettings/bytearray.h"

#include <cstring>

namespace vekfmt {

HRESULT MakeByteArray(std::span<const uint8_t> bytes, SAFEARRAY** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (bytes.size() > 0x7FFFFFFF) return E_OUTOFMEMORY;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
    if (!array) return E_OUTOFMEMORY;
    if (!bytes.empty()) {
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) {
            SafeArrayDestroy(array);
            return E_UNEXPECTED;
        }
        std::memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(array);
    }
    *out = array;
    return S_OK;
}

ByteArrayRead ReadByteArray(SAFEARRAY* array, size_t maxSize, std::vector<uint8_t>& out)
{
    if (!array) {
        out.clear();
        return ByteArrayRead::Ok;
    }
    if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) return ByteArrayRead::NotBytes;
    VARTYPE vt = VT_EMPTY;
    if (SUCCEEDED(SafeArrayGetVartype(array, &vt)) && vt != VT_UI1 && vt != VT_I1) return ByteArrayRead::NotBytes;
    const size_t count = array->rgsabound[0].cElements;
    if (count > maxSize) return ByteArrayRead::TooLarge;
    std::vector<uint8_t> copy(count);
    if (count) {
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) return ByteArrayRead::NotBytes;
        if (data) std::memcpy(copy.data(), data, count);
        SafeArrayUnaccessData(array);
        if (!data) return ByteArrayRead::NotBytes;
    }
    out = std::move(copy);
    return ByteArrayRead::Ok;
}

}  // namespace vekfmt
