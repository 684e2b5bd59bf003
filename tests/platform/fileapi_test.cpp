// The Win32 file API: share modes in one process and across processes,
// dispositions, transfers, large offsets, handles, attributes, temporary
// names, delete and move.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vekcom/fileapi.h"

#include "support/files.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD sR = FILE_SHARE_READ;
constexpr DWORD sW = FILE_SHARE_WRITE;
constexpr DWORD sD = FILE_SHARE_DELETE;
constexpr DWORD sAll = sR | sW | sD;

// Closes the handle it holds.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }
    void Close()
    {
        if (Valid()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
            DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Exit codes of a child that tried one open.
constexpr int kOpened = 0;
constexpr int kShareViolation = 1;
constexpr int kOtherError = 2;

int OpenOutcome(const std::string& path, DWORD access, DWORD share)
{
    Handle handle(Open(path, access, share));
    if (handle.Valid()) return kOpened;
    return GetLastError() == ERROR_SHARING_VIOLATION ? kShareViolation : kOtherError;
}

// Runs `body` in a forked child and returns its exit code (-1 if it died).
template <typename Body>
int InChild(Body body)
{
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FileApiTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    static void Put(const std::string& path, const std::string& text) { vektest::WriteFileText(path, text); }
    static std::string Get(const std::string& path) { return vektest::ReadFileText(path); }

    // Removed with everything in it, read-only parts too.
    vektest::ScratchDir scratch_{"vekfile"};
    std::string dir_ = scratch_.Folder().string();
};

// ---------------------------------------------------------------- share modes

struct ShareCase {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool opens;
};

const ShareCase kShareCases[] = {
    {R, sR, R, sR, true},         {R, sR, W, sR | sW, false},  // the first denies writing
    {R, sR | sW, W, sR, true},                                 // each allows what the other does
    {R, 0, R, sAll, false},                                    // the first denies reading
    {R, sR, R, 0, false},                                      // the second would deny the first's reading
    {W, sW, W, sW, true},         {W, sR | sW, R, sR, false},  // the second would deny the first's writing
    {RW, sR, R, sR | sW, true},   {RW, sR, W, sR | sW, false},
    {R, sR | sW, RW, sR, true},   {RW, sR | sW, W, sW, false},  // the second would deny the first's reading
    {W, sR, W, sR, false},        {R, sAll, DELETE, sAll, true},
    {R, sR, DELETE, sAll, false},  // delete access needs FILE_SHARE_DELETE
    {DELETE, sAll, R, sR, false},  // the second would deny the first's delete
    {0, 0, R, 0, true},            // a handle without access takes no part
    {R, 0, 0, 0, true},           {R, 0, FILE_READ_ATTRIBUTES, 0, true},
};

TEST_F(FileApiTest, ShareModesDecideASecondOpenInOneProcess)
{
    std::string path = Path("shared.bin");
    Put(path, "data");
    for (size_t i = 0; i < std::size(kShareCases); ++i) {
        const ShareCase& c = kShareCases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Handle first(Open(path, c.firstAccess, c.firstShare));
        ASSERT_TRUE(first.Valid()) << GetLastError();
        EXPECT_EQ(OpenOutcome(path, c.secondAccess, c.secondShare), c.opens ? kOpened : kShareViolation);
    }
}

TEST_F(FileApiTest, ShareModesDecideASecondOpenAcrossProcesses)
{
    std::string path = Path("shared.bin");
    Put(path, "data");
    for (size_t i = 0; i < std::size(kShareCases); ++i) {
        const ShareCase& c = kShareCases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Handle first(Open(path, c.firstAccess, c.firstShare));
        ASSERT_TRUE(first.Valid()) << GetLastError();
        int outcome = InChild([&] { return OpenOutcome(path, c.secondAccess, c.secondShare); });
        EXPECT_EQ(outcome, c.opens ? kOpened : kShareViolation);
    }
}

TEST_F(FileApiTest, ShareLocksEndWithTheHandleAndWithTheProcess)
{
    std::string path = Path("held.bin");
    Put(path, "data");
    {
        Handle exclusive(Open(path, RW, 0));
        ASSERT_TRUE(exclusive.Valid());
        EXPECT_EQ(OpenOutcome(path, R, sAll), kShareViolation);
    }
    EXPECT_EQ(OpenOutcome(path, R, sAll), kOpened);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        Handle exclusive(Open(path, R, 0));
        char byte = exclusive.Valid() ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    EXPECT_EQ(OpenOutcome(path, R, sAll), kShareViolation);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(OpenOutcome(path, R, sAll), kOpened);
}

// A file that is writable but not readable opens write-only; its handles
// must share and conflict like any other.
TEST_F(FileApiTest, WriteOnlyDescriptorsShareLikeOthers)
{
    std::string path = Path("writeonly.bin");
    Put(path, "data");
    ASSERT_EQ(chmod(path.c_str(), 0222), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    int result = InChild([&] {
        // The superuser could read anyway; a plain user cannot.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
        Handle first(Open(path, W, sW));
        Handle second(Open(path, W, sW));
        if (!first.Valid() || !second.Valid()) return 11;
        if (OpenOutcome(path, W, sR) != kShareViolation) return 12;
        Handle reader(Open(path, R, sAll));
        if (reader.Valid() || GetLastError() != ERROR_ACCESS_DENIED) return 13;
        DWORD written = 0;
        if (!WriteFile(first.Get(), "xy", 2, &written, nullptr) || written != 2) return 14;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

// Several processes take one file exclusively, by turns through read-only
// and read/write handles; no two may ever be inside at once. (No process is
// promised a turn, as on Windows; together they must make progress.)
TEST_F(FileApiTest, ExclusiveOpensExcludeEachOtherUnderContention)
{
    std::string path = Path("contended.bin");
    std::string inside = Path("inside.marker");
    Put(path, "data");
    constexpr int kProcesses = 4;
    constexpr int kRounds = 300;
    constexpr int kOtherFailure = 201, kTwoInside = 202, kMarkerLeft = 203;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            int entered = 0;
            for (int round = 0; round < kRounds; ++round) {
                DWORD access = (round + p) % 2 ? R : RW;
                Handle exclusive(Open(path, access, 0));
                if (!exclusive.Valid()) {
                    if (GetLastError() != ERROR_SHARING_VIOLATION) _exit(kOtherFailure);
                    continue;
                }
                Handle marker(Open(inside, W, 0, CREATE_NEW));
                if (!marker.Valid()) _exit(kTwoInside);
                ++entered;
                marker.Close();
                if (!DeleteFileA(inside.c_str())) _exit(kMarkerLeft);
            }
            _exit(std::min(entered, 200));
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    int entered = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_LE(WEXITSTATUS(status), 200);
        entered += WEXITSTATUS(status) <= 200 ? WEXITSTATUS(status) : 0;
    }
    EXPECT_GT(entered, 0);
}

TEST_F(FileApiTest, RefusedOverwriteLeavesTheFileIntact)
{
    std::string path = Path("precious.wav");
    Put(path, "precious");
    Handle reader(Open(path, R, sR));
    ASSERT_TRUE(reader.Valid());
    for (DWORD disposition : {DWORD(CREATE_ALWAYS), DWORD(TRUNCATE_EXISTING)}) {
        Handle writer(Open(path, W, sR | sW, disposition));
        EXPECT_FALSE(writer.Valid());
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(Get(path), "precious");
    }
    int child = InChild([&] {
        Handle writer(Open(path, W, sR | sW, CREATE_ALWAYS));
        return !writer.Valid() && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1;
    });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(Get(path), "precious");
}

// ---------------------------------------------------------------- dispositions

struct DispositionCase {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    const char* contentAfter;  // null: no file afterwards
};

const DispositionCase kDispositionCases[] = {
    {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
    {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
    {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
    {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
    {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
    {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
    {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
    {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
    {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
};

TEST_F(FileApiTest, DispositionsCreateOpenAndTruncateAsWindowsDoes)
{
    for (size_t i = 0; i < std::size(kDispositionCases); ++i) {
        const DispositionCase& c = kDispositionCases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        std::string path = Path("disposition" + std::to_string(i));
        if (c.exists) Put(path, "old");
        SetLastError(12345);
        Handle handle(Open(path, RW, 0, c.disposition));
        EXPECT_EQ(handle.Valid(), c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        handle.Close();
        EXPECT_EQ(fs::exists(path), c.contentAfter != nullptr);
        if (c.contentAfter) {
            EXPECT_EQ(Get(path), c.contentAfter);
        }
    }
}

struct BadOpen {
    std::string name;
    DWORD access, share, disposition, flags;
    DWORD error;
};

TEST_F(FileApiTest, BadOpensFailWithTheirWindowsErrors)
{
    Put(Path("file"), "x");
    fs::create_directory(Path("folder"));
    const BadOpen cases[] = {
        {"", R, 0, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {Path("missing/file"), R, 0, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {Path("missing/file"), W, 0, CREATE_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
        {Path("file/below"), R, 0, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {Path(std::string(300, 'n')), W, 0, CREATE_ALWAYS, 0, ERROR_FILENAME_EXCED_RANGE},
        {Path("folder"), R, sAll, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {Path("folder"), W, sAll, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {Path("file"), R, 0, 0, 0, ERROR_INVALID_PARAMETER},
        {Path("file"), R, 0, 6, 0, ERROR_INVALID_PARAMETER},
        {Path("file"), R, 0, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
        {Path("file"), R, 8, OPEN_EXISTING, 0, ERROR_INVALID_PARAMETER},
        {Path("file"), R, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, ERROR_INVALID_PARAMETER},
        {Path("file"), R, 0, OPEN_EXISTING, 0x04000000 /* delete on close */, ERROR_INVALID_PARAMETER},
    };
    for (const BadOpen& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 80));
        Handle handle(Open(c.name, c.access, c.share, c.disposition, c.flags));
        EXPECT_FALSE(handle.Valid());
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(CreateFileA(nullptr, R, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Get(Path("file")), "x");
}

// ---------------------------------------------------------------- transfers

TEST_F(FileApiTest, WrittenBytesReadBackThroughSeeksAndTruncation)
{
    std::string path = Path("data.bin");
    Handle handle(Open(path, RW, 0, CREATE_NEW));
    ASSERT_TRUE(handle.Valid());
    std::vector<unsigned char> pattern(10000);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<unsigned char>(i * 7 + i / 256);
    DWORD moved = 0;
    ASSERT_TRUE(WriteFile(handle.Get(), pattern.data(), DWORD(pattern.size()), &moved, nullptr));
    EXPECT_EQ(moved, pattern.size());
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(handle.Get(), &high), 10000u);
    EXPECT_EQ(high, 0u);

    EXPECT_EQ(SetFilePointer(handle.Get(), 100, nullptr, FILE_BEGIN), 100u);
    unsigned char buffer[64] = {};
    ASSERT_TRUE(ReadFile(handle.Get(), buffer, 50, &moved, nullptr));
    EXPECT_EQ(moved, 50u);
    EXPECT_EQ(std::memcmp(buffer, pattern.data() + 100, 50), 0);
    EXPECT_EQ(SetFilePointer(handle.Get(), -10, nullptr, FILE_CURRENT), 140u);
    EXPECT_EQ(SetFilePointer(handle.Get(), -1, nullptr, FILE_END), 9999u);
    ASSERT_TRUE(ReadFile(handle.Get(), buffer, 10, &moved, nullptr));
    EXPECT_EQ(moved, 1u);
    EXPECT_EQ(buffer[0], pattern[9999]);
    moved = 77;
    EXPECT_TRUE(ReadFile(handle.Get(), buffer, 10, &moved, nullptr));  // end of file
    EXPECT_EQ(moved, 0u);

    // A negative target fails and leaves the pointer where it was.
    EXPECT_EQ(SetFilePointer(handle.Get(), -10001, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    LARGE_INTEGER distance = {}, position = {};
    distance.QuadPart = -20000;
    EXPECT_FALSE(SetFilePointerEx(handle.Get(), distance, &position, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(handle.Get(), 0, nullptr, FILE_CURRENT), 10000u);
    EXPECT_EQ(SetFilePointer(handle.Get(), 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // Writing past the end fills the gap with zeros.
    distance.QuadPart = 100;
    ASSERT_TRUE(SetFilePointerEx(handle.Get(), distance, &position, FILE_END));
    EXPECT_EQ(position.QuadPart, 10100);
    ASSERT_TRUE(WriteFile(handle.Get(), "z", 1, &moved, nullptr));
    EXPECT_TRUE(WriteFile(handle.Get(), "ignored", 0, &moved, nullptr));
    EXPECT_EQ(moved, 0u);
    LARGE_INTEGER size = {};
    ASSERT_TRUE(GetFileSizeEx(handle.Get(), &size));
    EXPECT_EQ(size.QuadPart, 10101);
    EXPECT_EQ(SetFilePointer(handle.Get(), 10050, nullptr, FILE_BEGIN), 10050u);
    ASSERT_TRUE(ReadFile(handle.Get(), buffer, 10, &moved, nullptr));
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 10), std::vector<unsigned char>(10, 0));

    EXPECT_EQ(SetFilePointer(handle.Get(), 5000, nullptr, FILE_BEGIN), 5000u);
    ASSERT_TRUE(SetEndOfFile(handle.Get()));
    ASSERT_TRUE(GetFileSizeEx(handle.Get(), &size));
    EXPECT_EQ(size.QuadPart, 5000);
    EXPECT_TRUE(FlushFileBuffers(handle.Get()));
    handle.Close();
    std::string onDisk = Get(path);
    ASSERT_EQ(onDisk.size(), 5000u);
    EXPECT_EQ(std::memcmp(onDisk.data(), pattern.data(), 5000), 0);
}

TEST_F(FileApiTest, TransfersNeedTheRightAccess)
{
    std::string path = Path("access.bin");
    Put(path, "content");
    Handle reader(Open(path, R, sAll));
    Handle writer(Open(path, W, sAll));
    ASSERT_TRUE(reader.Valid() && writer.Valid());
    char buffer[8];
    DWORD moved = 5;
    EXPECT_FALSE(WriteFile(reader.Get(), "x", 1, &moved, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(moved, 0u);
    EXPECT_FALSE(SetEndOfFile(reader.Get()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(FlushFileBuffers(reader.Get()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(writer.Get(), buffer, 1, &moved, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    OVERLAPPED overlapped = {};
    EXPECT_FALSE(ReadFile(reader.Get(), buffer, 1, &moved, &overlapped));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(WriteFile(writer.Get(), "x", 1, &moved, &overlapped));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(ReadFile(reader.Get(), nullptr, 1, &moved, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Get(path), "content");
}

TEST_F(FileApiTest, PositionsBeyondFourGigabytesUseTheHighPart)
{
    std::string path = Path("sparse.bin");
    Handle handle(Open(path, RW, 0, CREATE_NEW));
    ASSERT_TRUE(handle.Valid());
    LONG high = 1;
    ASSERT_EQ(SetFilePointer(handle.Get(), 0x10, &high, FILE_BEGIN), 0x10u);
    EXPECT_EQ(high, 1);
    DWORD moved = 0;
    if (!WriteFile(handle.Get(), "Q", 1, &moved, nullptr))
        GTEST_SKIP() << "no sparse 4 GiB file here, error " << GetLastError();
    DWORD sizeHigh = 0;
    EXPECT_EQ(GetFileSize(handle.Get(), &sizeHigh), 0x11u);
    EXPECT_EQ(sizeHigh, 1u);
    EXPECT_EQ(GetFileSize(handle.Get(), nullptr), 0x11u);  // the low part only
    LARGE_INTEGER size = {};
    ASSERT_TRUE(GetFileSizeEx(handle.Get(), &size));
    EXPECT_EQ(size.QuadPart, 0x100000011LL);

    // Back across the 4 GiB line with a negative 64-bit distance.
    high = -1;
    EXPECT_EQ(SetFilePointer(handle.Get(), -0x20, &high, FILE_CURRENT), 0xFFFFFFF1u);
    EXPECT_EQ(high, 0);
    // Without a high part the distance is a signed 32-bit number.
    EXPECT_EQ(SetFilePointer(handle.Get(), 0x1F, nullptr, FILE_CURRENT), 0x10u);
    LARGE_INTEGER zero = {}, position = {};
    ASSERT_TRUE(SetFilePointerEx(handle.Get(), zero, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 0x100000010LL);
    char byte = 0;
    ASSERT_TRUE(ReadFile(handle.Get(), &byte, 1, &moved, nullptr));
    EXPECT_EQ(byte, 'Q');
    EXPECT_EQ(SetFilePointer(handle.Get(), -1, nullptr, FILE_CURRENT), 0x10u);
    ASSERT_TRUE(SetFilePointerEx(handle.Get(), zero, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 0x100000010LL);

    // 0xFFFFFFFF is a valid low part: the cleared error tells it apart.
    high = 0;
    SetLastError(99);
    EXPECT_EQ(SetFilePointer(handle.Get(), LONG(-1), &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
    EXPECT_EQ(high, 0);
    ASSERT_TRUE(SetFilePointerEx(handle.Get(), zero, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 0xFFFFFFFFLL);
}

// ---------------------------------------------------------------- handles

TEST_F(FileApiTest, BadAndClosedHandlesFailWithoutTouchingFiles)
{
    std::string path = Path("handles.bin");
    Put(path, "abc");
    HANDLE closed = Open(path, RW, sAll);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(closed));
    // The slot may be reused; the old value must stay dead.
    Handle reopened(Open(path, RW, sAll));
    ASSERT_TRUE(reopened.Valid());
    EXPECT_NE(reopened.Get(), closed);

    int local = 0;
    const HANDLE bad[] = {nullptr,
                          INVALID_HANDLE_VALUE,
                          reinterpret_cast<HANDLE>(uintptr_t(0x1234)),
                          reinterpret_cast<HANDLE>(&local),
                          reinterpret_cast<HANDLE>(uintptr_t(3)),
                          closed};
    for (HANDLE h : bad) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        char buffer[4];
        DWORD moved = 0, high = 0;
        LARGE_INTEGER value = {};
        auto expectInvalid = [](bool failed) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        };
        expectInvalid(!ReadFile(h, buffer, 1, &moved, nullptr));
        expectInvalid(!WriteFile(h, "x", 1, &moved, nullptr));
        expectInvalid(SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER);
        expectInvalid(!SetFilePointerEx(h, value, &value, FILE_BEGIN));
        expectInvalid(GetFileSize(h, &high) == INVALID_FILE_SIZE);
        expectInvalid(!GetFileSizeEx(h, &value));
        expectInvalid(!SetEndOfFile(h));
        expectInvalid(!FlushFileBuffers(h));
        expectInvalid(!CloseHandle(h));
    }
    EXPECT_EQ(Get(path), "abc");
    char buffer[4] = {};
    DWORD moved = 0;
    EXPECT_TRUE(ReadFile(reopened.Get(), buffer, 3, &moved, nullptr));
    EXPECT_EQ(std::string(buffer, moved), "abc");
}

TEST_F(FileApiTest, HandlesWorkFromManyThreads)
{
    std::string shared = Path("shared.bin");
    Put(shared, std::string(4096, 's'));
    HANDLE common = Open(shared, R, sAll);
    ASSERT_NE(common, INVALID_HANDLE_VALUE);
    constexpr int kThreads = 8;
    std::atomic<int> failures{0};
    std::atomic<int> closes{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string own = Path("thread" + std::to_string(t));
            for (int round = 0; round < 50; ++round) {
                Handle handle(Open(own, RW, 0, CREATE_ALWAYS));
                DWORD moved = 0;
                char text[16];
                int length = snprintf(text, sizeof text, "%d:%d", t, round);
                char back[16] = {};
                bool ok = handle.Valid() && WriteFile(handle.Get(), text, DWORD(length), &moved, nullptr) &&
                          SetFilePointer(handle.Get(), 0, nullptr, FILE_BEGIN) == 0 &&
                          ReadFile(handle.Get(), back, sizeof back, &moved, nullptr) &&
                          std::string(back, moved) == text;
                char block[64];
                ok = ok && ReadFile(common, block, sizeof block, &moved, nullptr);
                if (!ok) ++failures;
            }
            // All threads race to close the shared handle once all are done.
            ++finished;
            while (finished.load() < kThreads)
                std::this_thread::yield();
            if (CloseHandle(common)) ++closes;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(closes.load(), 1);  // the shared handle closes exactly once
}

// ---------------------------------------------------------------- attributes

TEST_F(FileApiTest, AttributesFollowTheOwnerWriteBit)
{
    std::string path = Path("song.wav");
    Put(path, "riff");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(GetFileAttributesA(path.c_str()), FILE_ATTRIBUTE_ARCHIVE);

    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA(path.c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    // Read-only binds everybody, the superuser too.
    for (DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(CREATE_ALWAYS), DWORD(OPEN_ALWAYS)}) {
        Handle writer(Open(path, W, sAll, disposition));
        EXPECT_FALSE(writer.Valid());
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    EXPECT_TRUE(Handle(Open(path, R, sAll)).Valid());
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Get(path), "riff");

    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(path.c_str()), FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_TRUE(DeleteFileA(path.c_str()));

    // A file created read-only is writable through the handle that made it.
    std::string created = Path("made-readonly.wav");
    Handle maker(Open(created, RW, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(maker.Valid());
    DWORD moved = 0;
    EXPECT_TRUE(WriteFile(maker.Get(), "abc", 3, &moved, nullptr));
    maker.Close();
    EXPECT_EQ(GetFileAttributesA(created.c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Get(created), "abc");
}

TEST_F(FileApiTest, AttributesOfFoldersHiddenAndMissingNames)
{
    fs::create_directory(Path("folder"));
    Put(Path(".hidden"), "");
    EXPECT_EQ(GetFileAttributesA(Path("folder").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA((Path("folder") + "/").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA(Path(".hidden").c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(GetFileAttributesA("/dev/null"), FILE_ATTRIBUTE_NORMAL);

    EXPECT_EQ(GetFileAttributesA(Path("missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA(Path("missing/below").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    EXPECT_FALSE(SetFileAttributesA(Path("missing").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(SetFileAttributesA(Path(".hidden").c_str(), 0x40000000u));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// ---------------------------------------------------------------- temporary files

class TempDirectory {
public:
    explicit TempDirectory(const char* value)
    {
        const char* old = getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }
    ~TempDirectory()
    {
        if (had_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST_F(FileApiTest, TempPathEndsInASlashAndReportsTheSizeItNeeds)
{
    {
        TempDirectory env(dir_.c_str());
        std::string expected = dir_ + "/";
        DWORD needed = GetTempPathA(0, nullptr);
        EXPECT_EQ(needed, expected.size() + 1);
        std::vector<char> small(needed - 1, '#');
        EXPECT_EQ(GetTempPathA(DWORD(small.size()), small.data()), needed);
        EXPECT_EQ(std::string(small.begin(), small.end()), std::string(small.size(), '#'));
        std::vector<char> exact(needed, '#');
        EXPECT_EQ(GetTempPathA(needed, exact.data()), needed - 1);
        EXPECT_EQ(std::string(exact.data()), expected);
    }
    {
        TempDirectory env((dir_ + "/").c_str());
        char buffer[MAX_PATH];
        EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), dir_.size() + 1);
        EXPECT_EQ(std::string(buffer), dir_ + "/");
    }
    for (const char* fallback : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        TempDirectory env(fallback);
        char buffer[MAX_PATH];
        EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), 5u);
        EXPECT_STREQ(buffer, "/tmp/");
    }
}

TEST_F(FileApiTest, TempFileNamesAreUniqueAndCreated)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 60;
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::vector<UINT>> numbers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                char name[MAX_PATH];
                UINT number = GetTempFileNameA(dir_.c_str(), "vekaudio", 0, name);
                names[t].push_back(number ? name : "");
                numbers[t].push_back(number);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> seen;
    std::regex shape(std::regex_replace(dir_, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                     "/vek([0-9A-F]{1,4})\\.tmp");
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const std::string& name = names[t][i];
            std::smatch match;
            ASSERT_TRUE(std::regex_match(name, match, shape)) << name;
            EXPECT_EQ(std::stoul(match[1].str(), nullptr, 16), numbers[t][i]);
            EXPECT_TRUE(fs::is_regular_file(name));
            EXPECT_EQ(fs::file_size(name), 0u);
            seen.insert(name);
        }
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kEach));
}

TEST_F(FileApiTest, TempFileNameWithAGivenNumberOnlyBuildsTheName)
{
    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA(dir_.c_str(), "wav", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(std::string(name), dir_ + "/wav1A2B.tmp");
    EXPECT_FALSE(fs::exists(name));
    // Three characters of the prefix, never part of one.
    EXPECT_EQ(GetTempFileNameA((dir_ + "/").c_str(), "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 0x10, name), 0x10u);
    EXPECT_EQ(std::string(name), dir_ + "/\xC3\xA4\xC3\xB6\xC3\xBC"
                                        "10.tmp");
    EXPECT_EQ(GetTempFileNameA(dir_.c_str(), nullptr, 0xF, name), 0xFu);
    EXPECT_EQ(std::string(name), dir_ + "/F.tmp");

    std::string longPath = "/" + std::string(MAX_PATH - 8, 'p');
    EXPECT_EQ(GetTempFileNameA(longPath.c_str(), "abc", 0, name), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(GetTempFileNameA(Path("missing").c_str(), "abc", 0, name), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
    EXPECT_EQ(GetTempFileNameA(dir_.c_str(), "../x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
    EXPECT_TRUE(fs::is_empty(dir_));
}

// ---------------------------------------------------------------- delete and move

TEST_F(FileApiTest, DeleteRespectsShareDeleteAndReadOnly)
{
    std::string path = Path("open.wav");
    Put(path, "keep");
    {
        Handle reader(Open(path, R, sR | sW));
        EXPECT_FALSE(DeleteFileA(path.c_str()));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        int child =
            InChild([&] { return !DeleteFileA(path.c_str()) && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1; });
        EXPECT_EQ(child, 0);
        EXPECT_EQ(Get(path), "keep");
    }
    {
        Handle reader(Open(path, R, sAll));
        EXPECT_TRUE(DeleteFileA(path.c_str()));
        EXPECT_FALSE(fs::exists(path));
        char buffer[8];
        DWORD moved = 0;
        EXPECT_TRUE(ReadFile(reader.Get(), buffer, sizeof buffer, &moved, nullptr));
        EXPECT_EQ(std::string(buffer, moved), "keep");
    }
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileA(Path("missing/file").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    fs::create_directory(Path("folder"));
    EXPECT_FALSE(DeleteFileA(Path("folder").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_directory(Path("folder")));
}

TEST_F(FileApiTest, MoveRespectsShareDeleteAndExistingTargets)
{
    std::string from = Path("from.wav");
    std::string to = Path("to.wav");
    Put(from, "source");
    Put(to, "target");
    {
        Handle reader(Open(from, R, sR | sW));
        EXPECT_FALSE(MoveFileExA(from.c_str(), Path("elsewhere").c_str(), 0));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    }
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    {
        Handle targetReader(Open(to, R, sR));
        EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    }
    ASSERT_TRUE(SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(Get(from), "source");
    EXPECT_EQ(Get(to), "target");
    {
        // Sharing delete lets the file move under an open handle.
        Handle reader(Open(from, R, sAll));
        EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    }
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(Get(to), "source");

    EXPECT_FALSE(MoveFileExA(from.c_str(), Path("x").c_str(), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(MoveFileExA(to.c_str(), Path("missing/x").c_str(), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(MoveFileExA(to.c_str(), nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(MoveFileExA(to.c_str(), Path("x").c_str(), 0x4 /* at reboot */));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Get(to), "source");
}

TEST_F(FileApiTest, MoveAcrossFileSystemsCopiesOnlyWhenAllowed)
{
    struct stat here = {}, there = {};
    if (stat(dir_.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    std::string from = Path("local.wav");
    std::string content(3 << 20, 'a');
    for (size_t i = 0; i < content.size(); i += 4093)
        content[i] = char('a' + i % 26);
    Put(from, content);
    ASSERT_EQ(chmod(from.c_str(), 0640), 0);
    std::string to = "/dev/shm/" + fs::path(dir_).filename().string() + "-moved.wav";
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SAME_DEVICE));
    EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(Get(to), content);
    struct stat moved = {};
    ASSERT_EQ(stat(to.c_str(), &moved), 0);
    EXPECT_EQ(moved.st_mode & 0777, 0640u);
    // Back again onto an existing file: only with MOVEFILE_REPLACE_EXISTING.
    Put(from, "old");
    EXPECT_FALSE(MoveFileExA(to.c_str(), from.c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExA(to.c_str(), from.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Get(from), content);
    EXPECT_FALSE(fs::exists(to));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    unlink(to.c_str());
}

// ---------------------------------------------------------------- names and errors

TEST_F(FileApiTest, Utf8NamesWorkThroughout)
{
    const std::string name = Path("\xC3\x9Cn\xC3\xAF"
                                  "c\xC3\xB8"
                                  "d\xC3\xA9 \xE9\x9F\xB3\xE6\xA5\xBD \xF0\x9F\x8E\xB5.wav");
    const std::string other = Path("\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.wav");
    Handle handle(Open(name, RW, 0, CREATE_NEW));
    ASSERT_TRUE(handle.Valid());
    DWORD moved = 0;
    ASSERT_TRUE(WriteFile(handle.Get(), "tune", 4, &moved, nullptr));
    handle.Close();
    // The name on disk is exactly the UTF-8 bytes.
    ASSERT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::directory_iterator(dir_)->path().string(), name);
    EXPECT_EQ(GetFileAttributesA(name.c_str()), FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_TRUE(MoveFileExA(name.c_str(), other.c_str(), 0));
    EXPECT_EQ(Get(other), "tune");
    char temp[MAX_PATH];
    EXPECT_NE(GetTempFileNameA(dir_.c_str(), "\xE9\x9F\xB3", 0, temp), 0u);
    EXPECT_TRUE(DeleteFileA(temp));
    EXPECT_TRUE(DeleteFileA(other.c_str()));
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(FileApiTest, FullDiskAndSizeLimitReportWhatWasWritten)
{
    Handle full(Open("/dev/full", W, sAll));
    ASSERT_TRUE(full.Valid()) << GetLastError();
    DWORD moved = 9;
    EXPECT_FALSE(WriteFile(full.Get(), "abc", 3, &moved, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(moved, 0u);

    std::string path = Path("limited.bin");
    int child = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        Handle handle(Open(path, W, 0, CREATE_NEW));
        std::string block(1500, 'b');
        DWORD written = 0;
        if (!handle.Valid()) return 11;
        if (WriteFile(handle.Get(), block.data(), DWORD(block.size()), &written, nullptr)) return 12;
        if (GetLastError() != ERROR_FILE_TOO_LARGE) return 13;
        return written == 1000 ? 0 : 14;
    });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(fs::file_size(path), 1000u);
}

TEST_F(FileApiTest, RunningOutOfDescriptorsIsReported)
{
    std::string path = Path("many.bin");
    Put(path, "x");
    int child = InChild([&] {
        struct rlimit limit = {};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
        std::vector<HANDLE> handles;
        for (int i = 0; i < 100; ++i) {
            HANDLE h = Open(path, R, sAll);
            if (h == INVALID_HANDLE_VALUE) {
                DWORD error = GetLastError();
                for (HANDLE open : handles)
                    CloseHandle(open);
                return error == ERROR_TOO_MANY_OPEN_FILES && !handles.empty() ? 0 : 11;
            }
            handles.push_back(h);
        }
        return 12;
    });
    EXPECT_EQ(child, 0);
}

}  // namespace
