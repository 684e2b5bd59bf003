// Tag text between the tag object's UTF-16 strings and the bytes of the tag
// formats: the ANSI code page (RIFF INFO, ID3v1, ID3v2 text in its Latin-1
// encoding byte), UTF-8 (Vorbis comments, ID3v2.4) and UTF-16 with or
// without a byte-order mark (ID3v2).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vek {

// The text in the ANSI code page; characters outside it become the code
// page's default character. *fits (may be null) tells whether every
// character was there.
std::string ToAnsi(std::u16string_view text, bool* fits = nullptr);
// Bytes of the ANSI code page as text (every byte has a character).
std::u16string FromAnsi(std::string_view bytes);

// UTF-8 bytes of the text (unpaired surrogates become U+FFFD).
std::string ToUtf8(std::u16string_view text);
// The text of UTF-8 bytes; nothing when they are not valid UTF-8.
std::optional<std::u16string> FromUtf8(std::string_view bytes);
// UTF-8 when the bytes are valid UTF-8, else the ANSI code page: text from
// formats defined as UTF-8 that legacy writers filled in a code page.
std::u16string FromUtf8OrAnsi(std::string_view bytes);

// UTF-16 bytes: a byte-order mark decides the order (and is dropped);
// without one, bigEndianDefault does. An odd last byte is ignored.
std::u16string FromUtf16(std::span<const uint8_t> bytes, bool bigEndianDefault = false);
// Little-endian UTF-16 with its byte-order mark (FF FE).
std::string ToUtf16WithBom(std::u16string_view text);

// The text up to its first NUL (the whole text when it has none): what a
// fixed or terminated field of a tag holds.
std::u16string_view UpToNul(std::u16string_view text);

}  // namespace vek
