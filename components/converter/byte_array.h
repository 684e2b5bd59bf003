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

// Reads the bytes of a host's array. A null array reads as empty. Fails
// (false) for an array that is not one-dimensional with one-byte elements,
// or whose data cannot be reached.
bool ReadByteArray(SAFEARRAY* array, std::vector<uint8_t>& out);

}  // namespace vekconv
