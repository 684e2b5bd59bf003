// UTF-8 <-> UTF-16 conversion for the code page functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vekcom::codepages {

enum class Outcome {
    Done,
    NoRoom,   // the output buffer is too small
    Invalid,  // strict conversion met an invalid sequence
};

// Where converted units go: the caller's buffer, or nowhere when only the
// needed size is asked for (null buffer).
template <typename Unit>
class UnitSink {
public:
    UnitSink(Unit* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    bool Put(Unit unit)
    {
        if (buffer_) {
            if (count_ == capacity_) return false;
            buffer_[count_] = unit;
        }
        ++count_;
        return true;
    }

    std::size_t Count() const { return count_; }

private:
    Unit* buffer_;
    std::size_t capacity_;
    std::size_t count_ = 0;
};

// Invalid UTF-8 (stray or missing continuation bytes, overlong forms, encoded
// surrogates, values above U+10FFFF) becomes one U+FFFD for each maximal
// invalid subpart, or fails when strict.
Outcome DecodeUtf8(const uint8_t* text, std::size_t length, bool strict, UnitSink<char16_t>& out);

// A surrogate without its partner becomes U+FFFD, or fails when strict.
Outcome EncodeUtf8(const char16_t* text, std::size_t length, bool strict, UnitSink<char>& out);

}  // namespace vekcom::codepages
