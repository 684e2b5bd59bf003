// One-dimensional arrays of unsigned bytes (lower bound 0), the form of every
// array the audio file object hands out or takes, and the self-describing
// head they begin with.
#pragma once

#include "description/waveformat.h"

#include <vekcom/oleauto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vek {

struct SafeArrayDeleter {
    void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using SafeArrayPtr = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

// The largest byte array this module makes (element counts are 32-bit).
inline constexpr size_t kMaxByteArray = 0x7FFFFFFF;

// A new byte array of size bytes, zero-filled; null when it cannot be made.
SafeArrayPtr NewByteArray(size_t size);

// A new byte array holding a copy of bytes; null when it cannot be made.
SafeArrayPtr NewByteArray(std::span<const uint8_t> bytes);

// The bytes of a one-dimensional array of one-byte elements; empty for null
// or any other kind of array.
std::span<uint8_t> BytesOf(SAFEARRAY* array);

// Length of the self-describing head at the start of bytes: 18 plus the
// extra-data size it declares; 0 when bytes is too short to hold that head.
size_t HeadSizeOf(std::span<const uint8_t> bytes);

// The head of a self-describing array for format: the 18-byte header and
// its extra bytes.
std::span<const uint8_t> HeadOf(const WaveFormat& format);

}  // namespace vek
