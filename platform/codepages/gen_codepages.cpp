// Writes the tables of the single-byte Windows code pages (see
// platform/src/codepage_tables.h) as a C++ source file, taking each byte's
// character from the C library's iconv converters.
//
// Bytes iconv cannot decode are left undefined by the code page itself;
// Windows still gives each a character of its own, and so do we, so that any
// byte string survives a trip through UTF-16:
// - an undefined byte from 0x80 to 0x9F becomes the C1 control of the same
//   value (0x81 in 1252 -> U+0081);
// - the few undefined bytes from 0xA0 up get the private-use characters
//   Windows assigns them (kUndefinedHighBytes), 0xCA of 1255 its Hebrew point.
// Any other byte iconv cannot decode fails the generation, as does a table in
// which two bytes share a character: both would break the round trip.
//
// Usage: gen_codepages OUTPUT.cpp
#include <algorithm>
#include <array>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <iconv.h>
#include <optional>
#include <string>
#include <vector>

namespace {

struct CodePageSource {
    uint32_t id;
    std::vector<const char*> names;  // iconv names, tried in order
    bool required;
};

const std::vector<CodePageSource> kSources = {
    {874, {"CP874", "WINDOWS-874"}, false},   {1250, {"CP1250", "WINDOWS-1250"}, true},
    {1251, {"CP1251", "WINDOWS-1251"}, true}, {1252, {"CP1252", "WINDOWS-1252"}, true},
    {1253, {"CP1253", "WINDOWS-1253"}, true}, {1254, {"CP1254", "WINDOWS-1254"}, true},
    {1255, {"CP1255", "WINDOWS-1255"}, true}, {1256, {"CP1256", "WINDOWS-1256"}, true},
    {1257, {"CP1257", "WINDOWS-1257"}, true}, {1258, {"CP1258", "WINDOWS-1258"}, true},
};

struct UndefinedByte {
    uint32_t codePage;
    uint8_t byte;
    char16_t ch;
};

const UndefinedByte kUndefinedHighBytes[] = {
    {874, 0xDB, 0xF8C1},  {874, 0xDC, 0xF8C2},  {874, 0xDD, 0xF8C3},  {874, 0xDE, 0xF8C4},  {874, 0xFC, 0xF8C5},
    {874, 0xFD, 0xF8C6},  {874, 0xFE, 0xF8C7},  {874, 0xFF, 0xF8C8},  {1253, 0xAA, 0xF8F9}, {1253, 0xD2, 0xF8FA},
    {1253, 0xFF, 0xF8FB}, {1255, 0xCA, 0x05BA}, {1255, 0xD9, 0xF88D}, {1255, 0xDA, 0xF88E}, {1255, 0xDB, 0xF88F},
    {1255, 0xDC, 0xF890}, {1255, 0xDD, 0xF891}, {1255, 0xDE, 0xF892}, {1255, 0xDF, 0xF893}, {1255, 0xFB, 0xF894},
    {1255, 0xFC, 0xF895}, {1255, 0xFF, 0xF896}, {1257, 0xA1, 0xF8FC}, {1257, 0xA5, 0xF8FD},
};

// Owns an iconv descriptor.
class Converter {
public:
    explicit Converter(iconv_t cd) : cd_(cd) {}
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

std::optional<iconv_t> OpenDecoder(const CodePageSource& source)
{
    for (const char* name : source.names) {
        iconv_t cd = iconv_open("UTF-32LE", name);
        if (cd != (iconv_t)-1) return cd;
    }
    return std::nullopt;
}

// The one character a single byte decodes to; none when iconv rejects the
// byte or yields anything but one BMP character. Some converters (1255,
// 1258) hold a base letter back to combine it with a following mark, so the
// state is flushed after the byte.
std::optional<char16_t> DecodeByte(iconv_t cd, uint8_t byte)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[16] = {};
    char* inPtr = in;
    size_t inLeft = 1;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == (size_t)-1 || inLeft != 0) return std::nullopt;
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == (size_t)-1) return std::nullopt;
    if (sizeof out - outLeft != 4) return std::nullopt;
    uint32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (uint32_t(out[3]) << 24);
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return static_cast<char16_t>(cp);
}

std::optional<char16_t> UndefinedByteChar(uint32_t codePage, uint8_t byte)
{
    if (byte >= 0x80 && byte <= 0x9F) return static_cast<char16_t>(byte);
    for (const auto& entry : kUndefinedHighBytes)
        if (entry.codePage == codePage && entry.byte == byte) return entry.ch;
    return std::nullopt;
}

