// The bounded byte reader and writer: every width in both byte orders, the
// signed forms, reads that do not fit (which must move nothing), child
// readers, item counts that would overflow, the field loads and stores at
// fixed offsets, and writer/reader round trips.
#include "containers/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace vek {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kCounting = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

// One read of the reader: its width and the value it gives over kCounting.
// `read` passes the value through whatever the read did to it.
struct ReadCase {
    const char* name;
    size_t width;
    uint64_t expected;
    std::function<bool(ByteReader&, uint64_t&)> read;
};

template <class T, bool (ByteReader::*Read)(T&)>
std::function<bool(ByteReader&, uint64_t&)> Unsigned()
{
    return [](ByteReader& r, uint64_t& out) {
        T value = T(out);
        const bool read = (r.*Read)(value);
        out = value;
        return read;
    };
}

const ReadCase kReads[] = {
    {"Read8", 1, 0x01, Unsigned<uint8_t, &ByteReader::Read8>()},
    {"Read16", 2, 0x0201, Unsigned<uint16_t, &ByteReader::Read16>()},
    {"Read32", 4, 0x04030201, Unsigned<uint32_t, &ByteReader::Read32>()},
    {"Read64", 8, 0x0807060504030201, Unsigned<uint64_t, &ByteReader::Read64>()},
    {"Read16Be", 2, 0x0102, Unsigned<uint16_t, &ByteReader::Read16Be>()},
    {"Read24Be", 3, 0x010203, Unsigned<uint32_t, &ByteReader::Read24Be>()},
    {"Read32Be", 4, 0x01020304, Unsigned<uint32_t, &ByteReader::Read32Be>()},
    {"Read64Be", 8, 0x0102030405060708, Unsigned<uint64_t, &ByteReader::Read64Be>()},
    {"ReadFourCc", 4, FourCc('\x01', '\x02', '\x03', '\x04'), Unsigned<uint32_t, &ByteReader::ReadFourCc>()},
};

TEST(ByteReader, EachWidthReadsItsBytesInItsOrderAndMovesByItsWidth)
{
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.name);
        ByteReader reader(kCounting);
        ASSERT_TRUE(reader.Skip(1));
        uint64_t value = 0;
        ASSERT_TRUE(c.read(reader, value));
        // From offset 1 each byte is one more than at offset 0.
        uint64_t shifted = 0;
        for (size_t i = 0; i < c.width; ++i)
            shifted |= uint64_t(((c.expected >> (8 * i)) & 0xFF) + 1) << (8 * i);
        EXPECT_EQ(value, shifted);
        EXPECT_EQ(reader.Offset(), 1 + c.width);
    }
}

TEST(ByteReader, AReadThatDoesNotFitFailsAndMovesNothing)
{
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.name);
        // One byte short of the width, after a first byte already read.
        const Bytes bytes(c.width, 0xAA);
        ByteReader reader(bytes);
        ASSERT_TRUE(reader.Skip(1));
        uint64_t value = 0x5A;
        EXPECT_FALSE(c.read(reader, value));
        EXPECT_EQ(value, 0x5Au);  // not written
        EXPECT_EQ(reader.Offset(), 1u);
        EXPECT_EQ(reader.Remaining(), c.width - 1);
        // Exactly the width fits.
        ByteReader exact(bytes);
        EXPECT_TRUE(c.read(exact, value));
        EXPECT_TRUE(exact.AtEnd());
    }
}

TEST(ByteReader, SignedFormsAreTwosComplement)
{
    const Bytes bytes = {0xFE, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFE};
    ByteReader reader(bytes);
    int16_t s16 = 0;
    int32_t s32 = 0;
    ASSERT_TRUE(reader.ReadS16(s16));
    EXPECT_EQ(s16, -2);
    ASSERT_TRUE(reader.Seek(0));
    ASSERT_TRUE(reader.ReadS32(s32));
    EXPECT_EQ(s32, -2);
    ASSERT_TRUE(reader.ReadS16Be(s16));
    EXPECT_EQ(s16, std::numeric_limits<int16_t>::min());
    ASSERT_TRUE(reader.ReadS32Be(s32));
    EXPECT_EQ(s32, std::numeric_limits<int32_t>::min());
    ASSERT_TRUE(reader.ReadS16Be(s16));
    EXPECT_EQ(s16, -2);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_FALSE(reader.ReadS16(s16));
    EXPECT_EQ(s16, -2);
}

