// The byte sources: sizes, reads inside, across and past the end, what a
// source that did not open answers, the open and share modes a file source
// is given, a borrowed handle left open, a C runtime stream that cannot
// seek, the bounded helpers and the cursor.
#include "container_fixtures.h"
#include "containers/byte_source.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

namespace containers_test {
namespace {

using vek::ByteSource;
using vek::FileSource;
using vek::MemorySource;
using vek::SourceCursor;
using vek::StdioSource;

FileSource OpenForReading(const std::string& path, DWORD share = FILE_SHARE_READ)
{
    return FileSource(path, GENERIC_READ, share, FILE_FLAG_SEQUENTIAL_SCAN);
}

// Each kind of source over the same ten bytes.
class EverySource : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        bytes_ = Ramp(10, 0x30);
        path_ = scratch_.Path("ten.bin");
        WriteFileBytes(path_, bytes_);
        const std::string kind = GetParam();
        if (kind == "memory") source_ = std::make_unique<MemorySource>(bytes_);
        if (kind == "file") source_ = std::make_unique<FileSource>(OpenForReading(path_));
        if (kind == "stdio") source_ = std::make_unique<StdioSource>(path_);
        ASSERT_TRUE(source_);
    }

    Bytes Read(int64_t offset, size_t count, size_t* got)
    {
        Bytes into(count, 0xEE);
        *got = source_->ReadAt(offset, into);
        return into;
    }

    ScratchDir scratch_;
    Bytes bytes_;
    std::string path_;
    std::unique_ptr<ByteSource> source_;
};

TEST_P(EverySource, ReadsAtInsideAcrossAndPastTheEnd)
{
    EXPECT_EQ(source_->Size(), 10);
    const struct {
        int64_t offset;
        size_t count, got;
    } cases[] = {
        {0, 10, 10}, {3, 4, 4},  {7, 8, 3},
        {9, 1, 1},   {10, 1, 0}, {11, 4, 0},
        {-1, 4, 0},  {0, 0, 0},  {std::numeric_limits<int64_t>::max(), 4, 0},
        {2, 3, 3},  // backwards after reads further on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
        size_t got = 0;
        const Bytes read = Read(c.offset, c.count, &got);
        ASSERT_EQ(got, c.got);
        for (size_t i = 0; i < got; ++i)
            EXPECT_EQ(read[i], bytes_[size_t(c.offset) + i]);
        for (size_t i = got; i < c.count; ++i)
            EXPECT_EQ(read[i], 0xEE) << "written past what was read";
    }
}

TEST_P(EverySource, HelpersCheckTheSizeBeforeReadingOrAllocating)
{
    EXPECT_TRUE(source_->Holds(0, 10));
    EXPECT_TRUE(source_->Holds(10, 0));
    EXPECT_FALSE(source_->Holds(1, 10));
    EXPECT_FALSE(source_->Holds(-1, 1));
    EXPECT_FALSE(source_->Holds(11, 0));
    EXPECT_FALSE(source_->Holds(5, std::numeric_limits<uint64_t>::max()));

    Bytes four(4);
    EXPECT_TRUE(source_->ReadExactly(6, four));
    EXPECT_EQ(four, Bytes(bytes_.begin() + 6, bytes_.end()));
    EXPECT_FALSE(source_->ReadExactly(7, four));

    EXPECT_EQ(source_->ReadBytes(2, 5), Bytes(bytes_.begin() + 2, bytes_.begin() + 7));
    EXPECT_EQ(source_->ReadBytes(10, 0), Bytes{});
    EXPECT_FALSE(source_->ReadBytes(8, 3));
    // A count as a hostile size field would give: refused, nothing allocated.
    EXPECT_FALSE(source_->ReadBytes(0, std::numeric_limits<uint64_t>::max()));
    EXPECT_FALSE(source_->ReadBytes(0, uint64_t(1) << 40));
}

