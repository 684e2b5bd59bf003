#include "codepage_utf8.h"

namespace vekcom::codepages {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// How a lead byte starts a sequence: the number of continuation bytes and
// the range the first of them must lie in (which excludes overlong forms,
// surrogates and values above U+10FFFF).
struct Lead {
    int continuations;
    uint8_t firstLow;
    uint8_t firstHigh;
};

bool ClassifyLead(uint8_t byte, Lead& lead)
{
    if (byte >= 0xC2 && byte <= 0xDF)
        lead = {1, 0x80, 0xBF};
    else if (byte == 0xE0)
        lead = {2, 0xA0, 0xBF};
    else if (byte == 0xED)
        lead = {2, 0x80, 0x9F};
    else if (byte >= 0xE1 && byte <= 0xEF)
        lead = {2, 0x80, 0xBF};
    else if (byte == 0xF0)
        lead = {3, 0x90, 0xBF};
    else if (byte >= 0xF1 && byte <= 0xF3)
        lead = {3, 0x80, 0xBF};
    else if (byte == 0xF4)
        lead = {3, 0x80, 0x8F};
    else
        return false;
    return true;
}

bool PutCodePoint(uint32_t cp, UnitSink<char16_t>& out)
{
    if (cp < 0x10000) return out.Put(static_cast<char16_t>(cp));
    cp -= 0x10000;
    return out.Put(static_cast<char16_t>(0xD800 + (cp >> 10))) && out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

// Reads one well-formed sequence at text[i]; on success advances i past it.
// On failure advances i past the maximal invalid subpart (at least one byte).
bool ReadSequence(const uint8_t* text, std::size_t length, std::size_t& i, uint32_t& cp)
{
    uint8_t byte = text[i++];
    if (byte < 0x80) {
        cp = byte;
        return true;
    }
    Lead lead;
    if (!ClassifyLead(byte, lead)) return false;
    cp = byte & (0x3F >> lead.continuations);
    for (int k = 0; k < lead.continuations; ++k) {
        if (i == length) return false;
        uint8_t next = text[i];
        bool fits = k == 0 ? next >= lead.firstLow && next <= lead.firstHigh : IsContinuation(next);
        if (!fits) return false;
        cp = (cp << 6) | (next & 0x3F);
        ++i;
    }
    return true;
}

bool PutUtf8(uint32_t cp, UnitSink<char>& out)
{
    auto put = [&out](uint32_t byte) { return out.Put(static_cast<char>(static_cast<uint8_t>(byte))); };
    if (cp < 0x80) return put(cp);
    if (cp < 0x800) return put(0xC0 | (cp >> 6)) && put(0x80 | (cp & 0x3F));
    if (cp < 0x10000) return put(0xE0 | (cp >> 12)) && put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
    return put(0xF0 | (cp >> 18)) && put(0x80 | ((cp >> 12) & 0x3F)) && put(0x80 | ((cp >> 6) & 0x3F)) &&
           put(0x80 | (cp & 0x3F));
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

Outcome DecodeUtf8(const uint8_t* text, std::size_t length, bool strict, UnitSink<char16_t>& out)
{
    std::size_t i = 0;
    while (i < length) {
        uint32_t cp = 0;
        if (!ReadSequence(text, length, i, cp)) {
            if (strict) return Outcome::Invalid;
            cp = kReplacement;
        }
        if (!PutCodePoint(cp, out)) return Outcome::NoRoom;
    }
    return Outcome::Done;
}

Outcome EncodeUtf8(const char16_t* text, std::size_t length, bool strict, UnitSink<char>& out)
{
    for (std::size_t i = 0; i < length; ++i) {
        uint32_t cp = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            if (strict) return Outcome::Invalid;
            cp = kReplacement;
        }
        if (!PutUtf8(cp, out)) return Outcome::NoRoom;
    }
    return Outcome::Done;
}

}  // namespace vekcom::codepages