TEST(ByteReader, BytesSkipAndSeekStayInsideTheBuffer)
{
    ByteReader reader(kCounting);
    std::span<const uint8_t> view;
    ASSERT_TRUE(reader.ReadBytes(3, view));
    EXPECT_EQ(Bytes(view.begin(), view.end()), (Bytes{1, 2, 3}));
    EXPECT_FALSE(reader.ReadBytes(7, view));
    EXPECT_EQ(reader.Offset(), 3u);
    EXPECT_FALSE(reader.Skip(7));
    EXPECT_TRUE(reader.Skip(6));
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_TRUE(reader.ReadBytes(0, view));
    EXPECT_TRUE(reader.Seek(kCounting.size()));
    EXPECT_FALSE(reader.Seek(kCounting.size() + 1));
    EXPECT_TRUE(reader.Seek(2));
    EXPECT_EQ(reader.Rest().size(), 7u);
    EXPECT_EQ(reader.Rest()[0], 3);
}

TEST(ByteReader, AChildSeesOnlyItsPayloadAndTheParentMovesPastIt)
{
    ByteReader parent(kCounting);
    ASSERT_TRUE(parent.Skip(2));
    ByteReader child;
    ASSERT_TRUE(parent.Child(4, child));
    EXPECT_EQ(parent.Offset(), 6u);
    EXPECT_EQ(child.Size(), 4u);
    uint32_t value = 0;
    ASSERT_TRUE(child.Read32Be(value));
    EXPECT_EQ(value, 0x03040506u);
    uint8_t more = 0;
    EXPECT_FALSE(child.Read8(more));  // the parent's next byte is not the child's

    // A declared size beyond what is left: refused, nothing moved.
    ByteReader grandchild;
    EXPECT_FALSE(parent.Child(4, grandchild));
    EXPECT_EQ(parent.Offset(), 6u);
    EXPECT_EQ(grandchild.Size(), 0u);
    EXPECT_TRUE(parent.Child(3, grandchild));
    EXPECT_TRUE(parent.AtEnd());
}

