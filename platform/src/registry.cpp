// The component registry file.
//
// Text format, one item per line (LF; a CR before the LF is tolerated):
//
//   VEKCOM REGISTRY 1
//
//   [CLSID\{EAD1E092-0000-0000-0000-000000000000}]
//   @="Example Class"
//
//   [CLSID\{EAD1E092-0000-0000-0000-000000000000}\InprocServer32]
//   @="/usr/lib/example.so"
//   "ThreadingModel"="Apartment"
//   "Flags"=dword:0000000a
//
// The first line names the format and its version. Each key of the classes
// root has a section headed by its full path (components joined by '\'),
// written even when the key has no values, so that empty keys survive. A
// section lists the key's values: `@` is the default value, `"Name"` a named
// one; `"..."` is a REG_SZ string, `dword:` eight hex digits a REG_DWORD.
// In quoted text `\\`, `\"`, `\n`, `\r`, `\t` and `\xHH` stand for
// themselves; other control characters never appear raw. Blank lines are
// ignored; anything else is a damaged file. Parents of a key exist even
// without a section of their own. Key paths and value names compare
// case-insensitively (ASCII) and keep the case they were first written with.
//
// Every change runs under an exclusive flock() on "<file>.lock", is written
// to "<file>.tmp.<pid>", flushed and renamed over the file, so a reader sees
// either the old or the new registry and no two writers lose each other's
// changes. Readers take the lock shared.
#include "registry_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace vekcom::registry {

