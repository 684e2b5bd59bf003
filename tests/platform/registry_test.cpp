// The registry file: value forms and escapes, case rules, key trees,
// transactions, damaged files and concurrent writers.
#include "temp_registry.h"

#include "vekcom/registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using vekcom::ReadRegistryValue;
using vekcom::RegistryTransaction;

LONG SetDword(const char* key, const char* name, DWORD value)
{
    HKEY handle = nullptr;
    LONG status = RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExA(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(handle);
    return status;
}

std::optional<DWORD> GetDword(const char* key, const char* name)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = REG_NONE, value = 0, size = sizeof(value);
    LONG status = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != 4) return std::nullopt;
    return value;
}

TEST(Registry, EveryValueFormAndEscapeSurvivesTheFile)
{
    TempRegistry registry;
    const std::string tricky = std::string("back\\slash \"quoted\"\nline\rcr\ttab\x01\x1f\x7f end \xC3\xA9") +
                               std::string(1, '\0') + "after nul";
    {
        RegistryTransaction t;
        ASSERT_TRUE(t.ok());
        t.SetValue("CLSID\\{EAD1E092-0000-0000-0000-000000000001}", "", "Example Class");
        t.SetValue("CLSID\\{EAD1E092-0000-0000-0000-000000000001}\\InprocServer32", "", "/usr/lib/ex ample.so");
        t.SetValue("CLSID\\{EAD1E092-0000-0000-0000-000000000001}\\InprocServer32", "ThreadingModel", "Apartment");
        t.SetValue("Tricky", "name with \"quotes\" and \\ and =", tricky);
        t.SetValue("Tricky", "empty", "");
        t.CreateKey("CLSID\\{EAD1E092-0000-0000-0000-000000000001}\\Programmable");
        ASSERT_EQ(t.Commit(), S_OK);
    }
    ASSERT_EQ(SetDword("Numbers", "Ten", 10), ERROR_SUCCESS);
    ASSERT_EQ(SetDword("Numbers", "Max", 0xFFFFFFFFu), ERROR_SUCCESS);

    std::string text = registry.Read();
    EXPECT_EQ(text.rfind("VEKCOM REGISTRY 1\n", 0), 0u) << text;
    EXPECT_NE(text.find("[CLSID\\{EAD1E092-0000-0000-0000-000000000001}\\Programmable]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"ThreadingModel\"=\"Apartment\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Ten\"=dword:0000000a\n"), std::string::npos) << text;
    // Nothing raw that could break a line or a quoted string.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\x01'), std::string::npos);

    RegistryTransaction t;
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.GetValue("CLSID\\{EAD1E092-0000-0000-0000-000000000001}", ""), "Example Class");
    EXPECT_EQ(t.GetValue("CLSID\\{EAD1E092-0000-0000-0000-000000000001}\\InprocServer32", ""), "/usr/lib/ex ample.so");
    EXPECT_EQ(t.GetValue("Tricky", "name with \"quotes\" and \\ and ="), tricky);
    EXPECT_EQ(t.GetValue("Tricky", "empty"), "");
    EXPECT_EQ(t.GetValue("Tricky", "missing"), std::nullopt);
    EXPECT_TRUE(t.KeyExists("CLSID\\{EAD1E092-0000-0000-0000-000000000001}\\Programmable"));
    EXPECT_EQ(t.SubkeyNames("CLSID\\{EAD1E092-0000-0000-0000-000000000001}"),
              (std::vector<std::string>{"InprocServer32", "Programmable"}));
    EXPECT_EQ(GetDword("Numbers", "Ten"), 10u);
    EXPECT_EQ(GetDword("Numbers", "max"), 0xFFFFFFFFu);
    // A DWORD is not text.
    EXPECT_EQ(ReadRegistryValue("Numbers", "Ten"), std::nullopt);
}

