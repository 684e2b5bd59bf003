// One-dimensional arrays of bytes, the form of every array Convert and
// GetByteCount exchange, with the bounds checks the host's arrays need.
#pragma once

#include <vekcom/oleauto.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vekconv {

struct SafeArrayDeleter {
    void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using SafeArrayPtr = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

// The largest array made here (element counts are 32-bit signed for hosts).
inline constexpr size_t kMaxByteArray = 0x7FFFFFFF;

// A new array (lower bound 0) holding a copy of bytes; null when it cannot
// be made.
SafeArrayPtr NewByteArray(std::span<const uint8_t> bytes);

// A new zero-filled array (lower bound 0) of size bytes, and in *data where
// its bytes are; null when it cannot be made.
SafeArrayPtr NewByteArray(size_t size, uint8_t** data);

// Reads the bytes of a host's array. A null array reads as empty. Fails
// (false) for an array that is not one-dimensional with one-byte elements,
// or whose data cannot be reached.
bool ReadByteArray(SAFEARRAY* array, std::vector<uint8_t>& out);

// The bytes of a host's array in place, without a copy. The array stays
// locked while the view lives, so that it cannot be destroyed or resized
// under the view.
class ByteArrayView {
public:
    ByteArrayView() = default;
    ~ByteArrayView();
    ByteArrayView(const ByteArrayView&) = delete;
    ByteArrayView& operator=(const ByteArrayView&) = delete;

    // The same rules as ReadByteArray: a null array is empty; false for an
    // array that is not one-dimensional of bytes or whose data cannot be
    // reached.
    bool Open(SAFEARRAY* array);
    std::span<const uint8_t> Bytes() const { return bytes_; }

private:
    SAFEARRAY* locked_ = nullptr;
    std::span<const uint8_t> bytes_;
};

}  // namespace vekconv
