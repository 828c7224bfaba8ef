/*
 * Turns the raw bytes of result set cells into C++ values on demand. Each typed getter on Row
 * looks its cell up by column name, checks the column's type, then handles NULL, and only then
 * decodes. A wrong type is therefore an error even when the cell is NULL, while a NULL of the
 * right type is a success holding an empty optional.
 */
#include <fmt/format.h>

#include "common/tds/decoder.hpp"
#include "common/tds/result_set.hpp"

namespace common::tds {

namespace {

// Reads n little-endian bytes without sign extension, so callers narrow the result to the signed
// type they need. n must not exceed 8, or the shift would go past 64 bits. The inner cast stops a
// negative char from filling the upper bits.
std::uint64_t le(std::string_view b, std::size_t from, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(b[from + i])) << (8 * i);
    return v;
}

constexpr std::int64_t days_1900_to_1970 = 25567;
constexpr std::int64_t days_0001_to_1970 = 719162;

common::Unexpected<Error> wrong_type(const Column& c, const char* wanted) {
    return common::make_unexpected(
        Error::conversion(fmt::format("column '{}' of type 0x{:02X} cannot be read as {}", c.name, c.type.code, wanted)));
}

}  // namespace

// Cells lie row after row in one flat vector, so column 2 of row 3 in a 5-column set is at 3 * 5 +
// 2 = 17. With duplicate column names the first match wins. The returned bytes are a view into the
// set's data and must not outlive it.
common::Result<Row::Cell, Error> Row::cell(std::string_view column) const {
    const auto& columns = set_->columns_;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name != column) continue;
        const auto& ref = set_->cells_[index_ * columns.size() + i];
        // NULL has its own marker length, which keeps it apart from a value of zero bytes.
        if (ref.length == ResultSet::null_length) return Cell{&columns[i], std::nullopt};
        return Cell{&columns[i], std::string_view(set_->data_).substr(ref.offset, ref.length)};
    }
    return common::make_unexpected(Error::conversion(fmt::format("column '{}' not found", column)));
}

common::Result<std::optional<std::string>, Error> Row::text(std::string_view column) const {
    auto c = cell(column);
    if (!c) return common::make_unexpected(std::move(c).error());
    const auto& t = c->column->type;
    switch (t.code) {
    case type::nvarchar:
    case type::nchar:
    case type::ntext: {
        if (!c->bytes) return std::optional<std::string>();
        std::string out;
        if (!utf16le_to_utf8(*c->bytes, out)) return common::make_unexpected(Error::utf16());
        return std::optional<std::string>(std::move(out));
    }
    case type::bigvarchar:
    case type::bigchar:
    case type::varchar:
    case type::char_type:
    case type::text: {
        if (!c->bytes) return std::optional<std::string>();
        auto out = collation_text(*c->bytes, t.collation, t.sort_id);
        if (!out) return common::make_unexpected(std::move(out).error());
        return std::optional<std::string>(std::move(*out));
    }
    default: return wrong_type(*c->column, "text");
    }
}

common::Result<std::optional<std::int32_t>, Error> Row::i32(std::string_view column) const {
    auto c = cell(column);
    if (!c) return common::make_unexpected(std::move(c).error());
    const auto code = c->column->type.code;
    // int8 columns are accepted too, and the range check below decides whether the value fits.
    if (code != type::int1 && code != type::int2 && code != type::int4 && code != type::intn && code != type::int8)
        return wrong_type(*c->column, "a 32-bit integer");
    if (!c->bytes) return std::optional<std::int32_t>();
    const auto& b = *c->bytes;
    const auto raw = le(b, 0, b.size());
    std::int64_t v;
    // The stored width picks the sign extension: two bytes FF FF give -1, but a single FF gives
    // 255.
    switch (b.size()) {
    case 1: v = static_cast<std::uint8_t>(raw); break;  // tinyint is unsigned
    case 2: v = static_cast<std::int16_t>(raw); break;
    case 4: v = static_cast<std::int32_t>(raw); break;
    default: v = static_cast<std::int64_t>(raw); break;
    }
    if (v < INT32_MIN || v > INT32_MAX)
        return common::make_unexpected(
            Error::conversion(fmt::format("value {} of column '{}' does not fit 32 bits", v, c->column->name)));
    return std::optional<std::int32_t>(static_cast<std::int32_t>(v));
}

common::Result<std::optional<NaiveDateTime>, Error> Row::datetime(std::string_view column) const {
    auto c = cell(column);
    if (!c) return common::make_unexpected(std::move(c).error());
    const auto& t = c->column->type;
    const auto code = t.code;
    if (code != type::datetime && code != type::datetim4 && code != type::datetimn && code != type::datetime2n &&
        code != type::daten)
        return wrong_type(*c->column, "a date-time");
    if (!c->bytes) return std::optional<NaiveDateTime>();
    const auto& b = *c->bytes;
    std::int64_t seconds;
    if (code == type::daten) {
        seconds = (static_cast<std::int64_t>(le(b, 0, 3)) - days_0001_to_1970) * 86400;
    } else if (code == type::datetime2n) {
        const std::size_t time_len = b.size() - 3;
        std::uint64_t units = le(b, 0, time_len);
        // The time counts units of 10^-scale seconds. At scale 7, 36000000000 units come down to
        // 3600 seconds, and any fraction is dropped.
        for (unsigned i = 0; i < t.scale; ++i) units /= 10;
        seconds = (static_cast<std::int64_t>(le(b, time_len, 3)) - days_0001_to_1970) * 86400 +
                  static_cast<std::int64_t>(units);
    } else if (b.size() == 4) {
        seconds = (static_cast<std::int64_t>(le(b, 0, 2)) - days_1900_to_1970) * 86400 +
                  static_cast<std::int64_t>(le(b, 2, 2)) * 60;
    } else {
        // Days are signed, so dates before 1900 work. Ticks are 1/300 second: day 25566 with
        // 25919700 ticks gives -86400 + 86399 = -1.
        const auto days = static_cast<std::int32_t>(le(b, 0, 4));
        const auto ticks = static_cast<std::uint32_t>(le(b, 4, 4));
        seconds = (static_cast<std::int64_t>(days) - days_1900_to_1970) * 86400 + ticks / 300;
    }
    return std::optional<NaiveDateTime>(NaiveDateTime{seconds});
}

common::Result<std::optional<std::string>, Error> Row::binary(std::string_view column) const {
    auto c = cell(column);
    if (!c) return common::make_unexpected(std::move(c).error());
    const auto code = c->column->type.code;
    if (code != type::bigvarbinary && code != type::bigbinary && code != type::varbinary && code != type::binary &&
        code != type::image)
        return wrong_type(*c->column, "binary");
    if (!c->bytes) return std::optional<std::string>();
    // Copies the bytes with their length, so zero bytes survive and the result does not depend on
    // the set.
    return std::optional<std::string>(std::string(*c->bytes));
}

}  // namespace common::tds