TEST(Registry, KeysAndNamesCompareCaseInsensitivelyAndKeepTheirCase)
{
    TempRegistry registry;
    {
        RegistryTransaction t;
        t.SetValue("CLSID\\{Abc}\\InprocServer32", "ThreadingModel", "Apartment");
        ASSERT_EQ(t.Commit(), S_OK);
    }
    EXPECT_EQ(ReadRegistryValue("clsid\\{ABC}\\INPROCSERVER32", "threadingmodel"), "Apartment");
    {
        RegistryTransaction t;
        t.SetValue("CLSID\\{ABC}\\inprocserver32", "THREADINGMODEL", "Both");
        ASSERT_EQ(t.Commit(), S_OK);
    }
    EXPECT_EQ(ReadRegistryValue("CLSID\\{abc}\\InprocServer32", "ThreadingModel"), "Both");
    std::string text = registry.Read();
    EXPECT_NE(text.find("[CLSID\\{Abc}\\InprocServer32]\n\"ThreadingModel\"=\"Both\""), std::string::npos) << text;
    EXPECT_EQ(text.find("{ABC}"), std::string::npos) << text;
    {
        // A new key below an existing one keeps the existing spelling of the shared part.
        RegistryTransaction t;
        t.CreateKey("clsid\\{ABC}\\NewKey");
        ASSERT_EQ(t.Commit(), S_OK);
    }
    EXPECT_NE(registry.Read().find("[CLSID\\{Abc}\\NewKey]\n"), std::string::npos) << registry.Read();
    RegistryTransaction t;
    EXPECT_EQ(t.SubkeyNames("clsid"), std::vector<std::string>{"{Abc}"});
    // Doubled, leading and trailing separators name the same key.
    EXPECT_EQ(t.GetValue("\\CLSID\\\\{abc}\\InprocServer32\\", "ThreadingModel"), "Both");
}

TEST(Registry, DeleteTreeRemovesTheKeyAndAllBelowItOnly)
{
    TempRegistry registry;
    {
        RegistryTransaction t;
        t.SetValue("CLSID\\A", "", "a");
        t.SetValue("CLSID\\A\\Sub\\Deeper", "x", "1");
        t.SetValue("CLSID\\AB", "", "ab");         // shares the prefix, is not below
        t.SetValue("CLSID\\A.x\\Sub", "", "a.x");  // sorts between A and A\ in raw order
        t.CreateKey("CLSID\\A\\Empty");
        ASSERT_EQ(t.Commit(), S_OK);
    }
    {
        RegistryTransaction t;
        t.DeleteTree("clsid\\a");
        ASSERT_EQ(t.Commit(), S_OK);
    }
    RegistryTransaction t;
    EXPECT_FALSE(t.KeyExists("CLSID\\A"));
    EXPECT_FALSE(t.KeyExists("CLSID\\A\\Sub\\Deeper"));
    EXPECT_FALSE(t.KeyExists("CLSID\\A\\Empty"));
    EXPECT_EQ(t.GetValue("CLSID\\AB", ""), "ab");
    EXPECT_EQ(t.GetValue("CLSID\\A.x\\Sub", ""), "a.x");
    EXPECT_EQ(t.SubkeyNames("CLSID"), (std::vector<std::string>{"A.x", "AB"}));
}

