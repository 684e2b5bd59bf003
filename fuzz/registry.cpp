// Registry file text: the parser that every registry read goes through. For
// what it accepts, the tree must hold its promises (parents exist, every key
// is found by its own path) and must survive a write/read round trip
// unchanged, since every change of the registry rewrites the whole file.
#include "fuzz_support.h"

#include "registry_store.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace vekcom::registry;

void CheckTree(const Tree& tree)
{
    for (const auto& [folded, key] : tree.keys()) {
        vekfuzz::Require(tree.Find(key.path) == &key, "a key is not found by its own path");
        vekfuzz::Require(Fold(key.path) == folded, "a key is filed under another path");
        const size_t slash = key.path.rfind('\\');
        if (slash != std::string::npos)
            vekfuzz::Require(tree.Find(std::string_view(key.path).substr(0, slash)) != nullptr,
                             "a key without its parent");
        for (const auto& [name, value] : key.values)
            vekfuzz::Require(value.type == REG_SZ || value.type == REG_DWORD, "a value of an unknown type");
    }
    // The classes root lists exactly the keys without a backslash.
    size_t roots = 0;
    for (const auto& [folded, key] : tree.keys())
        roots += key.path.find('\\') == std::string::npos;
    vekfuzz::Require(tree.Children("").size() == roots, "the root lists other keys than the top-level ones");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Tree tree;
    if (!Parse(text, tree)) {
        vekfuzz::Require(tree.empty(), "a refused file changed the tree");
        return 0;
    }
    CheckTree(tree);

    const std::string written = Serialize(tree);
    Tree again;
    vekfuzz::Require(Parse(written, again), "an accepted registry does not read back");
    vekfuzz::Require(Serialize(again) == written, "the registry changes on a write/read round trip");
    vekfuzz::Require(again.keys().size() == tree.keys().size(), "keys lost on a write/read round trip");
    return 0;
}
