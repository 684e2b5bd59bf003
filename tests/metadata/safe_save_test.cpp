// Saves never lose the original: a committed replacement has the new bytes
// and the old mode, anything short of a commit leaves the original as it
// was and no temporary file behind.
#include "metadata/safe_save.h"

#include "support/files.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vek::SafeReplacement;

class SafeSaveTest : public ::testing::Test {
protected:
    SafeSaveTest()
        : scratch_(std::string("vek-safe-save-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          folder_(scratch_.Folder())
    {}
    // A test may leave the folder itself read-only; the scratch folder only
    // opens what lies inside it.
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    }

    std::string Make(const std::string& name, const std::string& contents)
    {
        const std::string path = scratch_.Path(name);
        vektest::WriteFileText(path, contents);
        return path;
    }
    static std::string Contents(const std::string& path) { return vektest::ReadFileText(path); }
    // Every file of the folder but the named ones.
    std::vector<std::string> Others(const std::vector<std::string>& expected) const
    {
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
        }
        return others;
    }
    static std::span<const uint8_t> Bytes(const std::string& text)
    {
        return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    }

    vektest::ScratchDir scratch_;
    fs::path folder_;
};

TEST_F(SafeSaveTest, CommitReplacesTheContentsAndKeepsTheMode)
{
    const std::string path = Make("song.mp3", "old contents");
    // A file a user made with a name an older save scheme would have used.
    const std::string neighbour = Make("song.mp3~", "the user's own");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    auto save = SafeReplacement::Begin(path);
    ASSERT_TRUE(save);
    // Unnamed, or named in the same folder: the rename is atomic either way.
    EXPECT_TRUE(save->TemporaryPath().empty() || save->TemporaryPath().rfind(folder_.string(), 0) == 0);
    ASSERT_TRUE(save->Write(Bytes("new ")));
    const std::string source = Make("source.bin", "0123456789");
    const int descriptor = ::open(source.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    ASSERT_TRUE(save->CopyFrom(descriptor, 2, 5));
    ::close(descriptor);
    EXPECT_EQ(save->Size(), 9);
    EXPECT_EQ(Contents(path), "old contents");  // untouched until the commit
    ASSERT_TRUE(save->Commit());
    EXPECT_EQ(Contents(path), "new 23456");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Contents(neighbour), "the user's own");
    save.reset();
    EXPECT_EQ(Others({"song.mp3", "song.mp3~", "source.bin"}), std::vector<std::string>());
}

TEST_F(SafeSaveTest, AnAbandonedOrFailedSaveLeavesTheOriginal)
{
    const std::string path = Make("a.ogg", "original");
    {
        auto save = SafeReplacement::Begin(path);
        ASSERT_TRUE(save);
        ASSERT_TRUE(save->Write(Bytes("half")));
    }  // never committed
    EXPECT_EQ(Contents(path), "original");
    EXPECT_EQ(Others({"a.ogg"}), std::vector<std::string>());

    // A copy from a range the source does not hold fails, and so does the commit.
    auto save = SafeReplacement::Begin(path);
    ASSERT_TRUE(save);
    const int descriptor = ::open(path.c_str(), O_RDONLY);
    EXPECT_FALSE(save->CopyFrom(descriptor, 4, 100));
    ::close(descriptor);
    EXPECT_FALSE(save->Write(Bytes("more")));
    EXPECT_FALSE(save->Commit());
    save.reset();
    EXPECT_EQ(Contents(path), "original");
    EXPECT_EQ(Others({"a.ogg"}), std::vector<std::string>());

    // A folder the process may not write in gives no replacement at all.
    if (::geteuid() != 0) {
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(SafeReplacement::Begin(path));
    }
}

// A file-size limit stops the writes part way, in a child process as a
// full disk would: the original stays whole and no temporary file is left.
TEST_F(SafeSaveTest, AWriteCutShortBySizeLimitKeepsTheOriginal)
{
    const std::string original(4096, 'o');
    const std::string path = Make("big.wav", original);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            1000, 1000
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        auto save = SafeReplacement::Begin(path);
        const std::string block(800, 'n');
        const bool wrote = save && save->Write(Bytes(block)) && save->Write(Bytes(block));
        const bool committed = wrote && save->Commit();
        save.reset();
        _exit(!wrote && !committed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Contents(path), original);
    EXPECT_EQ(Others({"big.wav"}), std::vector<std::string>());
}

// A child that saves over and over is killed at random moments: the file
// is always one of the two versions, whole, and nothing half written stays
// beside it.
TEST_F(SafeSaveTest, KilledSavesLeaveAWholeFile)
{
    const std::string first(300000, 'a'), second(200000, 'b');
    const std::string path = Make("song.ogg", first);
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                auto save = SafeReplacement::Begin(path);
                if (!save || !save->Write(Bytes(i % 2 ? first : second)) || !save->Commit()) _exit(1);
            }
        }
        ::usleep(useconds_t(500 + random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself in round " << round;
        const std::string now = Contents(path);
        ASSERT_TRUE(now == first || now == second) << "round " << round << ": " << now.size() << " bytes";
        for (const std::string& other : Others({"song.ogg"})) {
            // Only a complete version can be caught between its link and its rename.
            const std::string left = Contents((folder_ / other).string());
            EXPECT_TRUE(left == first || left == second) << other;
            fs::remove(folder_ / other);
        }
    }
}

TEST_F(SafeSaveTest, ReadOnlyProtectionIsPutBack)
{
    const std::string path = Make("locked.mp3", "x");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    {
        vek::ReadOnlyLift lift(path);
        EXPECT_TRUE(lift.Lifted());
        EXPECT_EQ(::access(path.c_str(), W_OK) == 0 || ::geteuid() == 0, true);
        auto save = SafeReplacement::Begin(path);
        ASSERT_TRUE(save);
        ASSERT_TRUE(save->Write(Bytes("y")));
        ASSERT_TRUE(save->Commit());
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0222, 0u);  // read-only again, on the new file
    EXPECT_EQ(Contents(path), "y");
}

}  // namespace
