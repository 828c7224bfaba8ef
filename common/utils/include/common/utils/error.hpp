#pragma once
// The library's generic error: a message with a chain of context messages.
// Its display text is the outermost message; the chain is kept for logs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Adds an outer context message; the display text becomes `outer`.
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }
    Error context(std::string outer) const& {
        Error copy = *this;
        return std::move(copy).context(std::move(outer));
    }

    // Outermost message.
    const std::string& message() const {
        static const std::string empty;
        return chain_.empty() ? empty : chain_.front();
    }
    // Outermost first.
    const std::vector<std::string>& chain() const { return chain_; }

    // "outer: inner: innermost" for places that want every cause.
    std::string display_chain() const {
        std::string out;
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (i) out += ": ";
            out += chain_[i];
        }
        return out;
    }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> chain_;
};

}  // namespace common