TEST(Registry, UncommittedTransactionChangesNothingAndCommitIsFinal)
{
    TempRegistry registry;
    {
        RegistryTransaction t;
        t.SetValue("Kept", "", "1");
        ASSERT_EQ(t.Commit(), S_OK);
    }
    std::string before = registry.Read();
    {
        RegistryTransaction t;
        t.SetValue("Dropped", "", "2");
        t.DeleteTree("Kept");
    }
    EXPECT_EQ(registry.Read(), before);
    RegistryTransaction t;
    t.SetValue("Late", "", "3");
    ASSERT_EQ(t.Commit(), S_OK);
    // After Commit the lock is gone; a later change would race other writers.
    t.SetValue("AfterCommit", "", "4");
    EXPECT_EQ(t.Commit(), REGDB_E_WRITEREGDB);
    EXPECT_EQ(ReadRegistryValue("Late", ""), "3");
    EXPECT_EQ(ReadRegistryValue("AfterCommit", ""), std::nullopt);
    // No temporary file is left beside the registry.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(registry.path()).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST(Registry, InvalidNamesRefuseTheWholeTransaction)
{
    TempRegistry registry;
    RegistryTransaction t;
    t.SetValue("Good", "", "1");
    t.SetValue("Bad\nName", "", "2");
    EXPECT_EQ(t.Commit(), REGDB_E_WRITEREGDB);
    EXPECT_EQ(ReadRegistryValue("Good", ""), std::nullopt);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Bad\x01", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, std::string(300, 'k').c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_INVALID_PARAMETER);
}

// A transaction opened while the same thread holds one works inside it; it
// must neither deadlock on the file lock nor overwrite the outer changes.
TEST(Registry, NestedTransactionsOnOneThreadJoinTheOuterOne)
{
    TempRegistry registry;
    RegistryTransaction outer;
    ASSERT_TRUE(outer.ok());
    outer.SetValue("Outer", "", "o");
    {
        RegistryTransaction inner;
        ASSERT_TRUE(inner.ok());
        EXPECT_EQ(inner.GetValue("Outer", ""), "o");
        inner.SetValue("Inner", "", "i");
        ASSERT_EQ(inner.Commit(), S_OK);
    }
    {
        RegistryTransaction dropped;
        dropped.SetValue("Dropped", "", "d");
    }
    // Readers and Win32 calls on this thread see the open transaction too.
    EXPECT_EQ(ReadRegistryValue("Inner", ""), "i");
    EXPECT_EQ(SetDword("Outer", "Number", 7), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(registry.path()));
    ASSERT_EQ(outer.Commit(), S_OK);
    EXPECT_EQ(ReadRegistryValue("Outer", ""), "o");
    EXPECT_EQ(ReadRegistryValue("Inner", ""), "i");
    EXPECT_EQ(ReadRegistryValue("Dropped", ""), std::nullopt);
    EXPECT_EQ(GetDword("Outer", "Number"), 7u);
}

TEST(Registry, MissingFileIsEmptyAndReadingCreatesNothing)
{
    TempRegistry registry;
    EXPECT_EQ(ReadRegistryValue("CLSID", ""), std::nullopt);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(registry.path()).parent_path()));
    // The first write makes the missing folders.
    RegistryTransaction t;
    t.SetValue("CLSID", "", "x");
    ASSERT_EQ(t.Commit(), S_OK);
    EXPECT_TRUE(std::filesystem::exists(registry.path()));
    // An empty file (made but never written) also holds nothing.
    registry.Write("");
    EXPECT_EQ(ReadRegistryValue("CLSID", ""), std::nullopt);
    EXPECT_TRUE(RegistryTransaction().ok());
}

// Reads are served from the last parse while the file is the same file; a
// file changed in place (same size, new content) is read again.
TEST(Registry, ReadsSeeAFileChangedInPlace)
{
    TempRegistry registry;
    {
        RegistryTransaction t;
        t.SetValue("CLSID\\{A}", "", "first");
        ASSERT_EQ(t.Commit(), S_OK);
    }
    EXPECT_EQ(ReadRegistryValue("CLSID\\{A}", ""), "first");
    EXPECT_EQ(ReadRegistryValue("CLSID\\{A}", ""), "first");
    std::string text;
    {
        FILE* in = fopen(registry.path().c_str(), "rb");
        ASSERT_NE(in, nullptr);
        char buffer[4096];
        size_t n = fread(buffer, 1, sizeof buffer, in);
        fclose(in);
        text.assign(buffer, n);
    }
    const size_t at = text.find("first");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 5, "other");
    FILE* out = fopen(registry.path().c_str(), "r+b");  // the same inode, the same size
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), out), text.size());
    fclose(out);
    EXPECT_EQ(ReadRegistryValue("CLSID\\{A}", ""), "other");
}

