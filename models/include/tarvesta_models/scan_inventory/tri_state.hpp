#pragma once
// A member that may be absent, explicitly empty (JSON null) or hold a value.
// Writers write absent and empty alike as null; readers keep them apart.

#include <optional>
#include <utility>

namespace tarvesta_models::scan_inventory {

template <class T>
class TriState {
public:
    TriState() = default;
    TriState(T value) : present_(true), value_(std::move(value)) {}
    static TriState empty() {
        TriState t;
        t.present_ = true;
        return t;
    }

    bool is_absent() const { return !present_; }
    bool is_empty() const { return present_ && !value_; }
    bool has_value() const { return value_.has_value(); }
    const T& value() const { return *value_; }
    const std::optional<T>& get() const { return value_; }

    friend bool operator==(const TriState&, const TriState&) = default;

private:
    bool present_ = false;
    std::optional<T> value_;
};

}  // namespace tarvesta_models::scan_inventory
