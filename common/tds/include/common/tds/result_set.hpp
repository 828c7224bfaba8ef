#pragma once
// One result set held whole: column descriptions, and every cell's raw bytes
// in one buffer (eight bytes of bookkeeping per cell), converted on access.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/tds/error.hpp"
#include "common/utils/result.hpp"

namespace common::tds {

// Column type codes of TDS 7.4.
namespace type {
inline constexpr std::uint8_t null_type = 0x1F, int1 = 0x30, bit = 0x32, int2 = 0x34, int4 = 0x38, datetim4 = 0x3A,
                              flt4 = 0x3B, money = 0x3C, datetime = 0x3D, flt8 = 0x3E, money4 = 0x7A, int8 = 0x7F;
inline constexpr std::uint8_t guid = 0x24, intn = 0x26, decimal = 0x37, numeric = 0x3F, bitn = 0x68,
                              decimaln = 0x6A, numericn = 0x6C, fltn = 0x6D, moneyn = 0x6E, datetimn = 0x6F,
                              daten = 0x28, timen = 0x29, datetime2n = 0x2A, datetimeoffsetn = 0x2B;
inline constexpr std::uint8_t char_type = 0x2F, varchar = 0x27, binary = 0x2D, varbinary = 0x25;
inline constexpr std::uint8_t bigvarbinary = 0xA5, bigvarchar = 0xA7, bigbinary = 0xAD, bigchar = 0xAF,
                              nvarchar = 0xE7, nchar = 0xEF, xml = 0xF1, udt = 0xF0;
inline constexpr std::uint8_t text = 0x23, ntext = 0x63, image = 0x22, ssvariant = 0x62;
}  // namespace type

struct TypeInfo {
    std::uint8_t code = 0;
    std::uint32_t max_length = 0;
    std::uint8_t precision = 0;
    std::uint8_t scale = 0;
    std::uint32_t collation = 0;  // LCID and flags, little-endian as sent
    std::uint8_t sort_id = 0;
    bool plp = false;  // a (max) type sent in partial-length chunks
};

struct Column {
    std::string name;
    TypeInfo type;
};

// A date-time without zone, as whole seconds from 1970-01-01T00:00:00 (the
// fraction dropped; negative before 1970).
struct NaiveDateTime {
    std::int64_t unix_seconds = 0;
    friend bool operator==(const NaiveDateTime&, const NaiveDateTime&) = default;
};

class ResultSet;

class Row {
public:
    Row(const ResultSet& set, std::size_t index) : set_(&set), index_(index) {}

    // NULL reads as nullopt. A missing column or a column of another type is
    // a conversion error; bad text an encoding or UTF-16 error.
    common::Result<std::optional<std::string>, Error> text(std::string_view column) const;
    common::Result<std::optional<std::int32_t>, Error> i32(std::string_view column) const;
    common::Result<std::optional<NaiveDateTime>, Error> datetime(std::string_view column) const;
    common::Result<std::optional<std::string>, Error> binary(std::string_view column) const;

private:
    struct Cell {
        const Column* column;
        std::optional<std::string_view> bytes;
    };
    common::Result<Cell, Error> cell(std::string_view column) const;

    const ResultSet* set_;
    std::size_t index_;
};

class ResultSet {
public:
    static constexpr std::uint32_t null_length = 0xFFFFFFFF;

    const std::vector<Column>& columns() const { return columns_; }
    std::size_t size() const { return columns_.empty() ? 0 : cells_.size() / columns_.size(); }
    bool empty() const { return size() == 0; }
    Row row(std::size_t i) const { return Row(*this, i); }

    // Building (the decoder).
    void set_columns(std::vector<Column> columns) { columns_ = std::move(columns); }
    void add_null() { cells_.push_back({0, null_length}); }
    void add_value(std::string_view bytes) {
        cells_.push_back({static_cast<std::uint32_t>(data_.size()), static_cast<std::uint32_t>(bytes.size())});
        data_.append(bytes);
    }
    // Appends to the value begun with add_value (values sent in chunks).
    void extend_value(std::string_view bytes) {
        data_.append(bytes);
        cells_.back().length += static_cast<std::uint32_t>(bytes.size());
    }
    // Cell offsets are 32-bit.
    bool data_size_exceeded() const { return data_.size() > 0xF0000000u; }
    void clear_rows() {
        cells_.clear();
        data_.clear();
    }

private:
    friend class Row;
    struct CellRef {
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::vector<Column> columns_;
    std::vector<CellRef> cells_;
    std::string data_;
};

}  // namespace common::tds
