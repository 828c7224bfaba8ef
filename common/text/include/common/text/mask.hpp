#pragma once
// Hides secrets in text that is about to be logged: each occurrence of one of
// a set of texts becomes "***". Text that arrives in parts (a line read in
// pieces) can be masked as it grows, and tells how much of its end may still
// turn into a secret, so that no cut falls inside one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common::text {

class SecretMask {
public:
    static constexpr std::string_view kMask = "***";

    SecretMask() = default;
    // Empty texts are dropped.
    explicit SecretMask(std::vector<std::string> secrets);

    bool empty() const noexcept { return secrets_.empty(); }

    // For text that may grow at its end: replaces, from left to right, each
    // occurrence that starts at `from` or later (where several start at one
    // place, the longest), up to the first place where the rest of the text
    // begins a secret that more text could complete. Returns that place, or
    // the end: bytes before it are final and need no further pass.
    std::size_t apply(std::string& text, std::size_t from = 0) const;

    // A complete text masked whole.
    std::string masked(std::string text) const;

private:
    std::size_t mask(std::string& text, std::size_t from, bool complete) const;

    std::vector<std::string> secrets_;  // longest first
};

}  // namespace common::text
