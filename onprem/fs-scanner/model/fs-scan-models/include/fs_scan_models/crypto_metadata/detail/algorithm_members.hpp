/*
 * Lets the JSON code treat the algorithm structs uniformly: for_each_member() passes each member
 * with its JSON name to a callback, and member_count() gives the number of those calls. The two
 * must agree for every type, so a new member has to be added to both. Unit types have no members,
 * and their entries in kTextNames, which is indexed by AlgorithmKind, are empty.
 */
#pragma once
// The members of each algorithm variant, listed once for the writer and the
// readers, in declaration order.

#include <array>
#include <string_view>
#include <type_traits>

#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"

namespace fs_scan_models::crypto_metadata::algorithm {

template <class T>
struct IsUnit : std::false_type {};
// Matches every Unit instantiation whatever its kind, so a new kind without parameters needs no
// change here.
template <AlgorithmKind K>
struct IsUnit<Unit<K>> : std::true_type {};
template <class T>
inline constexpr bool is_unit_v = IsUnit<std::remove_cvref_t<T>>::value;

// f(name, member) for each member in declaration order; T may be const.
template <class T, class F>
void for_each_member(T& v, F&& f) {
    using U = std::remove_cvref_t<T>;
    // Every type but the units has a size, so callers must test is_unit_v first: a Unit does not
    // compile here.
    f(std::string_view("size"), v.size);
    // CompositeMlDsa and Other are matched by type before the member tests below, because both
    // have a curve and would otherwise report only size and curve.
    if constexpr (std::is_same_v<U, Aes>) {
        f(std::string_view("mode"), v.mode);
    } else if constexpr (std::is_same_v<U, MlDsa>) {
        f(std::string_view("parameter"), v.parameter);
    } else if constexpr (std::is_same_v<U, CompositeMlDsa>) {
        f(std::string_view("parameter"), v.parameter);
        f(std::string_view("curve"), v.curve);
        f(std::string_view("rsa_size"), v.rsa_size);
    } else if constexpr (std::is_same_v<U, Other>) {
        f(std::string_view("name"), v.name);
        f(std::string_view("curve"), v.curve);
    } else if constexpr (requires { v.hash; }) {
        f(std::string_view("hash"), v.hash);
    } else if constexpr (requires { v.curve; }) {
        f(std::string_view("curve"), v.curve);
    }
}

template <class T>
constexpr std::size_t member_count() {
    using U = std::remove_cvref_t<T>;
    // The order matters here too: CompositeMlDsa has a parameter and would count as 2 instead of
    // 4. Aes gives 2 for size and mode, Rsa gives 1.
    if constexpr (is_unit_v<U>) return 0;
    else if constexpr (std::is_same_v<U, CompositeMlDsa>) return 4;
    else if constexpr (std::is_same_v<U, Other>) return 3;
    else if constexpr (requires(U u) { u.size; u.mode; } || requires(U u) { u.parameter; } ||
                       requires(U u) { u.hash; } || requires(U u) { u.curve; })
        return 2;
    else return 1;
}

// The variant's own name, used in the expecting texts of its body.
inline constexpr std::array<std::string_view, 29> kTextNames = {
    "",       "",        "",     "",      "Aes",      "Ecdsa",     "Ec",    "Ecdh",       "Ecmqv", "Ed25519",
    "EdDsa",  "HmacSha", "Sike", "Rsa",   "Sha",      "Sha3",      "Dsa",   "Des",        "TripleDes", "Rc2",
    "Shake",  "",        "",     "MlDsa", "SlhDsa",   "HashSlhDsa", "CompositeMlDsa", "Other", "",
};

inline constexpr std::string_view kTypeName = "CryptographicAlgorithm";

}  // namespace fs_scan_models::crypto_metadata::algorithm
