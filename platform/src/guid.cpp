// Class identifiers as text and random GUIDs.
#include "com_text.h"
#include "vekcom/objbase.h"

#include "containers/byte_reader.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

namespace vekcom::comrt {

size_t Utf16Length(const OLECHAR* text)
{
    size_t n = 0;
    if (text) {
        while (text[n])
            ++n;
    }
    return n;
}

std::string GuidToText(const GUID& guid)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "{";
    auto put = [&](uint64_t value, int nibbles) {
        for (int shift = (nibbles - 1) * 4; shift >= 0; shift -= 4)
            out += digits[(value >> shift) & 0xF];
    };
    put(guid.Data1, 8);
    out += '-';
    put(guid.Data2, 4);
    out += '-';
    put(guid.Data3, 4);
    out += '-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    out += '-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    out += '}';
    return out;
}

namespace {

int HexValue(uint32_t c)
{
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    return -1;
}

template <class Char>
std::optional<GUID> ParseGuid(std::basic_string_view<Char> text)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters.
    if (text.size() != 38 || text[0] != Char('{') || text[37] != Char('}')) return std::nullopt;
    uint8_t bytes[16];
    size_t pos = 1;
    int byteIndex = 0;
    for (int group : {4, 2, 2, 2, 6}) {
        for (int k = 0; k < group; ++k) {
            int high = HexValue(uint32_t(text[pos]));
            int low = HexValue(uint32_t(text[pos + 1]));
            if (high < 0 || low < 0) return std::nullopt;
            bytes[byteIndex++] = uint8_t(high * 16 + low);
            pos += 2;
        }
        if (byteIndex < 16) {
            if (text[pos] != Char('-')) return std::nullopt;
            ++pos;
        }
    }
    // The text writes the three numbers most significant digit first.
    GUID guid;
    vek::ByteReader fields(bytes);
    std::span<const uint8_t> tail;
    if (!fields.Read32Be(guid.Data1) || !fields.Read16Be(guid.Data2) || !fields.Read16Be(guid.Data3) ||
        !fields.ReadBytes(sizeof guid.Data4, tail))
        return std::nullopt;
    std::copy(tail.begin(), tail.end(), guid.Data4);
    return guid;
}

}  // namespace

std::optional<GUID> GuidFromText(std::string_view text) { return ParseGuid(text); }
std::optional<GUID> GuidFromText(std::u16string_view text) { return ParseGuid(text); }

}  // namespace vekcom::comrt

using namespace vekcom::comrt;

int STDAPICALLTYPE StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (!lpsz || cchMax < 39) return 0;
    std::string text = GuidToText(rguid);
    for (size_t i = 0; i < text.size(); ++i)
        lpsz[i] = OLECHAR(text[i]);
    lpsz[text.size()] = 0;
    return int(text.size() + 1);
}

HRESULT STDAPICALLTYPE StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz)
{
    if (!lplpsz) return E_INVALIDARG;
    *lplpsz = nullptr;
    auto* buffer = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!buffer) return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, buffer, 39);
    *lplpsz = buffer;
    return S_OK;
}

HRESULT STDAPICALLTYPE IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    if (!lpiid) return E_INVALIDARG;
    // A null string stands for the null identifier.
    if (!lpsz) {
        *lpiid = GUID_NULL;
        return S_OK;
    }
    auto guid = GuidFromText(std::u16string_view(lpsz, Utf16Length(lpsz)));
    if (!guid) return CO_E_CLASSSTRING;
    *lpiid = *guid;
    return S_OK;
}

HRESULT STDAPICALLTYPE CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (!pclsid) return E_INVALIDARG;
    if (!lpsz) {
        *pclsid = GUID_NULL;
        return S_OK;
    }
    std::u16string_view text(lpsz, Utf16Length(lpsz));
    if (!text.empty() && text[0] == u'{') {
        auto guid = GuidFromText(text);
        if (!guid) return CO_E_CLASSSTRING;
        *pclsid = *guid;
        return S_OK;
    }
    // Anything else names a class by its ProgID.
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(lpsz, &clsid))) return CO_E_CLASSSTRING;
    *pclsid = clsid;
    return S_OK;
}

HRESULT STDAPICALLTYPE CoCreateGuid(GUID* pguid)
{
    if (!pguid) return E_INVALIDARG;
    uint8_t bytes[16];
    size_t filled = 0;
    while (filled < sizeof(bytes)) {
        ssize_t n = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        }
        filled += size_t(n);
    }
    GUID guid;
    std::memcpy(&guid.Data1, bytes, 4);
    std::memcpy(&guid.Data2, bytes + 4, 2);
    std::memcpy(&guid.Data3, bytes + 6, 2);
    std::memcpy(guid.Data4, bytes + 8, 8);
    // Random (version 4) identifier of the standard variant.
    guid.Data3 = uint16_t((guid.Data3 & 0x0FFF) | 0x4000);
    guid.Data4[0] = uint8_t((guid.Data4[0] & 0x3F) | 0x80);
    *pguid = guid;
    return S_OK;
}