INSTANTIATE_TEST_SUITE_P(Sources, EverySource, testing::Values("memory", "file", "stdio"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(ByteSources, ThatDidNotOpenHaveNoSizeAndReadNothing)
{
    ScratchDir scratch;
    const std::string missing = scratch.Path("missing.bin");
    FileSource file = OpenForReading(missing);
    StdioSource stdio(missing);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_NE(file.OpenError(), 0u);
    EXPECT_FALSE(stdio.IsOpen());
    for (ByteSource* source : std::initializer_list<ByteSource*>{&file, &stdio}) {
        EXPECT_EQ(source->Size(), -1);
        Bytes into(4);
        EXPECT_EQ(source->ReadAt(0, into), 0u);
        EXPECT_FALSE(source->Holds(0, 0));
        EXPECT_FALSE(source->ReadBytes(0, 0));
    }
    // A folder opens with neither.
    EXPECT_FALSE(OpenForReading(scratch.Path("")).IsOpen());

    MemorySource empty;
    EXPECT_EQ(empty.Size(), 0);
    Bytes into(1);
    EXPECT_EQ(empty.ReadAt(0, into), 0u);
    EXPECT_EQ(empty.ReadBytes(0, 0), Bytes{});
}

TEST(FileSources, OpenWithTheShareModeTheyAreGiven)
{
    ScratchDir scratch;
    const std::string path = scratch.Path("shared.bin");
    WriteFileBytes(path, Ramp(16));
    {
        FileHandleProbe writer(path, GENERIC_WRITE);
        ASSERT_TRUE(writer.opened);
        // Sharing reading only cannot open beside a writer; sharing writing too can.
        EXPECT_FALSE(OpenForReading(path, FILE_SHARE_READ).IsOpen());
        FileSource both = OpenForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_TRUE(both.IsOpen());
        EXPECT_EQ(both.Size(), 16);
    }
    FileSource readOnly = OpenForReading(path, FILE_SHARE_READ);
    ASSERT_TRUE(readOnly.IsOpen());
    FileHandleProbe reader(path, GENERIC_READ);
    FileHandleProbe writer(path, GENERIC_WRITE);
    EXPECT_TRUE(reader.opened);
    EXPECT_FALSE(writer.opened);
}

TEST(FileSources, SeeAFileGrowAndReadOnFromAnywhere)
{
    ScratchDir scratch;
    const std::string path = scratch.Path("growing.bin");
    WriteFileBytes(path, Ramp(8));
    FileSource source = OpenForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_EQ(source.Size(), 8);
    Bytes grown = Ramp(8);
    grown.push_back(0x99);
    WriteFileBytes(path, grown);
    EXPECT_EQ(source.Size(), 9);
    EXPECT_EQ(source.ReadBytes(8, 1), Bytes{0x99});
    EXPECT_EQ(source.ReadBytes(0, 2), (Bytes{0, 1}));
}

TEST(FileSources, ABorrowedHandleIsReadButNotClosed)
{
    ScratchDir scratch;
    const std::string path = scratch.Path("borrowed.bin");
    WriteFileBytes(path, Ramp(12));
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    {
        FileSource borrowed = FileSource::Borrowing(handle);
        ASSERT_TRUE(borrowed.IsOpen());
        EXPECT_EQ(borrowed.Handle(), handle);
        EXPECT_EQ(borrowed.Size(), 12);
        EXPECT_EQ(borrowed.ReadBytes(4, 3), (Bytes{4, 5, 6}));
        // Moved, it is still a borrower.
        FileSource moved = std::move(borrowed);
        EXPECT_EQ(moved.ReadBytes(0, 1), Bytes{0});
        EXPECT_EQ(moved.ReadBytes(10, 2), (Bytes{10, 11}));
    }
    // Still open, its pointer where the last read ended.
    LARGE_INTEGER zero{}, position{};
    ASSERT_TRUE(SetFilePointerEx(handle, zero, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 12);
    uint8_t byte = 0xEE;
    DWORD got = 0;
    ASSERT_TRUE(SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN));
    ASSERT_TRUE(ReadFile(handle, &byte, 1, &got, nullptr));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 0);
    EXPECT_TRUE(CloseHandle(handle));

    EXPECT_FALSE(FileSource::Borrowing(INVALID_HANDLE_VALUE).IsOpen());
    EXPECT_EQ(FileSource::Borrowing(INVALID_HANDLE_VALUE).Size(), -1);
}

TEST(FileSources, AnOwnedHandleClosesWithTheSource)
{
    ScratchDir scratch;
    const std::string path = scratch.Path("owned.bin");
    WriteFileBytes(path, Ramp(4));
    {
        FileSource source = OpenForReading(path, FILE_SHARE_READ);
        ASSERT_TRUE(source.IsOpen());
        FileHandleProbe writer(path, GENERIC_WRITE);
        EXPECT_FALSE(writer.opened);  // the source's share mode holds
    }
    FileHandleProbe writer(path, GENERIC_WRITE);
    EXPECT_TRUE(writer.opened);  // and is gone with it
}

TEST(StdioSources, ReadAPipeInOrderWithoutASize)
{
    ScratchDir scratch;
    const std::string path = scratch.Path("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const Bytes sent = Ramp(300);
    std::thread writer([&] {
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) return;
        std::fwrite(sent.data(), 1, sent.size(), out);
        std::fclose(out);
    });
    // Checked after the writer is done, so that a failure cannot leave it blocked.
    size_t headGot = 0, restGot = 0, againGot = 0;
    int64_t size = 0;
    bool opened = false, vouched = true, seeks = true;
    Bytes head(100), rest(300);
    {
        StdioSource source(path);
        opened = source.IsOpen();
        size = source.Size();
        vouched = source.ReadBytes(0, 1).has_value();
        headGot = source.ReadAt(0, head);
        restGot = source.ReadAt(100, rest);
        Bytes again(1);
        againGot = source.ReadAt(0, again);  // a pipe does not go back
        SourceCursor cursor(source);
        seeks = cursor.Seek(0, SEEK_SET);
    }
    writer.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(size, -1);
    EXPECT_FALSE(vouched);  // no size: nothing can be vouched for
    EXPECT_EQ(headGot, 100u);
    EXPECT_EQ(Bytes(head.begin(), head.end()), Bytes(sent.begin(), sent.begin() + 100));
    EXPECT_EQ(restGot, 200u);
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 200), Bytes(sent.begin() + 100, sent.end()));
    EXPECT_EQ(againGot, 0u);
    EXPECT_FALSE(seeks);
}