struct Table {
    uint32_t id = 0;
    std::array<char16_t, 256> toUnicode{};
    std::vector<std::pair<char16_t, uint8_t>> fromUnicode;
    std::array<uint8_t, 256> lower{};
};

bool FillToUnicode(const CodePageSource& source, iconv_t cd, Table& table)
{
    for (int b = 0; b < 256; ++b) {
        auto ch = DecodeByte(cd, static_cast<uint8_t>(b));
        if (!ch) ch = UndefinedByteChar(source.id, static_cast<uint8_t>(b));
        if (!ch) {
            std::fprintf(stderr, "gen_codepages: byte 0x%02X of code page %u has no character\n", b, source.id);
            return false;
        }
        table.toUnicode[b] = *ch;
    }
    return true;
}

bool FillFromUnicode(Table& table)
{
    for (int b = 0; b < 256; ++b)
        table.fromUnicode.emplace_back(table.toUnicode[b], static_cast<uint8_t>(b));
    std::sort(table.fromUnicode.begin(), table.fromUnicode.end());
    auto same = [](const auto& x, const auto& y) { return x.first == y.first; };
    auto dup = std::adjacent_find(table.fromUnicode.begin(), table.fromUnicode.end(), same);
    if (dup != table.fromUnicode.end()) {
        std::fprintf(stderr, "gen_codepages: code page %u maps two bytes to U+%04X\n", table.id, unsigned(dup->first));
        return false;
    }
    return true;
}

std::optional<uint8_t> FindByte(const Table& table, char16_t ch)
{
    auto it = std::lower_bound(table.fromUnicode.begin(), table.fromUnicode.end(), std::make_pair(ch, uint8_t(0)));
    if (it == table.fromUnicode.end() || it->first != ch) return std::nullopt;
    return it->second;
}

// Simple (one character to one character) lower-casing of the C library's
// Unicode tables.
void FillLower(Table& table)
{
    for (int b = 0; b < 256; ++b) {
        wint_t low = towlower(static_cast<wint_t>(table.toUnicode[b]));
        auto lowered = low <= 0xFFFF ? FindByte(table, static_cast<char16_t>(low)) : std::nullopt;
        table.lower[b] = lowered ? *lowered : static_cast<uint8_t>(b);
    }
}

std::string Hex(unsigned value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return buf;
}

void WriteTable(std::ostream& out, const Table& table)
{
    out << "    {" << table.id << ",\n     {";
    for (int b = 0; b < 256; ++b)
        out << (b % 12 == 0 ? "\n      " : " ") << Hex(table.toUnicode[b], 4) << ",";
    out << "},\n     {";
    for (size_t i = 0; i < table.fromUnicode.size(); ++i)
        out << (i % 6 == 0 ? "\n      " : " ") << "{" << Hex(table.fromUnicode[i].first, 4) << ", "
            << Hex(table.fromUnicode[i].second, 2) << "},";
    out << "},\n     {";
    for (int b = 0; b < 256; ++b)
        out << (b % 16 == 0 ? "\n      " : " ") << Hex(table.lower[b], 2) << ",";
    out << "}},\n";
}

bool WriteSource(const std::string& path, const std::vector<Table>& tables)
{
    std::ofstream out(path, std::ios::trunc);
    out << "// Generated by gen_codepages from the C library's converters; do not edit.\n"
           "#include \"codepage_tables.h\"\n\n"
           "namespace vekcom::codepages {\n\n"
           "const SingleByteTable kSingleByteTables[] = {\n";
    for (const auto& table : tables)
        WriteTable(out, table);
    out << "};\n\nconst std::size_t kSingleByteTableCount = " << tables.size() << ";\n\n"
        << "}  // namespace vekcom::codepages\n";
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_codepages OUTPUT.cpp\n");
        return 2;
    }
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) {
        std::fprintf(stderr, "gen_codepages: the C.UTF-8 locale is missing (needed for lower-casing)\n");
        return 1;
    }
    std::vector<Table> tables;
    for (const auto& source : kSources) {
        auto cd = OpenDecoder(source);
        if (!cd) {
            if (source.required) {
                std::fprintf(stderr, "gen_codepages: iconv does not know code page %u\n", source.id);
                return 1;
            }
            continue;
        }
        Converter converter(*cd);
        Table table;
        table.id = source.id;
        if (!FillToUnicode(source, converter.get(), table) || !FillFromUnicode(table)) return 1;
        FillLower(table);
        tables.push_back(std::move(table));
    }
    // Written beside the target and renamed, so that a failed run never
    // leaves a partial file that looks up to date.
    std::string temp = std::string(argv[1]) + ".tmp";
    if (!WriteSource(temp, tables) || std::rename(temp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "gen_codepages: cannot write %s\n", argv[1]);
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
