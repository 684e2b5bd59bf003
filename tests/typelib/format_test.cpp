// The type library file format: round trips, and hostile or damaged bytes
// that must fail cleanly.
#include "typelib/sample_library.h"

#include "vekcom/object.h"
#include "vekcom/oleauto.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using namespace vektest;

// Little-endian bytes for hand-made headers.
struct Bytes {
    // Each append returns the same object, so a case can chain fields in file order and take this
    // vector at the end.
    std::vector<uint8_t> data;
    Bytes& Raw(const char* s, size_t n)
    {
        data.insert(data.end(), s, s + n);
        return *this;
    }
    // Low byte first, so 0x0102 is stored as 02 01. The casts drop the higher bits.
    Bytes& U16(uint16_t v)
    {
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    // The low half goes first, which keeps the whole value little-endian: 0xFFFFFFF0 becomes F0 FF
    // FF FF.
    Bytes& U32(uint32_t v)
    {
        U16(static_cast<uint16_t>(v));
        return U16(static_cast<uint16_t>(v >> 16));
    }
    Bytes& Guid() { return Raw("0123456789abcdef", 16); }
    // A 32-bit length followed by the characters without a terminator: "Lib" becomes 03 00 00 00
    // and three letters, seven bytes in all.
    Bytes& Str(const char* s) { return U32(static_cast<uint32_t>(strlen(s))).Raw(s, strlen(s)); }
    // Signature, version and a library header up to its interface count.
    Bytes& Header(uint32_t version = 1)
    {
        // Stops just short of the interface count, so the next U32 a caller appends is read as
        // that count. With "Lib" and "help" this comes to 47 bytes.
        return Raw("VKTL", 4).U32(version).Guid().Str("Lib").U16(1).U16(0).U32(0).Str("help");
    }
};

// Compares serialized forms, so a field that Serialize left out would go unnoticed here. Tests
// that care about single fields check them directly as well.
bool SameBytes(const Library& a, const Library& b) { return Serialize(a) == Serialize(b); }

TEST(TypeLibFormat, RoundTripKeepsEveryField)
{
    const Library original = SampleLibrary();
    const std::vector<uint8_t> bytes = Serialize(original);
    // Guards the memcmp below, which reads four bytes.
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(0, memcmp(bytes.data(), "VKTL", 4));

    Library read;
    std::string error;
    ASSERT_TRUE(Deserialize(bytes.data(), bytes.size(), read, &error)) << error;
    EXPECT_TRUE(SameBytes(original, read));
    EXPECT_EQ(kSampleLibId, read.libid);
    EXPECT_EQ("SampleLib", read.name);
    EXPECT_EQ(2, read.majorVersion);
    EXPECT_EQ(11, read.minorVersion);
    // Fatal on mismatch, because the checks that follow index into this vector.
    ASSERT_EQ(2u, read.interfaces.size());
    const Interface& sample = read.interfaces[1];
    EXPECT_EQ(kSampleIid, sample.iid);
    EXPECT_EQ("IDispatch", sample.parent);
    EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
              sample.typeFlags);
    const Function& tune = sample.functions[1];
    EXPECT_EQ("Tune", tune.name);
    EXPECT_EQ(5, tune.dispid);
    // The default value and flag checks below reach index 5, so a shorter list must end the test
    // here.
    ASSERT_EQ(6u, tune.params.size());
    EXPECT_EQ(44100, tune.params[1].defaultValue.integer);
    EXPECT_EQ(VT_R8, tune.params[2].defaultValue.vt);
    EXPECT_DOUBLE_EQ(5.0, tune.params[2].defaultValue.real);
    // The last character lies outside the basic plane and takes two UTF-16 units, so the text must
    // survive with its surrogate pair intact.
    EXPECT_EQ(u"caf\u00e9 \U0001F3B5", tune.params[3].defaultValue.text);
    EXPECT_EQ(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, tune.params[5].flags);
    EXPECT_EQ(FUNCFLAG_FHIDDEN, sample.functions[3].funcFlags);
    const Function& partner = sample.functions[7];
    EXPECT_EQ(VT_USERDEFINED, partner.params[0].type.vt);
    EXPECT_EQ("ISample", partner.params[0].type.interfaceName);
    EXPECT_EQ(2, partner.params[0].type.pointers);
    EXPECT_EQ(INVOKE_PROPERTYGET, partner.invkind);
    ASSERT_EQ(1u, read.coclasses.size());
    EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT, read.coclasses[0].interfaces[0].flags);
    EXPECT_EQ("IPlain", read.coclasses[0].interfaces[1].interfaceName);
}

