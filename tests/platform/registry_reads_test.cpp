// Reads of the registry that reuse what the last read opened: they see the
// file that is at the name now, however it got there, and still wait for a
// writer that holds the lock.
#include "temp_registry.h"

#include "vekcom/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using vekcom::ReadRegistryValue;
using vekcom::RegistryTransaction;

void Commit(const std::string& value)
{
    RegistryTransaction t;
    t.SetValue("CLSID\\{A}", "", value);
    ASSERT_EQ(t.Commit(), S_OK);
}

// Every way the file at the name can change between two reads; the values
// have one length, so that only the content tells them apart.
TEST(RegistryReads, SeeTheFileNowAtTheName)
{
    TempRegistry registry;
    Commit("first");
    EXPECT_EQ(ReadRegistryValue("CLSID\\{A}", ""), "first");
    EXPECT_EQ(ReadRegistryValue("CLSID\\{A}", ""), "first");

    // Another writer's file renamed into place.
    std::string text = registry.Read();
    text.replace(text.find("first"), 5, "other");
    const std::string staged = registry.path() + ".staged";
    {
        FILE* out = std::fopen(staged.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), out), text.size());
        std::fclose(out);
    }
    ASSERT_EQ(std::rename(staged.c_str(), registry.path().c_str()), 0);
    EXPECT_EQ(ReadRegistryValue("CLSID\\{A}", ""), "other");

    // The whole folder removed and made again, lock file and all.
    std::filesystem::remove_all(std::filesystem::path(registry.path()).parent_path());
    EXPECT_EQ(ReadRegistryValue("CLSID\\{A}", ""), std::nullopt);
    Commit("third");
    EXPECT_EQ(ReadRegistryValue("CLSID\\{A}", ""), "third");

    // The file alone removed: an empty registry.
    ASSERT_TRUE(std::filesystem::remove(registry.path()));
    EXPECT_EQ(ReadRegistryValue("CLSID\\{A}", ""), std::nullopt);
    Commit("forth");
    EXPECT_EQ(ReadRegistryValue("CLSID\\{A}", ""), "forth");
}

// A reader that comes while another process holds the lock for a change
// reads what that change commits, as readers always did; also when the lock
// file the last read had open was removed and the writer holds a new one.
TEST(RegistryReads, WaitForAWriterHoldingTheLock)
{
    for (bool lockFileRemoved : {false, true}) {
        SCOPED_TRACE(lockFileRemoved ? "lock file removed" : "same lock file");
        TempRegistry registry;
        Commit("old");
        ASSERT_EQ(ReadRegistryValue("CLSID\\{A}", ""), "old");
        if (lockFileRemoved) {
            ASSERT_TRUE(std::filesystem::remove(registry.path() + ".lock"));
        }
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            RegistryTransaction t;
            t.SetValue("CLSID\\{A}", "", "new");
            const char mark = t.ok() ? 'y' : 'n';
            if (write(ready[1], &mark, 1) != 1) _exit(2);
            usleep(200 * 1000);
            _exit(t.Commit() == S_OK ? 0 : 1);
        }
        close(ready[1]);
        char mark = 0;
        ASSERT_EQ(read(ready[0], &mark, 1), 1);
        close(ready[0]);
        EXPECT_EQ(mark, 'y');
        EXPECT_EQ(ReadRegistryValue("CLSID\\{A}", ""), "new");
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

}  // namespace