TEST(Registry, PathComesFromTheEnvironment)
{
    TempRegistry registry;
    EXPECT_EQ(vekcom::RegistryPath(), registry.path());
    std::string saved = registry.path();
    std::optional<std::string> xdg, home;
    if (const char* v = std::getenv("XDG_DATA_HOME")) xdg = v;
    if (const char* v = std::getenv("HOME")) home = v;
    setenv("VEK_COM_REGISTRY", "", 1);
    setenv("XDG_DATA_HOME", "/data/home", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(vekcom::RegistryPath(), "/data/home/vekcom/registry");
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(vekcom::RegistryPath(), "/home/someone/.local/share/vekcom/registry");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(vekcom::RegistryPath(), "/home/someone/.local/share/vekcom/registry");
    xdg ? setenv("XDG_DATA_HOME", xdg->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    home ? setenv("HOME", home->c_str(), 1) : unsetenv("HOME");
    setenv("VEK_COM_REGISTRY", saved.c_str(), 1);
}

// Every damaged file is refused as a whole: nothing is read from it and a
// transaction does not overwrite it.
TEST(Registry, DamagedFilesFailCleanly)
{
    const std::string valid = "VEKCOM REGISTRY 1\n\n[A]\n@=\"x\"\n\"N\"=dword:00000001\n";
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no final line feed", valid.substr(0, valid.size() - 1)},
        {"cut inside a string", "VEKCOM REGISTRY 1\n[A]\n@=\"unterminated\n"},
        {"other header", "VEKCOM REGISTRY 2\n[A]\n"},
        {"no header", "[A]\n@=\"x\"\n"},
        {"value before any section", "VEKCOM REGISTRY 1\n@=\"x\"\n[A]\n"},
        {"unknown line", "VEKCOM REGISTRY 1\n[A]\nname=value\n"},
        {"bad escape", "VEKCOM REGISTRY 1\n[A]\n@=\"a\\qb\"\n"},
        {"short hex escape", "VEKCOM REGISTRY 1\n[A]\n@=\"a\\x4\"\n"},
        {"raw control character", "VEKCOM REGISTRY 1\n[A]\n@=\"a\tb\"\n"},
        {"text after the value", "VEKCOM REGISTRY 1\n[A]\n@=\"a\" junk\n"},
        {"short dword", "VEKCOM REGISTRY 1\n[A]\n\"N\"=dword:1\n"},
        {"bad dword digit", "VEKCOM REGISTRY 1\n[A]\n\"N\"=dword:0000000g\n"},
        {"empty value name", "VEKCOM REGISTRY 1\n[A]\n\"\"=\"x\"\n"},
        {"duplicate section", "VEKCOM REGISTRY 1\n[A]\n[a]\n"},
        {"duplicate value", "VEKCOM REGISTRY 1\n[A]\n\"N\"=\"1\"\n\"n\"=\"2\"\n"},
        {"empty key component", "VEKCOM REGISTRY 1\n[A\\\\B]\n"},
        {"empty section", "VEKCOM REGISTRY 1\n[]\n"},
        {"unclosed section", "VEKCOM REGISTRY 1\n[A\n"},
        {"key name too long", "VEKCOM REGISTRY 1\n[" + std::string(300, 'k') + "]\n"},
        {"huge line", "VEKCOM REGISTRY 1\n[A]\n@=\"" + std::string(3u << 20, 'x') + "\"\n"},
        {"huge file", "VEKCOM REGISTRY 1\n" + std::string(17u << 20, '\n')},
        {"binary garbage", std::string("VEKCOM REGISTRY 1\n\x7f"
                                       "ELF\x02\x01\x01\0\0\0\n\xff\xfe[\n",
                                       33)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRegistry registry;
        registry.Write(c.text);
        EXPECT_EQ(ReadRegistryValue("A", ""), std::nullopt);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "A", 0, KEY_READ, &key), ERROR_BADKEY);
        {
            RegistryTransaction t;
            EXPECT_FALSE(t.ok());
            t.SetValue("B", "", "y");
            EXPECT_EQ(t.Commit(), REGDB_E_WRITEREGDB);
        }
        EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "B", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_BADKEY);
        EXPECT_TRUE(registry.Read() == c.text);
    }
}

// Cuts and bit flips of a valid file either parse or are refused; never a
// crash or a sanitizer report.
TEST(Registry, EveryCutAndFlipOfAValidFileIsHandled)
{
    TempRegistry registry;
    {
        RegistryTransaction t;
        t.SetValue("CLSID\\{EAD1E092-0000-0000-0000-000000000001}\\InprocServer32", "", "/lib/a \"b\"\\c.so");
        t.SetValue("CLSID\\{EAD1E092-0000-0000-0000-000000000001}\\InprocServer32", "ThreadingModel", "Apartment");
        t.CreateKey("CLSID\\{EAD1E092-0000-0000-0000-000000000001}\\Programmable");
        ASSERT_EQ(t.Commit(), S_OK);
    }
    ASSERT_EQ(SetDword("X", "N", 0x1234), ERROR_SUCCESS);
    const std::string valid = registry.Read();
    size_t refused = 0;
    for (size_t cut = 1; cut < valid.size(); ++cut) {
        registry.Write(valid.substr(0, cut));
        if (!RegistryTransaction().ok()) ++refused;
    }
    // Only cuts at a line end can still be whole files.
    EXPECT_GE(refused, valid.size() / 2);
    for (size_t i = 0; i < valid.size(); ++i) {
        std::string flipped = valid;
        flipped[i] = char(flipped[i] ^ (1 << (i % 8)));
        registry.Write(flipped);
        RegistryTransaction t;
        if (t.ok()) t.SubkeyNames("CLSID");
    }
}

