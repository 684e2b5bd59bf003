#include "lexer.h"

#include "com_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vekidl {

namespace {

bool IsIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c)
{
    if (IsDigit(c)) return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

std::string Printable(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string(1, c);
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", u);
    return buf;
}

}  // namespace

bool IsValidUtf8(std::string_view text) { return vekcom::comrt::IsValidUtf8(text); }

std::u16string ToUtf16(std::string_view text)
{
    return *vekcom::comrt::Utf8ToUtf16(text, vekcom::comrt::MalformedUtf8::Replace);
}

std::string Describe(const Token& token)
{
    switch (token.kind) {
    case TokenKind::End: return "end of file";
    case TokenKind::String: return "string \"" + token.text + "\"";
    default: return "'" + token.text + "'";
    }
}

void Lexer::Fail(SourcePos pos, std::string message) const { throw SyntaxError{{pos, std::move(message)}}; }

void Lexer::Advance()
{
    if (text_[offset_] == '\n') {
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
    ++offset_;
}

void Lexer::SkipBlanksAndComments()
{
    while (!AtEnd()) {
        const char c = Current();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            Advance();
        } else if (c == '/' && Ahead(1) == '/') {
            while (!AtEnd() && Current() != '\n')
                Advance();
        } else if (c == '/' && Ahead(1) == '*') {
            const SourcePos start = Position();
            Advance();
            Advance();
            while (!AtEnd() && !(Current() == '*' && Ahead(1) == '/'))
                Advance();
            if (AtEnd()) Fail(start, "unterminated comment");
            Advance();
            Advance();
        } else {
            return;
        }
    }
}

Token Lexer::Next()
{
    SkipBlanksAndComments();
    Token token;
    token.pos = Position();
    if (AtEnd()) return token;
    const char c = Current();
    if (IsIdentifierStart(c)) return ReadIdentifier();
    if (IsDigit(c) || (c == '.' && IsDigit(Ahead(1)))) return ReadNumber();
    if (c == '"') return ReadString();
    static constexpr std::string_view kPunct = "[](){};,:*-=";
    if (kPunct.find(c) == std::string_view::npos) Fail(token.pos, "unexpected character '" + Printable(c) + "'");
    token.kind = TokenKind::Punct;
    token.text = std::string(1, c);
    Advance();
    return token;
}

Token Lexer::ReadIdentifier()
{
    Token token;
    token.kind = TokenKind::Identifier;
    token.pos = Position();
    while (!AtEnd() && IsIdentifierChar(Current())) {
        token.text += Current();
        Advance();
    }
    return token;
}

Token Lexer::ReadNumber()
{
    Token token;
    token.pos = Position();
    const size_t start = offset_;
    bool real = false;
    if (Current() == '0' && (Ahead(1) == 'x' || Ahead(1) == 'X')) {
        Advance();
        Advance();
        if (AtEnd() || !IsHexDigit(Current())) Fail(token.pos, "malformed hexadecimal number");
        while (!AtEnd() && IsHexDigit(Current())) {
            if (token.integer > (UINT64_MAX >> 4)) Fail(token.pos, "number too large");
            token.integer = (token.integer << 4) | static_cast<uint64_t>(HexValue(Current()));
            Advance();
        }
    } else {
        while (!AtEnd() && IsDigit(Current())) {
            const uint64_t digit = static_cast<uint64_t>(Current() - '0');
            if (token.integer > (UINT64_MAX - digit) / 10) Fail(token.pos, "number too large");
            token.integer = token.integer * 10 + digit;
            Advance();
        }
        if (!AtEnd() && Current() == '.') {
            real = true;
            Advance();
            while (!AtEnd() && IsDigit(Current()))
                Advance();
        }
        if (!AtEnd() && (Current() == 'e' || Current() == 'E')) {
            real = true;
            Advance();
            if (!AtEnd() && (Current() == '+' || Current() == '-')) Advance();
            if (AtEnd() || !IsDigit(Current())) Fail(token.pos, "malformed number");
            while (!AtEnd() && IsDigit(Current()))
                Advance();
        }
    }
    if (!AtEnd() && (IsIdentifierChar(Current()) || Current() == '.')) Fail(token.pos, "malformed number");
    token.text = std::string(text_.substr(start, offset_ - start));
    if (real) {
        token.kind = TokenKind::Real;
        token.real = std::strtod(token.text.c_str(), nullptr);
        if (!std::isfinite(token.real)) Fail(token.pos, "number out of range");
    } else {
        token.kind = TokenKind::Integer;
    }
    return token;
}

Token Lexer::ReadString()
{
    Token token;
    token.kind = TokenKind::String;
    token.pos = Position();
    Advance();  // opening quote
    for (;;) {
        if (AtEnd() || Current() == '\n') Fail(token.pos, "unterminated string");
        const char c = Current();
        if (c == '"') {
            Advance();
            break;
        }
        if (c != '\\') {
            token.text += c;
            Advance();
            continue;
        }
        const SourcePos escape = Position();
        Advance();
        if (AtEnd()) Fail(token.pos, "unterminated string");
        switch (Current()) {
        case '\\': token.text += '\\'; break;
        case '"': token.text += '"'; break;
        case '\'': token.text += '\''; break;
        case 'n': token.text += '\n'; break;
        case 't': token.text += '\t'; break;
        case 'r': token.text += '\r'; break;
        default: Fail(escape, "unknown escape sequence '\\" + Printable(Current()) + "'");
        }
        Advance();
    }
    if (!IsValidUtf8(token.text)) Fail(token.pos, "string is not valid UTF-8");
    return token;
}

std::string Lexer::ReadRaw(char stop, SourcePos& pos)
{
    while (!AtEnd() && (Current() == ' ' || Current() == '\t'))
        Advance();
    pos = Position();
    std::string raw;
    while (!AtEnd() && Current() != stop && Current() != '\n') {
        raw += Current();
        Advance();
    }
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r'))
        raw.pop_back();
    return raw;
}

}  // namespace vekidl
