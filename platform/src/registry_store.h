// The in-memory form of the registry file and its loading, shared by the
// transaction class, the Reg* functions and the COM runtime.
#pragma once

#include "vekcom/registry.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vekcom::registry {

struct Value {
    std::string name;  // as written; empty for the default value
    DWORD type = REG_SZ;
    std::string text;  // REG_SZ
    DWORD number = 0;  // REG_DWORD
};

struct Key {
    std::string path;                     // full path as first written, components joined by '\'
    std::map<std::string, Value> values;  // by case-folded name
};

// Key paths are normalised (empty components dropped) and validated before
// they reach the tree: nullopt for a path with control characters or beyond
// the size limits. The classes root itself is the empty path.
std::optional<std::string> NormalisePath(std::string_view path);
bool ValidValueName(std::string_view name);
bool ValidValueText(std::string_view text);
std::string Fold(std::string_view text);

// Every key of the classes root. Parents of a key always exist. Copies
// share their keys until one of them changes (every object creation reads a
// snapshot, and copying the whole tree for it cost more than the lookup).
class Tree {
public:
    const Key* Find(std::string_view normalisedPath) const;
    // For a change: the tree gets keys of its own first.
    Key* Find(std::string_view normalisedPath);
    // Creates the key and its missing parents; false when the key count
    // limit is reached.
    Key* Create(std::string_view normalisedPath, bool* created = nullptr);
    // Removes the key and everything below it; false when it did not exist.
    bool Remove(std::string_view normalisedPath);
    // Removes everything below the key, and its values (the key stays).
    void Clear(std::string_view normalisedPath);
    std::vector<std::string> Children(std::string_view normalisedPath) const;  // names, as written
    bool HasChildren(std::string_view normalisedPath) const;
    using KeyMap = std::map<std::string, Key>;  // by case-folded path
    const KeyMap& keys() const;
    bool empty() const { return !keys_ || keys_->empty(); }

private:
    // The keys this tree may change: its own copy when others share them.
    KeyMap& Own();

    std::shared_ptr<KeyMap> keys_;  // null for an empty tree
};

// Parses the text form; false (and the tree unchanged) on any fault.
bool Parse(std::string_view text, Tree& out);
std::string Serialize(const Tree& tree);

// Reads the registry file under a shared lock, or takes the tree of the
// calling thread's open transaction on the same file (which sees its own
// uncommitted changes). ERROR_SUCCESS, ERROR_BADKEY for a damaged file,
// ERROR_CANTREAD when it cannot be read.
LONG LoadSnapshot(Tree& out);

// One exclusive change of the registry file: holds the lock from
// construction to Commit. A session opened on a thread that already has one
// open on the same file joins it: it works on a copy of the outer tree and
// its Commit hands the copy back to the outer session, which writes it.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // ERROR_SUCCESS while changes can be made; ERROR_CANTOPEN when the lock
    // or folder could not be made, ERROR_BADKEY for a damaged file,
    // ERROR_CANTREAD for a read failure, ERROR_INVALID_STATE after Commit.
    LONG status() const;
    bool usable() const { return status() == ERROR_SUCCESS; }
    const Tree& tree() const { return tree_; }
    // Changes go through these so that the session knows to write.
    Tree& Change();
    // A change that could not be made (invalid name, limit reached): the
    // session refuses to commit rather than write a partial change.
    void Refuse() { refused_ = true; }
    // S_OK, or REGDB_E_WRITEREGDB (nothing written).
    HRESULT Commit();

private:
    void Finish();

    std::string path_;
    int lockFd_ = -1;
    Tree tree_;
    LONG status_ = ERROR_SUCCESS;
    bool changed_ = false;
    bool refused_ = false;
    bool finished_ = false;
    bool active_ = false;
    Session* outer_ = nullptr;
    Session* previous_ = nullptr;

    friend LONG LoadSnapshot(Tree& out);
};

}  // namespace vekcom::registry
