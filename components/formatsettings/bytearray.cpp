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

namespace {

bool IsByteVector(SAFEARRAY* array)
{
    if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) return false;
    VARTYPE vt = VT_EMPTY;
    return FAILED(SafeArrayGetVartype(array, &vt)) || vt == VT_UI1 || vt == VT_I1;
}

// Copies the first count elements of a byte vector.
ByteArrayRead CopyHead(SAFEARRAY* array, size_t count, std::vector<uint8_t>& out)
{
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

}  // namespace

ByteArrayRead ReadByteArray(SAFEARRAY* array, size_t maxSize, std::vector<uint8_t>& out)
{
    if (!array) {
        out.clear();
        return ByteArrayRead::Ok;
    }
    if (!IsByteVector(array)) return ByteArrayRead::NotBytes;
    const size_t count = array->rgsabound[0].cElements;
    if (count > maxSize) return ByteArrayRead::TooLarge;
    return CopyHead(array, count, out);
}

ByteArrayRead ReadByteArrayHead(SAFEARRAY* array, size_t headSize, std::vector<uint8_t>& out)
{
    if (!array) {
        out.clear();
        return ByteArrayRead::Ok;
    }
    if (!IsByteVector(array)) return ByteArrayRead::NotBytes;
    const size_t count = array->rgsabound[0].cElements;
    return CopyHead(array, count < headSize ? count : headSize, out);
}

}  // namespace vekfmt
