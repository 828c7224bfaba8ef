#pragma once
// A YAML tree as the JSON framework's buffered value, so records described
// for the framework can be read from YAML documents: plain scalars stay
// plain (typed only when a reader asks), quoted ones are strings, positions
// are kept. Tags are dropped: a tagged scalar is a string.

#include "common/json/value.hpp"
#include "common/utils/result.hpp"
#include "common/yaml/node.hpp"

namespace common::yaml {

// Fails for a mapping key that is not a scalar (the buffered value keys
// members by text).
Result<json::Value> to_json_value(const Node& node);

}  // namespace common::yaml
