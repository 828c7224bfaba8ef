/*
 * Reads and writes `Curve` as JSON through one compile-time description built from the curve list.
 * A named curve becomes a bare string such as "p256", while `other` carries its text as in
 * {"other":"p434"}. Four source types share one reader template, and the writer appends to the
 * caller's string.
 */
#include "common/json/json.hpp"
#include "fs_scan_models/crypto_metadata/curve.hpp"

namespace fs_scan_models::crypto_metadata {

// Each macro entry begins with its comma, after the union's name.
#define FS_SCAN_MODELS_CURVE_NAMED(id, name) , common::json::unit_value<CurveKind>(name, CurveKind::id)
#define FS_SCAN_MODELS_CURVE_OTHER(id, name) , common::json::newtype<std::string>(name)
constexpr auto json_meta(common::json::Tag<Curve>) {
    // The list macro supplies the remaining arguments: `P256` with the name "p256" adds a comma
    // and `unit_value<CurveKind>("p256", CurveKind::P256)`.
    return common::json::external_union<Curve>(
        "Curve" FS_SCAN_MODELS_CURVES(FS_SCAN_MODELS_CURVE_NAMED, FS_SCAN_MODELS_CURVE_OTHER));
}
#undef FS_SCAN_MODELS_CURVE_NAMED
#undef FS_SCAN_MODELS_CURVE_OTHER

namespace json_detail {

namespace {

template <class Src>
bool read_curve(Src& src, Curve& out) {
    return common::json::detail::read_external(src, out, common::json::meta_of<Curve>);
}

}  // namespace

// Plain overloads, one per source type, instantiate the template here, so it can stay private to
// this file.
bool read(common::json::detail::TextSource<false>& src, Curve& out) { return read_curve(src, out); }
bool read(common::json::detail::TextSource<true>& src, Curve& out) { return read_curve(src, out); }
bool read(common::json::detail::ValueSource<false>& src, Curve& out) { return read_curve(src, out); }
bool read(common::json::detail::ValueSource<true>& src, Curve& out) { return read_curve(src, out); }

void write(std::string& out, const Curve& value) {
    common::json::detail::write_external(out, value, common::json::meta_of<Curve>);
}

}  // namespace json_detail

}  // namespace fs_scan_models::crypto_metadata