TEST(Registry, Win32FunctionsFollowTheirContracts)
{
    TempRegistry registry;
    HKEY clsid = nullptr, sub = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &clsid, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    ASSERT_EQ(RegCreateKeyExA(clsid, "{B}\\Inproc", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "clsid\\{b}\\INPROC", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(again), ERROR_INVALID_HANDLE);  // a closed handle is refused, not used

    const char text[] = "/lib/module.so";
    ASSERT_EQ(RegSetValueExA(sub, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(sub, "Blob", 0, 3 /* REG_BINARY */, reinterpret_cast<const BYTE*>(text), 4),
              ERROR_NOT_SUPPORTED);
    EXPECT_EQ(RegSetValueExA(sub, "Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(text), 2),
              ERROR_INVALID_PARAMETER);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(sub, "", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, DWORD(sizeof(text)));
    char small[4];
    size = sizeof(small);
    EXPECT_EQ(RegQueryValueExA(sub, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, DWORD(sizeof(text)));
    char buffer[64];
    size = sizeof(buffer);
    ASSERT_EQ(RegQueryValueExA(sub, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, text);
    EXPECT_EQ(RegQueryValueExA(sub, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // Enumeration in name order, then the end.
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyExA(clsid, "{A}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr), ERROR_SUCCESS);
    RegCloseKey(other);
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[16];
        DWORD length = sizeof(name);
        LONG status = RegEnumKeyExA(clsid, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(length, DWORD(std::strlen(name)));
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"{A}", "{B}"}));
    char tiny[3];
    DWORD tinyLength = sizeof(tiny);
    EXPECT_EQ(RegEnumKeyExA(clsid, 0, tiny, &tinyLength, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    // Deleting: values, a key with subkeys (refused), a tree.
    EXPECT_EQ(RegDeleteValueA(sub, ""), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(sub, ""), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(clsid, "{B}"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(clsid, "{B}\\Inproc"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(clsid, "{B}\\Inproc"), ERROR_FILE_NOT_FOUND);
    // The handle of a deleted key stays valid but its key is gone.
    EXPECT_EQ(RegSetValueExA(sub, "X", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{A}", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(clsid), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(&names), "CLSID", 0, KEY_READ, &other), ERROR_INVALID_HANDLE);
}

// Two processes each commit hundreds of transactions at once, every one a
// read-modify-write of a shared counter plus a key of its own: any lost
// update shows as a missing key or a short count.
TEST(Registry, ConcurrentWritersInTwoProcessesLoseNothing)
{
    TempRegistry registry;
    constexpr int kPerProcess = 200;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kPerProcess; ++i) {
                RegistryTransaction t;
                if (!t.ok()) {
                    ++failures;
                    continue;
                }
                int count = std::stoi(t.GetValue("Shared", "Count").value_or("0"));
                t.SetValue("Shared", "Count", std::to_string(count + 1));
                t.SetValue("Process" + std::to_string(p) + "\\Key" + std::to_string(i), "", std::to_string(i));
                if (t.Commit() != S_OK) ++failures;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children[p] = pid;
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegistryTransaction t;
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.GetValue("Shared", "Count"), std::to_string(2 * kPerProcess));
    for (int p = 0; p < 2; ++p) {
        std::string parent = "Process" + std::to_string(p);
        EXPECT_EQ(t.SubkeyNames(parent).size(), size_t(kPerProcess));
        for (int i = 0; i < kPerProcess; ++i)
            EXPECT_EQ(t.GetValue(parent + "\\Key" + std::to_string(i), ""), std::to_string(i));
    }
}

}  // namespace
