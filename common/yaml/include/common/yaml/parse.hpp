#pragma once
// Parsing a YAML text into one document tree (anchors and aliases resolved),
// and resolving merge keys ("<<") in such a tree.

#include <cstddef>
#include <string_view>

#include "common/utils/result.hpp"
#include "common/yaml/node.hpp"

namespace common::yaml {

struct ParseLimits {
    // Collections nested deeper than this are refused.
    std::size_t max_depth = 128;
    // Nodes that aliases may add in all; bounds alias bombs without
    // limiting documents that are merely long.
    std::size_t max_alias_nodes = 200'000;
};

// Exactly one document; a text with none (empty, comments only) is a null
// scalar. Refuses syntax errors, a key repeated in one mapping, an unknown
// alias, more than one document and the limits above. Messages end in
// " at line L column C" where a position is known.
Result<Node> parse(std::string_view text, const ParseLimits& limits = {});

// Resolves every plain "<<" key: its value, a mapping or a sequence of
// mappings, is merged into the holding mapping; the holding mapping's own
// keys win, and within a sequence earlier mappings win over later ones.
// Merged keys follow the mapping's own keys in order.
Result<Node> resolve_merge_keys(Node root);

}  // namespace common::yaml
