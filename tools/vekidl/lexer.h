// Splits IDL text into tokens: identifiers, numbers, string literals and
// punctuation, skipping blanks and both kinds of comment.
#pragma once

#include "document.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vekidl {

enum class TokenKind { End, Identifier, Integer, Real, String, Punct };

struct Token {
    TokenKind kind = TokenKind::End;
    // Identifier or punctuation as written, a number's digits as written, or
    // the decoded text (UTF-8) of a string literal.
    std::string text;
    uint64_t integer = 0;
    double real = 0;
    SourcePos pos;

    bool Is(char punct) const { return kind == TokenKind::Punct && text.size() == 1 && text[0] == punct; }
    bool IsWord(std::string_view word) const { return kind == TokenKind::Identifier && text == word; }
};

// Raised on text that forms no token; the parser turns it into a message.
struct SyntaxError {
    Diagnostic diagnostic;
};

// How a token reads in a message: 'name', "text", end of file.
std::string Describe(const Token& token);

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text)
    {
        // Editors on some systems start UTF-8 files with a byte order mark.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") offset_ = 3;
    }

    Token Next();
    // The text up to `stop` on the current line, trimmed, for attribute
    // values such as uuid(...) whose characters do not form tokens. Leaves
    // `stop` unread; `pos` is where the value starts.
    std::string ReadRaw(char stop, SourcePos& pos);
    SourcePos Position() const { return {line_, column_}; }

private:
    bool AtEnd() const { return offset_ >= text_.size(); }
    char Current() const { return text_[offset_]; }
    char Ahead(size_t n) const { return offset_ + n < text_.size() ? text_[offset_ + n] : '\0'; }
    void Advance();
    void SkipBlanksAndComments();
    Token ReadIdentifier();
    Token ReadNumber();
    Token ReadString();
    [[noreturn]] void Fail(SourcePos pos, std::string message) const;

    std::string_view text_;
    size_t offset_ = 0;
    int line_ = 1;
    int column_ = 1;
};

// True when `text` is well-formed UTF-8 (no overlong forms or surrogates).
bool IsValidUtf8(std::string_view text);
// Converts well-formed UTF-8 to UTF-16.
std::u16string ToUtf16(std::string_view text);

}  // namespace vekidl
