// Text between the command line (UTF-8) and the library (UTF-16 BSTRs).
#pragma once

#include <VekRorizIzud3.h>

#include <string>
#include <string_view>

namespace vekaudio {

std::u16string Utf16(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD, so what is printed is always UTF-8.
std::string Utf8(const OLECHAR* text, size_t length);
inline std::string Utf8(BSTR text) { return Utf8(text, SysStringLen(text)); }

// A BSTR made from UTF-8 that frees itself (null when memory ran out).
class Text {
public:
    explicit Text(std::string_view utf8)
    {
        const std::u16string wide = Utf16(utf8);
        text_ = SysAllocStringLen(wide.data(), UINT(wide.size()));
    }
    ~Text() { SysFreeString(text_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    BSTR Get() const { return text_; }

private:
    BSTR text_ = nullptr;
};

}  // namespace vekaudio