namespace {

// Limits that keep a hostile file from costing unbounded memory or time.
constexpr size_t kMaxFileSize = 16u << 20;
constexpr size_t kMaxLine = 2u << 20;
constexpr size_t kMaxKeyPath = 1024;
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxValueText = 256u << 10;
constexpr size_t kMaxKeys = 100000;

constexpr std::string_view kHeader = "VEKCOM REGISTRY 1";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// ---------------------------------------------------------------- text form

void AppendQuoted(std::string& out, std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (IsControl(c)) {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted string at line[pos]; pos ends after the closing quote.
std::optional<std::string> ReadQuoted(std::string_view line, size_t& pos, size_t limit)
{
    if (pos >= line.size() || line[pos] != '"') return std::nullopt;
    ++pos;
    std::string out;
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return out;
        if (IsControl(static_cast<unsigned char>(c))) return std::nullopt;
        if (c == '\\') {
            if (pos >= line.size()) return std::nullopt;
            char e = line[pos++];
            switch (e) {
            case '\\': c = '\\'; break;
            case '"': c = '"'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'x': {
                if (line.size() - pos < 2) return std::nullopt;
                int high = HexDigit(line[pos]);
                int low = HexDigit(line[pos + 1]);
                if (high < 0 || low < 0) return std::nullopt;
                c = char(high * 16 + low);
                pos += 2;
                break;
            }
            default: return std::nullopt;
            }
        }
        if (out.size() >= limit) return std::nullopt;
        out += c;
    }
    return std::nullopt;  // no closing quote
}

std::optional<DWORD> ReadDword(std::string_view text)
{
    if (text.size() != 8) return std::nullopt;
    DWORD value = 0;
    for (char c : text) {
        int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        value = (value << 4) | DWORD(d);
    }
    return value;
}

bool ParseValueLine(std::string_view line, Key& key)
{
    Value value;
    size_t pos = 0;
    if (line[0] == '@') {
        pos = 1;
    } else {
        auto name = ReadQuoted(line, pos, kMaxValueName);
        if (!name || name->empty()) return false;  // the default value is written as @
        value.name = std::move(*name);
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    constexpr std::string_view dword = "dword:";
    if (line.substr(pos, dword.size()) == dword) {
        auto number = ReadDword(line.substr(pos + dword.size()));
        if (!number) return false;
        value.type = REG_DWORD;
        value.number = *number;
    } else {
        auto text = ReadQuoted(line, pos, kMaxValueText);
        if (!text || pos != line.size()) return false;
        value.type = REG_SZ;
        value.text = std::move(*text);
    }
    std::string folded = Fold(value.name);
    return key.values.emplace(std::move(folded), std::move(value)).second;
}

// ---------------------------------------------------------------- files

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string HomeFolder()
{
    std::string home = Environment("HOME");
    if (!home.empty()) return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

std::string ParentFolder(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool FolderExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p of the folder that holds the registry.
bool MakeFolders(const std::string& folder)
{
    if (folder.empty() || FolderExists(folder)) return true;
    std::string parent = ParentFolder(folder);
    if (parent != folder && !MakeFolders(parent)) return false;
    return mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

int OpenLock(const std::string& path, bool create)
{
    std::string lockPath = path + ".lock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644);
    if (fd < 0 && !create) fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd;
}

bool TakeLock(int fd, int operation)
{
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// An owned descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }

    int Get() const { return fd_; }
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// The whole of a regular file of `size` bytes from its start.
LONG ReadWhole(int fd, size_t size, std::string& out)
{
    out.resize(size);
    size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = pread(fd, out.data() + filled, out.size() - filled, off_t(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += size_t(n);
    }
    if (filled != out.size()) return ERROR_CANTREAD;
    return ERROR_SUCCESS;
}

// Reads the whole file; a missing file is an empty registry. A file read
// whole leaves its descriptor and status in *kept and *info when asked.
LONG ReadFileText(const std::string& path, std::string& out, bool& missing, Fd* kept = nullptr,
                  struct stat* info = nullptr)
{
    missing = false;
    out.clear();
    // Non-blocking so that a FIFO in its place cannot stall the open.
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        if (errno == ENOENT) {
            missing = true;
            return ERROR_SUCCESS;
        }
        return ERROR_CANTREAD;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxFileSize) return ERROR_BADKEY;
    LONG status = ReadWhole(fd.Get(), size_t(st.st_size), out);
    if (status == ERROR_SUCCESS && kept) {
        *kept = std::move(fd);
        if (info) *info = st;
    }
    return status;
}

LONG LoadFile(const std::string& path, Tree& out)
{
    std::string text;
    bool missing = false;
    LONG status = ReadFileText(path, text, missing);
    if (status != ERROR_SUCCESS) return status;
    Tree tree;
    if (!missing && !Parse(text, tree)) return ERROR_BADKEY;
    out = std::move(tree);
    return ERROR_SUCCESS;
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

void SyncFolder(const std::string& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes the new registry beside the file and renames it into place.
bool ReplaceFile(const std::string& path, std::string_view text)
{
    mode_t mode = 0644;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    SyncFolder(ParentFolder(path));
    return true;
}

thread_local Session* activeSession = nullptr;

}  // namespace

// ---------------------------------------------------------------- names

std::string Fold(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::string> NormalisePath(std::string_view path)
{
    std::string out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty()) {
            if (part.size() > kMaxKeyName) return std::nullopt;
            for (char c : part) {
                if (IsControl(static_cast<unsigned char>(c))) return std::nullopt;
            }
            if (!out.empty()) out += '\\';
            out += part;
        }
        start = end + 1;
    }
    if (out.size() > kMaxKeyPath) return std::nullopt;
    return out;
}

bool ValidValueName(std::string_view name) { return name.size() <= kMaxValueName; }
bool ValidValueText(std::string_view text) { return text.size() <= kMaxValueText; }

// ---------------------------------------------------------------- tree

const Tree::KeyMap& Tree::keys() const
{
    static const KeyMap none;
    return keys_ ? *keys_ : none;
}

Tree::KeyMap& Tree::Own()
{
    if (!keys_)
        keys_ = std::make_shared<KeyMap>();
    else if (keys_.use_count() > 1)
        keys_ = std::make_shared<KeyMap>(*keys_);
    return *keys_;
}

const Key* Tree::Find(std::string_view path) const
{
    const KeyMap& all = keys();
    auto it = all.find(Fold(path));
    return it == all.end() ? nullptr : &it->second;
}

Key* Tree::Find(std::string_view path)
{
    if (!std::as_const(*this).Find(path)) return nullptr;
    KeyMap& all = Own();
    auto it = all.find(Fold(path));
    return it == all.end() ? nullptr : &it->second;
}

Key* Tree::Create(std::string_view path, bool* created)
{
    if (created) *created = false;
    if (path.empty()) return nullptr;
    std::string folded = Fold(path);
    KeyMap& all = Own();
    auto it = all.find(folded);
    if (it != all.end()) return &it->second;
    // A new key takes its parent's spelling of the path it shares.
    std::string spelled(path);
    size_t slash = path.rfind('\\');
    if (slash != std::string_view::npos) {
        Key* parent = Create(path.substr(0, slash));
        if (!parent) return nullptr;
        spelled = parent->path + std::string(path.substr(slash));
    }
    if (all.size() >= kMaxKeys) return nullptr;
    Key& key = all[folded];
    key.path = std::move(spelled);
    if (created) *created = true;
    return &key;
}

bool Tree::Remove(std::string_view path)
{
    if (path.empty()) return false;
    std::string folded = Fold(path);
    if (!keys().count(folded)) return false;
    Clear(path);
    Own().erase(folded);
    return true;
}

void Tree::Clear(std::string_view path)
{
    std::string prefix = Fold(path);
    if (!prefix.empty()) prefix += '\\';
    KeyMap& all = Own();
    auto first = all.lower_bound(prefix);
    auto last = first;
    while (last != all.end() && last->first.compare(0, prefix.size(), prefix) == 0)
        ++last;
    all.erase(first, last);
    if (Key* key = Find(path)) key->values.clear();
}

std::vector<std::string> Tree::Children(std::string_view path) const
{
    std::vector<std::string> out;
    std::string prefix = Fold(path);
    if (!prefix.empty()) prefix += '\\';
    const KeyMap& all = keys();
    for (auto it = all.lower_bound(prefix); it != all.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        if (it->first.find('\\', prefix.size()) != std::string::npos) continue;
        out.push_back(it->second.path.substr(prefix.size()));
    }
    return out;
}

bool Tree::HasChildren(std::string_view path) const
{
    std::string prefix = Fold(path);
    if (!prefix.empty()) prefix += '\\';
    const KeyMap& all = keys();
    auto it = all.lower_bound(prefix);
    return it != all.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

bool Parse(std::string_view text, Tree& out)
{
    Tree tree;
    // An empty file (created but never written) holds nothing.
    if (text.empty()) {
        out = std::move(tree);
        return true;
    }
    // A file written by us ends with a line feed; one that does not was cut.
    if (text.back() != '\n') return false;
    std::set<std::string> sections;  // folded paths that had a section
    Key* current = nullptr;
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.size() > kMaxLine) return false;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (lineNumber++ == 0) {
            if (line != kHeader) return false;
            continue;
        }
        if (line.empty()) continue;
        if (line[0] == '[') {
            if (line.size() < 3 || line.back() != ']') return false;
            std::string_view inner = line.substr(1, line.size() - 2);
            auto path = NormalisePath(inner);
            if (!path || path->empty() || *path != inner) return false;
            if (!sections.insert(Fold(*path)).second) return false;  // a key appears once
            current = tree.Create(*path);
            if (!current) return false;
        } else if (line[0] == '@' || line[0] == '"') {
            if (!current || !ParseValueLine(line, *current)) return false;
        } else {
            return false;
        }
    }
    out = std::move(tree);
    return true;
}

std::string Serialize(const Tree& tree)
{
    std::string out(kHeader);
    out += '\n';
    char dword[16];
    for (const auto& [folded, key] : tree.keys()) {
        out += "\n[";
        out += key.path;
        out += "]\n";
        for (const auto& [name, value] : key.values) {
            if (value.name.empty())
                out += '@';
            else
                AppendQuoted(out, value.name);
            out += '=';
            if (value.type == REG_DWORD) {
                std::snprintf(dword, sizeof(dword), "dword:%08x", unsigned(value.number));
                out += dword;
            } else {
                AppendQuoted(out, value.text);
            }
            out += '\n';
        }
    }
    return out;
}

// ---------------------------------------------------------------- sessions

Session::Session() : path_(RegistryPath())
{
    for (Session* s = activeSession; s; s = s->previous_) {
        if (s->active_ && s->path_ == path_) {
            outer_ = s;
            break;
        }
    }
    if (outer_) {
        tree_ = outer_->tree_;
        status_ = outer_->status_;
    } else if (!MakeFolders(ParentFolder(path_)) || (lockFd_ = OpenLock(path_, true)) < 0 ||
               !TakeLock(lockFd_, LOCK_EX)) {
        status_ = ERROR_CANTOPEN;
    } else {
        status_ = LoadFile(path_, tree_);
    }
    previous_ = activeSession;
    activeSession = this;
    active_ = true;
}

Session::~Session() { Finish(); }

void Session::Finish()
{
    if (active_) {
        // Sessions end in the reverse order of their start; unlink this one
        // wherever it sits so that a stray order cannot leave it reachable.
        if (activeSession == this) {
            activeSession = previous_;
        } else {
            for (Session* s = activeSession; s; s = s->previous_) {
                if (s->previous_ == this) {
                    s->previous_ = previous_;
                    break;
                }
            }
        }
        active_ = false;
    }
    if (lockFd_ >= 0) {
        close(lockFd_);  // releases the lock
        lockFd_ = -1;
    }
    finished_ = true;
}

LONG Session::status() const
{
    if (status_ != ERROR_SUCCESS) return status_;
    return finished_ ? ERROR_INVALID_STATE : ERROR_SUCCESS;
}

Tree& Session::Change()
{
    changed_ = true;
    return tree_;
}

HRESULT Session::Commit()
{
    if (!usable() || refused_) {
        Finish();
        return REGDB_E_WRITEREGDB;
    }
    HRESULT hr = S_OK;
    if (outer_) {
        if (outer_->usable()) {
            outer_->tree_ = std::move(tree_);
            outer_->changed_ = outer_->changed_ || changed_;
        } else {
            hr = REGDB_E_WRITEREGDB;
        }
    } else if (changed_ && !ReplaceFile(path_, Serialize(tree_))) {
        hr = REGDB_E_WRITEREGDB;
    }
    Finish();
    return hr;
}

namespace {

// What tells one file at a name from another for a reader: the inode, and
// the owner, rights and change time that opening it depends on (a change of
// rights moves the change time).
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    time_t changed = 0;
    long changedNanos = 0;
    bool operator==(const FileId&) const = default;
};

FileId IdOf(const struct stat& st)
{
    return FileId{st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// The registry as this process last read it: the lock file and the
// registry file kept open, and the text with its parsed tree. Creating an
// object reads a few values, and opening both files and parsing the whole
// text for each of them would cost more than the rest of the creation.
// A read through the kept descriptors is the same read: it takes the lock
// shared and reads the whole text (so a file changed in place is seen). It
// is only made while both names still lead to the kept files (a writer
// renames a new file into place, which the name then leads to) and while no
// writer holds the lock; otherwise the uncached read opens both again (and
// waits for the writer). Kept descriptors also keep their inodes from being
// reused by other files.
class ReadCache {
public:
    static ReadCache& Instance()
    {
        // Never destroyed: objects may read the registry from static destructors.
        static ReadCache* cache = [] {
            instance_ = new ReadCache;
            // A forked child must not share the kept lock's open file: its
            // unlock would drop the parent's hold. The mutex is taken across
            // the fork so that the child's copy is free.
            pthread_atfork([] { instance_->mutex_.lock(); }, [] { instance_->mutex_.unlock(); },
                           [] {
                               instance_->Forget();
                               instance_->mutex_.unlock();
                           });
            return instance_;
        }();
        return *cache;
    }

    // LoadSnapshot's read of `path` through the kept descriptors; nothing
    // when they cannot serve it, and the caller reads the uncached way.
    std::optional<LONG> Load(const std::string& path, Tree& out)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (lock_.Get() < 0 || path != path_) return std::nullopt;
        struct stat st;
        if (stat(lockPath_.c_str(), &st) != 0 || IdOf(st) != lockId_) return std::nullopt;
        if (flock(lock_.Get(), LOCK_SH | LOCK_NB) != 0) return std::nullopt;
        // Released however the read ends: a hold left behind would stop
        // every writer.
        struct Hold {
            int fd;
            ~Hold() { flock(fd, LOCK_UN); }
        } hold{lock_.Get()};
        return ReadLocked(out);
    }

    // The tree of text when it is the text last parsed for path.
    bool Reuse(const std::string& path, const std::string& text, Tree& out)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!parsed_ || path != path_ || text != text_) return false;
        out = tree_;
        return true;
    }

    // Keeps what an uncached read had open (the lock unlocked; the file -1
    // when it was missing) and what it read.
    void Keep(const std::string& path, Fd lock, Fd file, const struct stat& fileInfo, const std::string& text,
              const Tree* tree)
    {
        struct stat lockInfo;
        if (fstat(lock.Get(), &lockInfo) != 0) return;
        std::lock_guard<std::mutex> guard(mutex_);
        if (path != path_) parsed_ = false;
        path_ = path;
        lockPath_ = path + ".lock";
        lock_ = std::move(lock);
        lockId_ = IdOf(lockInfo);
        file_ = std::move(file);
        fileId_ = file_.Get() >= 0 ? IdOf(fileInfo) : FileId{};
        if (tree) {
            text_ = text;
            tree_ = *tree;
            parsed_ = true;
        }
    }

private:
    // Under the kept lock: a missing file is the empty registry, the kept
    // file is read whole; anything else is for the uncached read.
    std::optional<LONG> ReadLocked(Tree& out)
    {
        struct stat st;
        if (stat(path_.c_str(), &st) != 0) {
            if (errno != ENOENT) return std::nullopt;
            out = Tree();
            return ERROR_SUCCESS;
        }
        if (file_.Get() < 0 || IdOf(st) != fileId_ || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxFileSize)
            return std::nullopt;
        std::string text;
        if (ReadWhole(file_.Get(), size_t(st.st_size), text) != ERROR_SUCCESS) return std::nullopt;
        if (!parsed_ || text != text_) {
            Tree tree;
            if (!Parse(text, tree)) return ERROR_BADKEY;
            text_ = std::move(text);
            tree_ = std::move(tree);
            parsed_ = true;
        }
        out = tree_;
        return ERROR_SUCCESS;
    }

    // In a forked child: the descriptors are the parent's open files.
    void Forget()
    {
        lock_.Reset();
        file_.Reset();
        path_.clear();
        parsed_ = false;
    }

    static inline ReadCache* instance_ = nullptr;
    std::mutex mutex_;
    std::string path_;
    std::string lockPath_;
    Fd lock_;
    FileId lockId_;
    Fd file_;  // -1 while the registry file was missing
    FileId fileId_;
    bool parsed_ = false;
    std::string text_;
    Tree tree_;
};

// The read without the kept descriptors, which it then keeps.
LONG LoadUncached(const std::string& path, Tree& out)
{
    // The lock only orders readers after a writer's rename; when it cannot
    // be opened (a registry in a read-only folder) the read is still whole.
    Fd lock(OpenLock(path, true));
    if (lock.Get() < 0) {
        // No folder means no registry yet; reading never creates one (a lock
        // file is only made in a folder that exists).
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || !FolderExists(ParentFolder(path))) {
            out = Tree();
            return ERROR_SUCCESS;
        }
        lock.Reset(OpenLock(path, false));
    }
    if (lock.Get() >= 0 && !TakeLock(lock.Get(), LOCK_SH)) lock.Reset();
    std::string text;
    bool missing = false;
    Fd file;
    struct stat fileInfo = {};
    LONG status = ReadFileText(path, text, missing, &file, &fileInfo);
    if (status != ERROR_SUCCESS) return status;
    ReadCache& cache = ReadCache::Instance();
    Tree tree;
    const bool reused = !missing && cache.Reuse(path, text, tree);
    if (!missing && !reused && !Parse(text, tree)) return ERROR_BADKEY;
    if (lock.Get() >= 0 && flock(lock.Get(), LOCK_UN) == 0)
        cache.Keep(path, std::move(lock), std::move(file), fileInfo, text, missing || reused ? nullptr : &tree);
    out = std::move(tree);
    return ERROR_SUCCESS;
}

}  // namespace

LONG LoadSnapshot(Tree& out)
{
    std::string path = RegistryPath();
    for (Session* s = activeSession; s; s = s->previous_) {
        if (s->active_ && s->path_ == path && s->status_ == ERROR_SUCCESS) {
            out = s->tree_;
            return ERROR_SUCCESS;
        }
    }
    if (std::optional<LONG> status = ReadCache::Instance().Load(path, out)) return *status;
    return LoadUncached(path, out);
}

}  // namespace vekcom::registry

namespace vekcom {

using registry::Session;

std::string RegistryPath()
{
    std::string path = registry::Environment("VEK_COM_REGISTRY");
    if (!path.empty()) return path;
    std::string data = registry::Environment("XDG_DATA_HOME");
    // Relative data homes are invalid and ignored.
    if (data.empty() || data[0] != '/') data = registry::HomeFolder() + "/.local/share";
    return data + "/vekcom/registry";
}

struct RegistryTransaction::State {
    Session session;
};

RegistryTransaction::RegistryTransaction() : state_(new (std::nothrow) State) {}

RegistryTransaction::~RegistryTransaction() = default;

bool RegistryTransaction::ok() const { return state_ && state_->session.usable(); }

void RegistryTransaction::SetValue(const std::string& keyPath, const std::string& name, const std::string& value)
{
    if (!ok()) return;
    auto path = registry::NormalisePath(keyPath);
    registry::Key* key = nullptr;
    if (path && registry::ValidValueName(name) && registry::ValidValueText(value))
        key = state_->session.Change().Create(*path);
    if (!key) {
        state_->session.Refuse();
        return;
    }
    auto& slot = key->values[registry::Fold(name)];
    if (slot.name.empty()) slot.name = name;
    slot.type = REG_SZ;
    slot.text = value;
    slot.number = 0;
}

std::optional<std::string> RegistryTransaction::GetValue(const std::string& keyPath, const std::string& name) const
{
    if (!state_) return std::nullopt;
    auto path = registry::NormalisePath(keyPath);
    if (!path) return std::nullopt;
    const registry::Key* key = state_->session.tree().Find(*path);
    if (!key) return std::nullopt;
    auto it = key->values.find(registry::Fold(name));
    if (it == key->values.end() || it->second.type != REG_SZ) return std::nullopt;
    return it->second.text;
}

void RegistryTransaction::CreateKey(const std::string& keyPath)
{
    if (!ok()) return;
    auto path = registry::NormalisePath(keyPath);
    if (!path || !state_->session.Change().Create(*path)) state_->session.Refuse();
}

bool RegistryTransaction::KeyExists(const std::string& keyPath) const
{
    if (!state_) return false;
    auto path = registry::NormalisePath(keyPath);
    if (!path) return false;
    return path->empty() || state_->session.tree().Find(*path) != nullptr;
}

void RegistryTransaction::DeleteValue(const std::string& keyPath, const std::string& name)
{
    if (!ok()) return;
    auto path = registry::NormalisePath(keyPath);
    if (!path) return;
    const registry::Key* key = state_->session.tree().Find(*path);
    std::string folded = registry::Fold(name);
    if (!key || !key->values.count(folded)) return;
    state_->session.Change().Find(*path)->values.erase(folded);
}

void RegistryTransaction::DeleteTree(const std::string& keyPath)
{
    if (!ok()) return;
    auto path = registry::NormalisePath(keyPath);
    // The classes root itself is never deleted as a whole by accident of an
    // empty path.
    if (!path || path->empty()) {
        state_->session.Refuse();
        return;
    }
    if (state_->session.tree().Find(*path)) state_->session.Change().Remove(*path);
}

std::vector<std::string> RegistryTransaction::SubkeyNames(const std::string& keyPath) const
{
    if (!state_) return {};
    auto path = registry::NormalisePath(keyPath);
    if (!path) return {};
    return state_->session.tree().Children(*path);
}

HRESULT RegistryTransaction::Commit()
{
    if (!state_) return REGDB_E_WRITEREGDB;
    return state_->session.Commit();
}

std::optional<std::string> ReadRegistryValue(const std::string& keyPath, const std::string& name)
{
    auto path = registry::NormalisePath(keyPath);
    if (!path) return std::nullopt;
    registry::Tree tree;
    if (registry::LoadSnapshot(tree) != ERROR_SUCCESS) return std::nullopt;
    const registry::Key* key = std::as_const(tree).Find(*path);
    if (!key) return std::nullopt;
    auto it = key->values.find(registry::Fold(name));
    if (it == key->values.end() || it->second.type != REG_SZ) return std::nullopt;
    return it->second.text;
}

}  // namespace vekcom
