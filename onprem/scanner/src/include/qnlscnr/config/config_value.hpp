#pragma once
// A setting or secret whose text comes from the configuration file itself, a
// file or an environment variable. It is resolved at each use and never
// cached, so a secret never sits in the parsed configuration and a changed
// file takes effect at the next use.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/utils/result.hpp"

namespace qnlscnr::config {

class ConfigValue {
public:
    enum class Kind { value, file, env_var, unspecified };

    ConfigValue() = default;  // unspecified
    static ConfigValue value(std::string text) { return ConfigValue(Kind::value, std::move(text)); }
    static ConfigValue file(std::string path) { return ConfigValue(Kind::file, std::move(path)); }
    // Also notes the name among secret_variable_names().
    static ConfigValue env_var(std::string name);
    static ConfigValue unspecified() { return ConfigValue(); }

    Kind kind() const { return kind_; }
    // The literal text, the file path or the variable name; empty for unspecified.
    const std::string& source() const { return source_; }

    // Resolves the text. A file is read on the run time's blocking pool while
    // the calling coroutine waits (its context must have one, as the run
    // time's contexts do).
    boost::asio::awaitable<common::Result<std::string>> get() const;
    // The same with the file read on `blocking`.
    boost::asio::awaitable<common::Result<std::string>> get(boost::asio::any_io_executor blocking) const;
    // The same resolution on the calling thread.
    common::Result<std::string> get_blocking() const;

    ConfigValue clone() const { return *this; }

    // Same kind and same source; file paths compare component by component.
    // Resolved texts never take part.
    friend bool operator==(const ConfigValue& a, const ConfigValue& b);

private:
    ConfigValue(Kind kind, std::string source) : kind_(kind), source_(std::move(source)) {}

    Kind kind_ = Kind::unspecified;
    std::string source_;
};

// The names of every environment variable that a setting of this process
// has named as its source. Programs the agent starts inherit its environment,
// so what they print is masked with these variables' values.
std::vector<std::string> secret_variable_names();

// The " | base64" rule applied to a raw resolved text: decoded, checked as
// UTF-8 and trimmed of trailing white space when the suffix is there,
// otherwise returned unchanged.
common::Result<std::string> apply_base64_suffix(std::string raw);

}  // namespace qnlscnr::config
