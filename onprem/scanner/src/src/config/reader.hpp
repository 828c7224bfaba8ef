#pragma once
// What the configuration readers share: the key path that prefixes their
// messages, and the two reading modes of the file format. The top-level
// sections are read directly, where a text field takes any scalar's text as
// written; connection entries are read buffered, where plain scalars are
// typed first and a text field refuses a number, boolean or null.

#include <string>
#include <string_view>

#include "common/yaml/node.hpp"

namespace qnlscnr::config::detail {

using common::yaml::Node;

enum class Mode { direct, buffered };

class Path {
public:
    Path() = default;
    Path key(std::string_view k) const { return Path(text_.empty() ? std::string(k) : text_ + "." + std::string(k)); }
    const std::string& text() const { return text_; }

private:
    explicit Path(std::string t) : text_(std::move(t)) {}
    std::string text_;
};

}  // namespace qnlscnr::config::detail
