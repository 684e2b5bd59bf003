// One-dimensional byte SAFEARRAYs in and out of the format-settings objects.
#pragma once

#include <vekcom/oleauto.h>

#include <cstdint>
#include <span>
#include <vector>

namespace vekfmt {

// A new array (lower bound 0) holding bytes; the receiver destroys it.
HRESULT MakeByteArray(std::span<const uint8_t> bytes, SAFEARRAY** out);

enum class ByteArrayRead { Ok, NotBytes, TooLarge };

// Copies the elements of a one-dimensional array of 1-byte elements (any
// lower bound) into out; a null array reads as empty. Arrays of more than
// maxSize elements are refused without copying; out is changed only on Ok.
ByteArrayRead ReadByteArray(SAFEARRAY* array, size_t maxSize, std::vector<uint8_t>& out);

// Copies at most the first headSize elements of such an array into out.
ByteArrayRead ReadByteArrayHead(SAFEARRAY* array, size_t headSize, std::vector<uint8_t>& out);

// Destroys the held array.
class ByteArrayHolder {
public:
    ByteArrayHolder() = default;
    ~ByteArrayHolder() { SafeArrayDestroy(array_); }
    ByteArrayHolder(const ByteArrayHolder&) = delete;
    ByteArrayHolder& operator=(const ByteArrayHolder&) = delete;
    SAFEARRAY** Put()
    {
        SafeArrayDestroy(array_);
        array_ = nullptr;
        return &array_;
    }
    SAFEARRAY* Get() const { return array_; }

private:
    SAFEARRAY* array_ = nullptr;
};

}  // namespace vekfmt