TEST(ByteReader, HasItemsNeverOverflows)
{
    const Bytes bytes(100);
    ByteReader reader(bytes);
    ASSERT_TRUE(reader.Skip(4));  // 96 remain
    const struct {
        uint64_t count, itemSize;
        bool holds;
    } cases[] = {
        {12, 8, true},
        {13, 8, false},
        {96, 1, true},
        {97, 1, false},
        {0, 1'000'000, true},
        {1, 0, true},
        // count x size wraps to a small number in 64 bits.
        {uint64_t(1) << 61, 8, false},
        {(uint64_t(1) << 63) + 1, 2, false},
        {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max(), false},
        {1, std::numeric_limits<uint64_t>::max(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reader.HasItems(c.count, c.itemSize), c.holds) << c.count << " x " << c.itemSize;
    }
}

TEST(ByteFields, LoadsAtAFixedOffsetNeedTheWholeField)
{
    const std::span<const uint8_t> bytes(kCounting);
    EXPECT_EQ(Le16At(bytes, 0), 0x0201);
    EXPECT_EQ(Le32At(bytes, 5), 0x09080706u);
    EXPECT_EQ(Le64At(bytes, 1), 0x0908070605040302u);
    EXPECT_EQ(Be16At(bytes, 7), 0x0809);
    EXPECT_EQ(Be24At(bytes, 6), 0x070809u);
    EXPECT_EQ(Be32At(bytes, 0), 0x01020304u);
    EXPECT_EQ(Be64At(bytes, 0), 0x0102030405060708u);

    EXPECT_FALSE(Le16At(bytes, 8));
    EXPECT_FALSE(Le32At(bytes, 6));
    EXPECT_FALSE(Le64At(bytes, 2));
    EXPECT_FALSE(Be16At(bytes, 8));
    EXPECT_FALSE(Be24At(bytes, 7));
    EXPECT_FALSE(Be32At(bytes, 6));
    EXPECT_FALSE(Be64At(bytes, 2));
    // Offsets at, past and far past the end (no wrap of offset + width).
    EXPECT_FALSE(Le16At(bytes, 9));
    EXPECT_FALSE(Be32At(bytes, 10));
    EXPECT_FALSE(Le64At(bytes, std::numeric_limits<size_t>::max() - 2));
    EXPECT_FALSE(Be16At({}, 0));
}

TEST(ByteFields, StoresWriteOnlyWhereTheFieldFits)
{
    const struct {
        const char* name;
        size_t width;
        std::function<bool(std::span<uint8_t>, size_t)> store;
        Bytes written;  // at offset 1 of a zeroed buffer
    } cases[] = {
        {"StoreLe16At", 2, [](std::span<uint8_t> b, size_t at) { return StoreLe16At(b, at, 0xA1B2); }, {0xB2, 0xA1}},
        {"StoreLe32At",
         4,
         [](std::span<uint8_t> b, size_t at) { return StoreLe32At(b, at, 0xA1B2C3D4); },
         {0xD4, 0xC3, 0xB2, 0xA1}},
        {"StoreBe16At", 2, [](std::span<uint8_t> b, size_t at) { return StoreBe16At(b, at, 0xA1B2); }, {0xA1, 0xB2}},
        {"StoreBe32At",
         4,
         [](std::span<uint8_t> b, size_t at) { return StoreBe32At(b, at, 0xA1B2C3D4); },
         {0xA1, 0xB2, 0xC3, 0xD4}},
        {"StoreBe64At",
         8,
         [](std::span<uint8_t> b, size_t at) { return StoreBe64At(b, at, 0x0102030405060708); },
         {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes exact(1 + c.width, 0);
        ASSERT_TRUE(c.store(exact, 1));
        EXPECT_EQ(exact[0], 0);
        EXPECT_EQ(Bytes(exact.begin() + 1, exact.end()), c.written);

        Bytes tooShort(c.width, 0);
        EXPECT_FALSE(c.store(tooShort, 1));
        EXPECT_EQ(tooShort, Bytes(c.width, 0));
        EXPECT_FALSE(c.store(tooShort, std::numeric_limits<size_t>::max()));
    }
    uint8_t four[4] = {};
    StoreLittle32(four, 0x11223344);
    EXPECT_EQ(Le32At(four, 0), 0x11223344u);
}

TEST(ByteWriter, WhatItWritesTheReaderReadsBack)
{
    ByteWriter writer;
    writer.Put8(0x7F);
    writer.Put16(0xBEEF);
    writer.Put32(0xDEADBEEF);
    writer.Put64(0x0123456789ABCDEF);
    writer.Put16Be(0xBEEF);
    writer.Put24Be(0xABCDEF);
    writer.Put32Be(0xDEADBEEF);
    writer.Put64Be(0x0123456789ABCDEF);
    writer.PutFourCc(FourCc("fmt "));
    writer.PutBytes(Bytes{9, 8, 7});
    writer.PutZeros(2);
    ASSERT_EQ(writer.Size(), 1u + 2 + 4 + 8 + 2 + 3 + 4 + 8 + 4 + 3 + 2);

    ByteReader reader(writer.Bytes());
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    ASSERT_TRUE(reader.Read8(u8));
    EXPECT_EQ(u8, 0x7F);
    ASSERT_TRUE(reader.Read16(u16));
    EXPECT_EQ(u16, 0xBEEF);
    ASSERT_TRUE(reader.Read32(u32));
    EXPECT_EQ(u32, 0xDEADBEEFu);
    ASSERT_TRUE(reader.Read64(u64));
    EXPECT_EQ(u64, 0x0123456789ABCDEFu);
    ASSERT_TRUE(reader.Read16Be(u16));
    EXPECT_EQ(u16, 0xBEEF);
    ASSERT_TRUE(reader.Read24Be(u32));
    EXPECT_EQ(u32, 0xABCDEFu);
    ASSERT_TRUE(reader.Read32Be(u32));
    EXPECT_EQ(u32, 0xDEADBEEFu);
    ASSERT_TRUE(reader.Read64Be(u64));
    EXPECT_EQ(u64, 0x0123456789ABCDEFu);
    ASSERT_TRUE(reader.ReadFourCc(u32));
    EXPECT_EQ(u32, FourCc('f', 'm', 't', ' '));
    std::span<const uint8_t> tail;
    ASSERT_TRUE(reader.ReadBytes(5, tail));
    EXPECT_EQ(Bytes(tail.begin(), tail.end()), (Bytes{9, 8, 7, 0, 0}));
    EXPECT_TRUE(reader.AtEnd());

    // A size patched in place after its payload was written.
    ByteWriter chunk;
    chunk.PutFourCc(FourCc("data"));
    chunk.Put32(0);
    chunk.PutBytes(Bytes(5, 1));
    ASSERT_TRUE(StoreLe32At(chunk.Mutable(), 4, uint32_t(chunk.Size() - 8)));
    EXPECT_EQ(Le32At(chunk.Bytes(), 4), 5u);
    const Bytes taken = chunk.Take();
    EXPECT_EQ(taken.size(), 13u);
}

TEST(ByteFields, FourCcKeepsTheFirstCharacterLow)
{
    EXPECT_EQ(FourCc('R', 'I', 'F', 'F'), 0x46464952u);
    EXPECT_EQ(FourCc("RIFF"), FourCc('R', 'I', 'F', 'F'));
    EXPECT_EQ(FourCc("RIF"), 0u);
    EXPECT_EQ(FourCc("RIFFS"), 0u);
    const Bytes bytes = {'W', 'A', 'V', 'E'};
    EXPECT_EQ(Le32At(bytes, 0), FourCc("WAVE"));
}

}  // namespace
}  // namespace vek
