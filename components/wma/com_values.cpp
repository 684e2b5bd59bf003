/*
 * Converts between Automation values (SAFEARRAY, BSTR, VARIANT) and plain bytes, strings and
 * integers. Text goes through Narrow in one direction and NewBstrOfUtf8 in the other, each
 * measuring first and then converting.
 */
#include "com_values.h"

#include <vekcom/stringapiset.h>

#include <climits>
#include <cstring>

namespace vekwma {

// Joins head and body: 12 and 100 bytes give an array of 112. Two empty spans give an empty array,
// while null means failure. The caller owns the result.
SAFEARRAY* NewByteArray(std::span<const uint8_t> head, std::span<const uint8_t> body)
{
    const size_t size = head.size() + body.size();
    if (size > size_t(INT32_MAX)) return nullptr;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(size));
    if (!array) return nullptr;
    if (size == 0) return array;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)) || !data) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(data);
    if (!head.empty()) std::memcpy(bytes, head.data(), head.size());
    if (!body.empty()) std::memcpy(bytes + head.size(), body.data(), body.size());
    SafeArrayUnaccessData(array);
    return array;
}

ArrayBytes::~ArrayBytes()
{
    if (locked_) SafeArrayUnaccessData(locked_);
}

// A null or empty array succeeds with no bytes. The view points into the array's own data, which
// stays locked until this object is destroyed.
bool ArrayBytes::Open(SAFEARRAY* array)
{
    bytes_ = {};
    if (!array) return true;
    if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) return false;
    const size_t count = array->rgsabound[0].cElements;
    if (count == 0) return true;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return false;
    // Recorded before data is tested, so the destructor unlocks the array even when this call
    // fails.
    locked_ = array;
    if (!data) return false;
    bytes_ = {static_cast<const uint8_t*>(data), count};
    return true;
}

namespace {

std::optional<std::string> Narrow(BSTR text, UINT codePage)
{
    const UINT length = text ? SysStringLen(text) : 0;
    if (length == 0) return std::string();
    // A UTF-16 unit takes at most 3 bytes in UTF-8, so this limit keeps the converted size within
    // int.
    if (length > UINT(INT_MAX / 4)) return std::nullopt;
    const int size = WideCharToMultiByte(codePage, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(size_t(size), '\0');
    if (WideCharToMultiByte(codePage, 0, text, int(length), out.data(), size, nullptr, nullptr) != size)
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> NarrowPath(BSTR path)
{
    std::optional<std::string> name = Narrow(path, CP_ACP);
    // An embedded null would cut the name short when it is used as a C string, so such a path is
    // refused.
    if (!name || name->empty() || name->find('\0') != std::string::npos) return std::nullopt;
    return name;
}

std::string Utf8Of(BSTR text) { return Narrow(text, CP_UTF8).value_or(std::string()); }

// Empty, oversized or unconvertible text gives an empty BSTR; null means that memory ran out.
BSTR NewBstrOfUtf8(const std::string& text)
{
    if (text.empty() || text.size() > size_t(INT_MAX)) return SysAllocStringLen(u"", 0);
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0) return SysAllocStringLen(u"", 0);
    BSTR out = SysAllocStringLen(nullptr, UINT(length));
    if (!out) return nullptr;
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out, length);
    return out;
}

// VT_I8 and VT_I4 are read directly, other types through a conversion. A converted VT_I8 owns no
// memory, so it needs no VariantClear.
std::optional<int64_t> Int64Of(const VARIANT& value)
{
    if (value.vt == VT_I8) return int64_t(value.llVal);
    if (value.vt == VT_I4) return int64_t(value.lVal);
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, VT_I8))) return std::nullopt;
    return int64_t(converted.llVal);
}

}  // namespace vekwma