// Zero interfaces and zero classes are valid; only the name is set, and everything else keeps its
// default.
TEST(TypeLibFormat, EmptyLibraryRoundTrips)
{
    Library lib;
    lib.name = "Empty";
    const auto bytes = Serialize(lib);
    Library read;
    ASSERT_TRUE(Deserialize(bytes.data(), bytes.size(), read));
    EXPECT_TRUE(SameBytes(lib, read));
}

// A model change that yields well-formed bytes of an unusable library.
std::vector<uint8_t> Edited(const std::function<void(Library&)>& edit)
{
    // Starts from a new sample on every call, so edits never add up between cases. Serialize has
    // to write the broken model as it stands, leaving the refusal to the reader.
    Library lib = SampleLibrary();
    edit(lib);
    return Serialize(lib);
}

TEST(TypeLibFormat, RejectsHostileAndInconsistentData)
{
    const std::vector<uint8_t> valid = Serialize(SampleLibrary());
    std::vector<uint8_t> trailing = valid;
    trailing.push_back(0);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"short signature", Bytes().Raw("VKT", 3).data},
        {"wrong signature", Bytes().Raw("XKTL", 4).U32(1).data},
        {"future version", Bytes().Header(2).U32(0).U32(0).data},
        {"header cut before counts", Bytes().Header().data},
        {"huge interface count", Bytes().Header().U32(0xFFFFFFFF).data},
        {"interface count beyond data", Bytes().Header().U32(5).U32(0).data},
        {"huge string length", Bytes().Raw("VKTL", 4).U32(1).Guid().U32(0xFFFFFFF0).data},
        {"string longer than data", Bytes().Raw("VKTL", 4).U32(1).Guid().U32(100).Raw("abc", 3).data},
        {"huge class count", Bytes().Header().U32(0).U32(0x7FFFFFFF).data},
        {"trailing byte", trailing},
        {"unknown interface type",
         Edited([](Library& l) { l.interfaces[1].functions[4].params[0].type.interfaceName = "IMissing"; })},
        {"class of unknown interface", Edited([](Library& l) { l.coclasses[0].interfaces[1].interfaceName = "INo"; })},
        {"retval not last", Edited([](Library& l) {
             auto& params = l.interfaces[1].functions[1].params;
             std::swap(params[4], params[5]);
         })},
        {"out parameter by value",
         Edited([](Library& l) { l.interfaces[1].functions[2].params[1].type.pointers = 0; })},
        {"too many pointer levels",
         Edited([](Library& l) { l.interfaces[1].functions[0].params[0].type.pointers = 3; })},
        {"unsupported type", Edited([](Library& l) { l.interfaces[1].functions[0].params[0].type.vt = VT_RECORD; })},
        {"bad array element", Edited([](Library& l) { l.interfaces[1].functions[3].params[0].type.element = VT_PTR; })},
        {"same dispid and kind twice", Edited([](Library& l) { l.interfaces[1].functions[1].dispid = 1; })},
        {"bad invoke kind",
         Edited([](Library& l) { l.interfaces[1].functions[0].invkind = static_cast<INVOKEKIND>(3); })},
        {"default flag without value",
         Edited([](Library& l) { l.interfaces[1].functions[1].params[1].defaultValue = DefaultValue{}; })},
        {"default of unknown type",
         Edited([](Library& l) { l.interfaces[1].functions[1].params[1].defaultValue.vt = VT_DATE; })},
        {"interface defined twice", Edited([](Library& l) { l.interfaces[0].name = "ISample"; })},
        {"unknown parent", Edited([](Library& l) { l.interfaces[0].parent = "IMissing"; })},
        {"parent cycle", Edited([](Library& l) {
             l.interfaces[0].parent = "ISample";
             l.interfaces[1].parent = "IPlain";
         })},
        {"too many parameters",
         Edited([](Library& l) { l.interfaces[1].functions[0].params.assign(65, In("x", Type(VT_I4))); })},
    };
    for (const Case& c : cases) {
        Library out;
        out.name = "untouched";
        std::string error;
        EXPECT_FALSE(Deserialize(c.bytes.data(), c.bytes.size(), out, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ("untouched", out.name) << c.what;
        ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
        EXPECT_EQ(TYPE_E_INVDATAREAD, vekcom::LoadTypeLibFromMemory(c.bytes.data(), c.bytes.size(), &lib)) << c.what;
        EXPECT_EQ(nullptr, lib) << c.what;
    }
}

TEST(TypeLibFormat, ErrorNamesWhatWasWrong)
{
    std::string error;
    Library out;
    // The message must name the list whose count was impossible, and in the second half the
    // interface name that could not be resolved.
    const auto bytes = Bytes().Header().U32(0xFFFFFFFF).data;
    EXPECT_FALSE(Deserialize(bytes.data(), bytes.size(), out, &error));
    EXPECT_NE(std::string::npos, error.find("interfaces")) << error;
    const auto unknown = Edited([](Library& l) { l.interfaces[1].functions[4].params[0].type.interfaceName = "IZ"; });
    EXPECT_FALSE(Deserialize(unknown.data(), unknown.size(), out, &error));
    EXPECT_NE(std::string::npos, error.find("IZ")) << error;
}

// A library that the reader accepts must also be one the runtime can serve.
void ExpectUsable(const std::vector<uint8_t>& bytes, size_t size)
{
    Library read;
    // Refusing damaged bytes is a fine outcome; only accepted ones go on to the runtime.
    if (!Deserialize(bytes.data(), size, read)) return;
    ITypeLib* lib = nullptr;
    // Fatal, so a failed creation returns before Release is called on a null pointer.
    ASSERT_EQ(S_OK, CreateTypeLib(std::move(read), &lib));
    lib->Release();
}

TEST(TypeLibFormat, TruncationsAndBitFlipsFailCleanly)
{
    const std::vector<uint8_t> valid = Serialize(SampleLibrary());
    for (size_t size = 0; size < valid.size(); ++size) {
        Library out;
        EXPECT_FALSE(Deserialize(valid.data(), size, out)) << "accepted " << size << " of " << valid.size();
    }
    std::vector<uint8_t> damaged = valid;
    for (size_t i = 0; i < damaged.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            damaged[i] ^= static_cast<uint8_t>(1u << bit);
            ExpectUsable(damaged, damaged.size());
            damaged[i] = valid[i];
        }
    }
    std::mt19937 random(20240601);
    for (int round = 0; round < 2000; ++round) {
        damaged = valid;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int k = 0; k < changes; ++k)
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        ExpectUsable(damaged, random() % (damaged.size() + 1));
    }
}

// Creation checks the model on its own, without the reader, and reports a bad argument rather than
// bad data.
TEST(TypeLibFormat, CreateTypeLibRejectsAnInvalidModel)
{
    Library lib = SampleLibrary();
    lib.coclasses[0].interfaces[0].interfaceName = "Nowhere";
    ITypeLib* out = reinterpret_cast<ITypeLib*>(1);
    EXPECT_EQ(E_INVALIDARG, CreateTypeLib(lib, &out));
    EXPECT_EQ(nullptr, out);
    // The library is valid here, which leaves the null output pointer as the only reason to fail.
    EXPECT_EQ(E_POINTER, CreateTypeLib(SampleLibrary(), nullptr));
}

}  // namespace
