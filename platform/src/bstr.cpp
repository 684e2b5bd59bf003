// BSTR: UTF-16 text preceded by its length in bytes (32-bit, just before the
// pointer) and followed by a 16-bit NUL that the length does not count.
#include "automation_types.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The block starts 8 bytes before the text so that the text stays 8-byte
// aligned; the length occupies the 4 bytes right before it.
constexpr size_t kHeaderBytes = 8;
constexpr size_t kLengthOffset = 4;
// The length must fit the 32-bit prefix with room to spare for the header
// and terminator, so that a size computed from it never wraps.
constexpr uint64_t kMaxByteLength = UINT32_MAX - 16;

char* BlockOf(BSTR text) { return reinterpret_cast<char*>(text) - kHeaderBytes; }

// Allocates a zero-filled string of byteLength bytes (plus the terminator,
// and one more byte when the length is odd so that the last character is
// whole); null when too long or out of memory.
BSTR AllocateBytes(uint64_t byteLength)
{
    if (byteLength > kMaxByteLength) return nullptr;
    const size_t textBytes = ((byteLength + 1) & ~uint64_t{1}) + sizeof(OLECHAR);
    // calloc: fresh pages of a large request are zero without being touched.
    char* block = static_cast<char*>(std::calloc(1, kHeaderBytes + textBytes));
    if (!block) return nullptr;
    const uint32_t stored = static_cast<uint32_t>(byteLength);
    std::memcpy(block + kLengthOffset, &stored, sizeof stored);
    return reinterpret_cast<BSTR>(block + kHeaderBytes);
}

BSTR AllocateChars(uint64_t length) { return AllocateBytes(length * sizeof(OLECHAR)); }

size_t TextLength(const OLECHAR* text) { return std::char_traits<OLECHAR>::length(text); }

}  // namespace

namespace vekcom::automation {

HRESULT CopyBstr(BSTR source, BSTR* copy)
{
    *copy = nullptr;
    if (!source) return S_OK;
    *copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source));
    return *copy ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vekcom::automation

BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz) return nullptr;
    const size_t length = TextLength(psz);
    if (length > UINT32_MAX) return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(length));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    BSTR text = AllocateChars(ui);
    if (text && strIn) std::memcpy(text, strIn, size_t{ui} * sizeof(OLECHAR));
    return text;
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len)
{
    BSTR text = AllocateBytes(len);
    if (text && psz) std::memcpy(text, psz, len);
    return text;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (!pbstr) return FALSE;
    if (!psz) {
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    const size_t length = TextLength(psz);
    if (length > UINT32_MAX) return FALSE;
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(length));
}

// psz may point into the old string: the new one is filled before the old is
// freed. With psz null the old text is kept (as far as it reaches), which is
// what callers growing a string in place rely on.
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (!pbstr) return FALSE;
    BSTR text = AllocateChars(len);
    if (!text) return FALSE;
    if (psz) {
        std::memcpy(text, psz, size_t{len} * sizeof(OLECHAR));
    } else if (*pbstr) {
        const size_t kept = std::min<size_t>(len, SysStringLen(*pbstr));
        std::memcpy(text, *pbstr, kept * sizeof(OLECHAR));
    }
    SysFreeString(*pbstr);
    *pbstr = text;
    return TRUE;
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString) std::free(BlockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr) return 0;
    uint32_t stored;
    std::memcpy(&stored, BlockOf(bstr) + kLengthOffset, sizeof stored);
    return stored;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }
