#include "byte_array.h"

#include <cstring>

namespace vekconv {

SafeArrayPtr NewByteArray(size_t size, uint8_t** data)
{
    *data = nullptr;
    if (size > kMaxByteArray) return nullptr;
    SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, ULONG(size)));
    if (!array) return nullptr;
    if (size == 0) return array;
    // A vector of plain bytes that nobody else holds: its data is ours to
    // fill without taking a lock.
    if (!array->pvData) return nullptr;
    *data = static_cast<uint8_t*>(array->pvData);
    return array;
}

SafeArrayPtr NewByteArray(std::span<const uint8_t> bytes)
{
    uint8_t* data = nullptr;
    SafeArrayPtr array = NewByteArray(bytes.size(), &data);
    if (array && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    return array;
}

bool ReadByteArray(SAFEARRAY* array, std::vector<uint8_t>& out)
{
    out.clear();
    ByteArrayView view;
    if (!view.Open(array)) return false;
    out.assign(view.Bytes().begin(), view.Bytes().end());
    return true;
}

ByteArrayView::~ByteArrayView()
{
    if (locked_) SafeArrayUnaccessData(locked_);
}

bool ByteArrayView::Open(SAFEARRAY* array)
{
    if (locked_) SafeArrayUnaccessData(locked_);
    locked_ = nullptr;
    bytes_ = {};
    if (!array) return true;
    if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) return false;
    const size_t count = array->rgsabound[0].cElements;
    if (count == 0) return true;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return false;
    locked_ = array;
    if (!data) return false;
    bytes_ = {static_cast<const uint8_t*>(data), count};
    return true;
}

}  // namespace vekconv
