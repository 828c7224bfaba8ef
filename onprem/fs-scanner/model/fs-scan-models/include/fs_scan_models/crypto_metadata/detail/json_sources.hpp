#pragma once
// The value sources of the JSON framework, declared for the readers that are
// compiled once for each of them.

namespace common::json::detail {
template <bool Track>
class TextSource;
template <bool Track>
class ValueSource;
}  // namespace common::json::detail
