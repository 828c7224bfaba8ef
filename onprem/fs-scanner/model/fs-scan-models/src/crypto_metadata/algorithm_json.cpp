/*
 * Defines how a CryptographicAlgorithm is read from and written to JSON. Tables for the
 * alternatives with members come first, then a union table ties a tag to every alternative it
 * lists, and the functions in json_detail run the generic external-union code over that table.
 * Keeping the tables and the template work in this source file lets other code call plain
 * functions. The same table drives reading and writing, so a tag or member changed here changes
 * both directions.
 */
#include "common/json/json.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"

namespace fs_scan_models::crypto_metadata {

namespace algorithm {

// Member tables of the variants with members, in declaration order (the
// order they are written in and the order of the array form).
template <AlgorithmKind K>
constexpr auto json_meta(common::json::Tag<Sized<K>>) {
    using namespace common::json;
    // The record name is empty because one template serves several algorithms; the struct_variant
    // entries in the union table supply a name for each, such as "Ecdsa".
    return record<Sized<K>>("", field("size", &Sized<K>::size));
}
template <AlgorithmKind K>
constexpr auto json_meta(common::json::Tag<SizedCurve<K>>) {
    using namespace common::json;
    return record<SizedCurve<K>>("", field("size", &SizedCurve<K>::size), field("curve", &SizedCurve<K>::curve));
}
template <AlgorithmKind K>
constexpr auto json_meta(common::json::Tag<SizedHash<K>>) {
    using namespace common::json;
    return record<SizedHash<K>>("", field("size", &SizedHash<K>::size), field("hash", &SizedHash<K>::hash));
}
constexpr auto json_meta(common::json::Tag<Aes>) {
    using namespace common::json;
    // The order matters as well as the names: in the array form a size of 256 comes first and the
    // mode second. Swapping these fields would make existing arrays read wrongly.
    return record<Aes>("Aes", field("size", &Aes::size), field("mode", &Aes::mode));
}
constexpr auto json_meta(common::json::Tag<MlDsa>) {
    using namespace common::json;
    return record<MlDsa>("MlDsa", field("size", &MlDsa::size), field("parameter", &MlDsa::parameter));
}
constexpr auto json_meta(common::json::Tag<CompositeMlDsa>) {
    using namespace common::json;
    // Four positions in the array form. A new member belongs at the end if the existing ones are
    // to keep their places.
    return record<CompositeMlDsa>("CompositeMlDsa", field("size", &CompositeMlDsa::size),
                                  field("parameter", &CompositeMlDsa::parameter),
                                  field("curve", &CompositeMlDsa::curve),
                                  field("rsa_size", &CompositeMlDsa::rsa_size));
}
constexpr auto json_meta(common::json::Tag<Other>) {
    using namespace common::json;
    return record<Other>("Other", field("size", &Other::size), field("name", &Other::name),
                         field("curve", &Other::curve));
}

// The alternatives stand in AlgorithmKind order.
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    // Expands to one comparison per alternative, joined by &&: alternative 0 must have the kind
    // with value 0, alternative 1 the kind with value 1, and so on. Inserting an alternative in
    // the middle without the matching enumerator stops the build, so an index can stand for a
    // kind.
    return ((std::variant_alternative_t<I, Value>::kind == static_cast<AlgorithmKind>(I)) && ...);
}(std::make_index_sequence<std::variant_size_v<Value>>()));

}  // namespace algorithm

constexpr auto json_meta(common::json::Tag<CryptographicAlgorithm>) {
    using namespace common::json;
    namespace a = algorithm;
    // unit is for alternatives without members, while struct_variant needs a table such as those
    // above. In the tags an underscore goes before an inner capital but not before a digit:
    // ChaCha20Poly1305 becomes "cha_cha20_poly1305" and Sha3 stays "sha3".
    return external_union<CryptographicAlgorithm>(
        "CryptographicAlgorithm", unit<a::Hidden>("hidden"), unit<a::Argon2d>("argon2d"),
        unit<a::Argon2i>("argon2i"), unit<a::Argon2id>("argon2id"), struct_variant<a::Aes>("aes", "Aes"),
        struct_variant<a::Ecdsa>("ecdsa", "Ecdsa"), struct_variant<a::Ec>("ec", "Ec"),
        struct_variant<a::Ecdh>("ecdh", "Ecdh"), struct_variant<a::Ecmqv>("ecmqv", "Ecmqv"),
        struct_variant<a::Ed25519>("ed25519", "Ed25519"), struct_variant<a::EdDsa>("ed_dsa", "EdDsa"),
        struct_variant<a::HmacSha>("hmac_sha", "HmacSha"), struct_variant<a::Sike>("sike", "Sike"),
        struct_variant<a::Rsa>("rsa", "Rsa"), struct_variant<a::Sha>("sha", "Sha"),
        struct_variant<a::Sha3>("sha3", "Sha3"), struct_variant<a::Dsa>("dsa", "Dsa"),
        struct_variant<a::Des>("des", "Des"), struct_variant<a::TripleDes>("triple_des", "TripleDes"),
        struct_variant<a::Rc2>("rc2", "Rc2"), struct_variant<a::Shake>("shake", "Shake"), unit<a::Mgf1>("mgf1"),
        unit<a::ChaCha20Poly1305>("cha_cha20_poly1305"), struct_variant<a::MlDsa>("ml_dsa", "MlDsa"),
        struct_variant<a::SlhDsa>("slh_dsa", "SlhDsa"), struct_variant<a::HashSlhDsa>("hash_slh_dsa", "HashSlhDsa"),
        struct_variant<a::CompositeMlDsa>("composite_ml_dsa", "CompositeMlDsa"),
        struct_variant<a::Other>("other", "Other"), unit<a::Unknown>("unknown"));
}

namespace json_detail {

namespace {

template <class Src>
bool read_algorithm(Src& src, CryptographicAlgorithm& out) {
    // One body for the four overloads below, so the sources cannot drift apart in what they
    // accept. A false result is passed up as it is.
    return common::json::detail::read_external(src, out, common::json::meta_of<CryptographicAlgorithm>);
}

}  // namespace

// These overloads are not templates, so other translation units can link to them without seeing
// the table. Each one instantiates read_algorithm for its own source type.
bool read(common::json::detail::TextSource<false>& src, CryptographicAlgorithm& out) {
    return read_algorithm(src, out);
}
bool read(common::json::detail::TextSource<true>& src, CryptographicAlgorithm& out) {
    return read_algorithm(src, out);
}
bool read(common::json::detail::ValueSource<false>& src, CryptographicAlgorithm& out) {
    return read_algorithm(src, out);
}
bool read(common::json::detail::ValueSource<true>& src, CryptographicAlgorithm& out) {
    return read_algorithm(src, out);
}

void write(std::string& out, const CryptographicAlgorithm& value) {
    // Uses the same table as the readers, which keeps the written tags equal to the accepted ones.
    // The string is not cleared here, so the caller decides what it holds beforehand.
    common::json::detail::write_external(out, value, common::json::meta_of<CryptographicAlgorithm>);
}

}  // namespace json_detail

}  // namespace fs_scan_models::crypto_metadata