TEST(SourceCursors, SeekFromEachOriginAndReadOn)
{
    const Bytes bytes = Ramp(20);
    MemorySource source(bytes);
    SourceCursor cursor(source);
    Bytes three(3);
    EXPECT_EQ(cursor.Read(three), 3u);
    EXPECT_EQ(three, (Bytes{0, 1, 2}));
    EXPECT_EQ(cursor.Tell(), 3);
    EXPECT_TRUE(cursor.Seek(4, SEEK_CUR));
    EXPECT_EQ(cursor.Read(three), 3u);
    EXPECT_EQ(three, (Bytes{7, 8, 9}));
    EXPECT_TRUE(cursor.Seek(-2, SEEK_END));
    EXPECT_EQ(cursor.Read(three), 2u);
    EXPECT_EQ(cursor.Tell(), 20);
    EXPECT_TRUE(cursor.Seek(5, SEEK_SET));
    EXPECT_EQ(cursor.Tell(), 5);

    // Before the start or from an unknown origin: refused, nothing moved.
    EXPECT_FALSE(cursor.Seek(-6, SEEK_CUR));
    EXPECT_FALSE(cursor.Seek(-21, SEEK_END));
    EXPECT_FALSE(cursor.Seek(-1, SEEK_SET));
    EXPECT_FALSE(cursor.Seek(0, 7));
    EXPECT_FALSE(cursor.Seek(std::numeric_limits<int64_t>::max(), SEEK_END));
    EXPECT_EQ(cursor.Tell(), 5);
    // Past the end is a place to stand, with nothing to read.
    EXPECT_TRUE(cursor.Seek(30, SEEK_SET));
    EXPECT_EQ(cursor.Read(three), 0u);
    EXPECT_EQ(cursor.Tell(), 30);
}

}  // namespace
}  // namespace containers_test
