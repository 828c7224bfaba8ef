/*
 * Writes algorithms, curves and their parameter enums as compact JSON appended to a string. A
 * variant without members becomes its bare name; one with members becomes a one-key object holding
 * them in the order `for_each_member` gives. The `write_member` overloads choose the form by
 * member type, and an empty optional is written as null rather than left out.
 */
#include <variant>

#include "algorithm_members.hpp"
#include "common/json/writer.hpp"
#include "fs_scan_models/crypto_metadata/vocabulary_json.hpp"

namespace fs_scan_models::crypto_metadata {

namespace {

void write_name(std::string& out, std::string_view name) {
    // Vocabulary names need no escaping.
    out += '"';
    out += name;
    out += '"';
}

void write_member(std::string& out, std::uint32_t v) { common::json::write_integer(out, v); }
void write_member(std::string& out, const std::optional<std::uint32_t>& v) {
    if (v) common::json::write_integer(out, *v);
    else common::json::write_null(out);
}
void write_member(std::string& out, const std::optional<AesMode>& v) {
    if (v) write_json(out, *v);
    else common::json::write_null(out);
}
void write_member(std::string& out, const std::optional<Curve>& v) { write_json(out, v); }
void write_member(std::string& out, MlDsaParameter v) { write_json(out, v); }
void write_member(std::string& out, SlhDsaHash v) { write_json(out, v); }
// Free text, unlike the vocabulary names, goes through `write_string` for its quotes and control
// characters.
void write_member(std::string& out, const std::string& v) { common::json::write_string(out, v); }

}  // namespace

void write_json(std::string& out, AesMode v) { write_name(out, name_of(v)); }
void write_json(std::string& out, MlDsaParameter v) { write_name(out, name_of(v)); }
void write_json(std::string& out, SlhDsaHash v) { write_name(out, name_of(v)); }

void write_json(std::string& out, const Curve& v) {
    // `Other` has text of its own to keep, so `Curve::other("p434")` becomes {"other":"p434"}
    // where a named curve is a bare string.
    if (v.kind() != Curve::Kind::Other) {
        write_name(out, v.name());
        return;
    }
    out += "{\"other\":";
    common::json::write_string(out, v.other_text());
    out += '}';
}

void write_json(std::string& out, const std::optional<Curve>& v) {
    if (v) write_json(out, *v);
    else common::json::write_null(out);
}

void write_json(std::string& out, const CryptographicAlgorithm& a) {
    std::visit(
        [&](const auto& alt) {
            using T = std::decay_t<decltype(alt)>;
            const std::string_view name = CryptographicAlgorithm::kind_name(T::kind);
            // Decided at compile time, so `for_each_member` is not instantiated for variants
            // without members.
            if constexpr (algorithm::is_unit_v<T>) {
                write_name(out, name);
            } else {
                out += "{\"";
                out += name;
                out += "\":{";
                // Captured by reference, so the comma goes before each member but the first: Aes
                // with 256 and Gcm gives {"aes":{"size":256,"mode":"Gcm"}}.
                bool first = true;
                algorithm::for_each_member(alt, [&](std::string_view member, const auto& v) {
                    if (!first) out += ',';
                    first = false;
                    write_name(out, member);
                    out += ':';
                    write_member(out, v);
                });
                out += "}}";
            }
        },
        a.value());
}

void write_json(std::string& out, const std::optional<CryptographicAlgorithm>& v) {
    if (v) write_json(out, *v);
    else common::json::write_null(out);
}

// An empty span gives [].
void write_json(std::string& out, std::span<const CryptographicAlgorithm> values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        write_json(out, values[i]);
    }
    out += ']';
}

}  // namespace fs_scan_models::crypto_metadata
