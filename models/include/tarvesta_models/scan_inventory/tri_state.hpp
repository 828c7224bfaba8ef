#pragma once
// A member that may be absent, explicitly empty (JSON null) or hold a value.
// Writers write absent and empty alike as null; readers keep them apart.

#include <optional>
#include <string>
#include <utility>

#include "common/json/json.hpp"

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

// Null reads as empty; a record leaves an absent member absent when the
// field is declared `.defaulted()`.
template <class T>
struct common::json::Codec<tarvesta_models::scan_inventory::TriState<T>> {
    template <class Src>
    static bool read(Src& src, tarvesta_models::scan_inventory::TriState<T>& out) {
        const int r = src.read_null();
        if (r < 0) return false;
        if (r == 1) {
            out = tarvesta_models::scan_inventory::TriState<T>::empty();
            return true;
        }
        T value{};
        if (!common::json::read_value(src, value)) return false;
        out = std::move(value);
        return true;
    }
    static void write(std::string& out, const tarvesta_models::scan_inventory::TriState<T>& v) {
        if (v.has_value()) common::json::write_value(out, v.value());
        else common::json::write_null(out);
    }
};
