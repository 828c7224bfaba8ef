/*
 * Decodes a TDS token stream, the bytes a SQL Server sends in reply, into one Decoded result, and
 * converts UTF-16LE and collated text to UTF-8. A Reader walks the message behind bounds checks
 * while Decoder takes one token at a time, so each handler must consume exactly its token's bytes
 * or the next token type is read from the wrong place. Column metadata is kept because later rows
 * can only be split by it. Only the first result set is stored; later ones are parsed and dropped.
 * Malformed input is thrown internally and ends up as an error in the result.
 */
#include "common/tds/decoder.hpp"

#include <fmt/format.h>

#include <cstring>

#include "common/text/utf8.hpp"

namespace common::tds {

namespace {

namespace tok {
constexpr std::uint8_t returnstatus = 0x79, colmetadata = 0x81, dataclassification = 0xA3, tabname = 0xA4,
                       colinfo = 0xA5, order = 0xA9, error = 0xAA, info = 0xAB, returnvalue = 0xAC, loginack = 0xAD,
                       featureextack = 0xAE, row = 0xD1, nbcrow = 0xD2, envchange = 0xE3, sessionstate = 0xE4,
                       sspi = 0xED, fedauthinfo = 0xEE, done = 0xFD, doneproc = 0xFE, doneinproc = 0xFF;
}

// DONE status bit meaning that more results follow, so a DONE carrying it does not end the stream.
constexpr std::uint16_t done_more = 0x0001;
constexpr std::uint64_t plp_null = 0xFFFFFFFFFFFFFFFFull;

// Internal exception for input that breaks the format; Decoder::run turns its detail into a
// protocol error.
struct Malformed {
    std::string detail;
};

// Bounds-checked little-endian reader; every failure is a Malformed throw,
// caught once at the top of decode_tokens.
class Reader {
public:
    // Holds a view only, so the message bytes must outlive the reader and every view it hands out.
    explicit Reader(std::string_view data) : data_(data) {}

    bool at_end() const { return pos_ == data_.size(); }
    std::size_t remaining() const { return data_.size() - pos_; }

    void need(std::size_t n, const char* what) const {
        // Comparing with the bytes left, rather than adding n to the position, keeps a huge length
        // from wrapping around.
        if (n > remaining()) throw Malformed{fmt::format("{} past the end of the data", what)};
    }
    std::uint8_t u8(const char* what = "token") {
        need(1, what);
        return static_cast<std::uint8_t>(data_[pos_++]);
    }
    std::uint16_t u16(const char* what = "token") {
        need(2, what);
        // The low byte comes first: bytes 34 12 give 0x1234.
        const auto v = static_cast<std::uint16_t>(byte(0) | byte(1) << 8);
        pos_ += 2;
        return v;
    }
    std::uint32_t u32(const char* what = "token") {
        need(4, what);
        const std::uint32_t v = byte(0) | byte(1) << 8 | byte(2) << 16 | static_cast<std::uint32_t>(byte(3)) << 24;
        pos_ += 4;
        return v;
    }
    std::uint64_t u64(const char* what = "token") {
        // Two separate statements fix the order of the reads: the low half comes first in the
        // data.
        const std::uint64_t lo = u32(what);
        const std::uint64_t hi = u32(what);
        return lo | hi << 32;
    }
    std::string_view bytes(std::size_t n, const char* what) {
        need(n, what);
        auto v = data_.substr(pos_, n);
        pos_ += n;
        return v;
    }
    void skip(std::size_t n, const char* what) { bytes(n, what); }
    // B_VARCHAR / US_VARCHAR: a count of UTF-16 code units.
    std::string b_varchar(const char* what) { return utf16(u8(what), what); }
    std::string us_varchar(const char* what) { return utf16(u16(what), what); }
    std::string utf16(std::size_t chars, const char* what) {
        // The count is in code units, so the byte length is twice that: a count of 5 takes 10
        // bytes.
        auto raw = bytes(chars * 2, what);
        std::string out;
        if (!utf16le_to_utf8(raw, out)) throw Malformed{std::string("invalid UTF-16 in ") + what};
        return out;
    }
    // Gives a reader confined to the next n bytes and moves this one past them all. A handler may
    // therefore leave trailing fields of a token unread, and a wrong inner length cannot run into
    // the next token.
    Reader sub(std::size_t n, const char* what) { return Reader(bytes(n, what)); }

private:
    // Does no bounds check, so need() must come first. The cast through an unsigned byte keeps
    // values from 0x80 up from being sign-extended into the higher bits.
    std::uint32_t byte(std::size_t i) const { return static_cast<std::uint8_t>(data_[pos_ + i]); }
    std::string_view data_;
    std::size_t pos_ = 0;
};

// How the extent of a value is found in a row: implied by the type, given by a prefix of one, two
// or four bytes, or sent in chunks (plp). The long form also puts a text pointer and timestamp
// before its length.
enum class LengthKind { fixed, byte_len, ushort_len, long_len, plp, variant };

struct Layout {
    LengthKind kind;
    // Byte count of the value; read only when kind is fixed.
    std::uint32_t fixed = 0;
};

// Maps a column type to its value framing. read_type_info also relies on the throw in the default
// case to reject unknown type codes, so a type added here without its metadata handling there
// would have its extra metadata bytes misread.
Layout layout_of(const TypeInfo& t) {
    using namespace type;
    switch (t.code) {
    case null_type: return {LengthKind::fixed, 0};
    case int1:
    case bit: return {LengthKind::fixed, 1};
    case int2: return {LengthKind::fixed, 2};
    case int4:
    case datetim4:
    case flt4:
    case money4: return {LengthKind::fixed, 4};
    case money:
    case datetime:
    case flt8:
    case int8: return {LengthKind::fixed, 8};
    case guid:
    case intn:
    case decimal:
    case numeric:
    case bitn:
    case decimaln:
    case numericn:
    case fltn:
    case moneyn:
    case datetimn:
    case daten:
    case timen:
    case datetime2n:
    case datetimeoffsetn:
    case char_type:
    case varchar:
    case binary:
    case varbinary: return {LengthKind::byte_len};
    case bigvarbinary:
    case bigvarchar:
    case bigbinary:
    case bigchar:
    case nvarchar:
    // These types have two framings, and the column's declared length, seen in read_type_info,
    // decides which applies.
    case nchar: return {t.plp ? LengthKind::plp : LengthKind::ushort_len};
    case xml:
    // Chunked whatever t.plp says; read_type_info does not set that flag for these two types.
    case udt: return {LengthKind::plp};
    case text:
    case ntext:
    case image: return {LengthKind::long_len};
    case ssvariant: return {LengthKind::variant};
    default: throw Malformed{fmt::format("invalid column type 0x{:02X}", t.code)};
    }
}

// The types with a two-byte length whose metadata carries a collation; the binary ones with the
// same framing have none.
bool is_char_type(std::uint8_t code) {
    return code == type::bigvarchar || code == type::bigchar || code == type::nvarchar || code == type::nchar;
}

// Reads the type part of a column or return value description. How many bytes follow the type code
// depends on the code, so every branch must consume exactly its own fields.
TypeInfo read_type_info(Reader& r) {
    TypeInfo t;
    t.code = r.u8("column type");
    using namespace type;
    switch (t.code) {
    case guid:
    case intn:
    case bitn:
    case fltn:
    case moneyn:
    case datetimn:
    case char_type:
    case varchar:
    case binary:
    case varbinary: t.max_length = r.u8("type length"); break;
    case decimal:
    case numeric:
    case decimaln:
    case numericn:
        t.max_length = r.u8("type length");
        t.precision = r.u8("precision");
        t.scale = r.u8("scale");
        break;
    // The date type has no length or scale byte in its metadata.
    case daten: break;
    case timen:
    case datetime2n:
    case datetimeoffsetn:
        t.scale = r.u8("scale");
        if (t.scale > 7) throw Malformed{fmt::format("invalid time scale {}", t.scale)};
        break;
    case bigvarbinary:
    case bigvarchar:
    case bigbinary:
    case bigchar:
    case nvarchar:
    case nchar:
        t.max_length = r.u16("type length");
        // A declared length of 0xFFFF marks a (max) type, whose values come in chunks; any other
        // length is an upper bound that read_value enforces.
        t.plp = t.max_length == 0xFFFF;
        if (is_char_type(t.code)) {
            // Five bytes in all: four of collation, then the sort id. collation_text takes both to
            // choose the decoding.
            t.collation = r.u32("collation");
            t.sort_id = r.u8("collation");
        }
        break;
    case xml:
        // A non-zero flag means that three names follow. They are read only to get past them.
        if (r.u8("XML schema flag") != 0) {
            r.b_varchar("XML schema");
            r.b_varchar("XML schema");
            r.us_varchar("XML schema");
        }
        break;
    case udt:
        t.max_length = r.u16("type length");
        r.b_varchar("UDT info");
        r.b_varchar("UDT info");
        r.b_varchar("UDT info");
        r.us_varchar("UDT info");
        break;
    case text:
    case ntext:
    case image: {
        t.max_length = r.u32("type length");
        // Images are binary and carry no collation, but the table name parts follow for all three
        // types.
        if (t.code != image) {
            t.collation = r.u32("collation");
            t.sort_id = r.u8("collation");
        }
        const auto parts = r.u8("table name");
        for (unsigned i = 0; i < parts; ++i) r.us_varchar("table name");
        break;
    }
    case ssvariant: t.max_length = r.u32("type length"); break;
    default: layout_of(t);  // fixed types take no further bytes; others throw
    }
    return t;
}

// Checks a one-byte length against the sizes a type can have. Zero passes for every type, and
// read_value decides whether it means null or an empty value.
bool valid_byte_len(const TypeInfo& t, std::uint32_t n) {
    using namespace type;
    if (n == 0) return true;
    switch (t.code) {
    case intn: return n == 1 || n == 2 || n == 4 || n == 8;
    case bitn: return n == 1;
    case fltn:
    case moneyn:
    case datetimn: return n == 4 || n == 8;
    case guid: return n == 16;
    case daten: return n == 3;
    // A time takes 3 to 5 bytes depending on its scale; the date adds 3, giving 6 to 8, and the
    // offset 2 more, giving 8 to 10.
    case timen: return n >= 3 && n <= 5;
    case datetime2n: return n >= 6 && n <= 8;
    case datetimeoffsetn: return n >= 8 && n <= 10;
    case decimal:
    case numeric:
    case decimaln:
    // One sign byte plus a magnitude of 4, 8, 12 or 16 bytes.
    case numericn: return n == 5 || n == 9 || n == 13 || n == 17;
    default: return true;
    }
}

// Names a type for the invalid length message. Only types that valid_byte_len can reject get here,
// so the default stands for the four decimal and numeric codes.
const char* type_name(std::uint8_t code) {
    switch (code) {
    case type::intn: return "INTN";
    case type::bitn: return "BITN";
    case type::fltn: return "FLTN";
    case type::moneyn: return "MONEYN";
    case type::datetimn: return "DATETIMN";
    case type::guid: return "GUID";
    case type::daten: return "DATEN";
    case type::timen: return "TIMEN";
    case type::datetime2n: return "DATETIME2N";
    case type::datetimeoffsetn: return "DATETIMEOFFSETN";
    default: return "DECIMALN";
    }
}

// Reads one value; `set` receives it when not null.
void read_value(Reader& r, const TypeInfo& t, ResultSet* set) {
    auto store = [&](std::string_view bytes) {
        if (set) set->add_value(bytes);
    };
    auto store_null = [&] {
        if (set) set->add_null();
    };
    const Layout l = layout_of(t);
    switch (l.kind) {
    case LengthKind::fixed: store(r.bytes(l.fixed, "value")); return;
    case LengthKind::byte_len: {
        const std::uint32_t n = r.u8("value length");
        // For the old character and binary types a zero length is an empty value; for the other
        // types with a one-byte length it is null.
        const bool nullable_zero = t.code != type::char_type && t.code != type::varchar &&
                                   t.code != type::binary && t.code != type::varbinary;
        if (!valid_byte_len(t, n))
            throw Malformed{fmt::format("invalid data length {} for {}", n, type_name(t.code))};
        if (n == 0 && nullable_zero) return store_null();
        store(r.bytes(n, "value"));
        return;
    }
    case LengthKind::ushort_len: {
        const std::uint32_t n = r.u16("value length");
        // 0xFFFF is the null marker and must be tested before the limit, which it would otherwise
        // exceed.
        if (n == 0xFFFF) return store_null();
        if (n > t.max_length) throw Malformed{fmt::format("value length {} above the column's {}", n, t.max_length)};
        store(r.bytes(n, "value"));
        return;
    }
    case LengthKind::long_len: {
        const auto ptr_len = r.u8("text pointer");
        // An empty text pointer means null, and then neither timestamp nor length follows.
        // Otherwise a 16-byte pointer, for example, is followed by 8 bytes of timestamp and the
        // four-byte length.
        if (ptr_len == 0) return store_null();
        r.skip(ptr_len, "text pointer");
        r.skip(8, "timestamp");
        const std::uint32_t n = r.u32("value length");
        store(r.bytes(n, "value"));
        return;
    }
    case LengthKind::variant: {
        const std::uint32_t n = r.u32("value length");
        if (n == 0) return store_null();
        // The variant's own type header is part of these bytes and is kept undecoded.
        store(r.bytes(n, "value"));
        return;
    }
    case LengthKind::plp: {
        const std::uint64_t total = r.u64("PLP length");
        if (total == plp_null) return store_null();
        // Starts an empty value for the chunks to extend. A value with no chunks thus stays empty
        // rather than null.
        store({});
        std::uint64_t got = 0;
        for (;;) {
            const std::uint32_t chunk = r.u32("PLP chunk");
            // A zero-length chunk ends the value, even when the total was announced up front.
            if (chunk == 0) break;
            auto bytes = r.bytes(chunk, "PLP chunk");
            got += chunk;
            if (set) set->extend_value(bytes);
        }
        // 0xFFFFFFFFFFFFFFFE: length not known in advance.
        if (total != 0xFFFFFFFFFFFFFFFEull && got != total)
            throw Malformed{fmt::format("PLP value of {} bytes announced as {}", got, total)};
        return;
    }
    }
}

// Reads the body shared by ERROR and INFO tokens. The fields come from a sub-reader of the
// announced length, so the outer reader lands on the next token whatever follows the line number.
ServerMessage read_message(Reader& outer) {
    const auto len = outer.u16("message length");
    Reader r = outer.sub(len, "message");
    ServerMessage m;
    m.number = static_cast<std::int32_t>(r.u32("message"));
    m.state = r.u8("message");
    m.severity = r.u8("message");
    m.message = r.us_varchar("message text");
    m.server = r.b_varchar("server name");
    m.procedure = r.b_varchar("procedure name");
    m.line = r.u32("line number");
    return m;
}

// State machine over the tokens of one message. It serves a single run, since run() moves the
// result out.
class Decoder {
public:
    Decoder(std::string_view message, bool keep_rows) : r_(message), keep_rows_(keep_rows) {}

    Decoded run() {
        try {
            while (!r_.at_end() && !out_.complete) step();
            if (!out_.complete) fail_protocol("token stream ended without a final DONE");
        } catch (const Malformed& m) {
            fail_protocol(m.detail);
        }
        // Rows gathered before the failure are an incomplete set, so they are dropped rather than
        // returned as if whole.
        if (out_.first_set_lost) out_.first.clear_rows();
        return std::move(out_);
    }

private:
    // Moves forward only: the first column metadata enters in_first, and any DONE-type token or
    // further metadata leaves it. Rows are stored in in_first alone.
    enum class Phase { before_first, in_first, after_first };

    // Keeps the first error only. The phase at that moment decides whether the first set is lost:
    // an error after the set has ended leaves its rows intact. Recording a server error does not
    // stop decoding, which goes on to the final DONE, while a Malformed leaves the loop in run().
    void fail(Error e) {
        if (out_.error) return;
        out_.error = std::move(e);
        out_.error_after_metadata = out_.saw_metadata;
        out_.first_set_lost = phase_ == Phase::in_first;
    }
    void fail_protocol(const std::string& detail) { fail(Error::protocol(detail)); }

    void step() {
        const auto token = r_.u8();
        switch (token) {
        case tok::colmetadata: return colmetadata();
        case tok::row: return row(false);
        case tok::nbcrow: return row(true);
        case tok::done:
        case tok::doneproc:
        case tok::doneinproc: return done(token);
        case tok::error: {
            auto m = read_message(r_);
            return fail(Error::server(m));
        }
        // Informational messages are parsed for their format and then dropped.
        case tok::info: read_message(r_); return;
        case tok::loginack: return loginack();
        case tok::envchange: return envchange();
        case tok::featureextack: return featureextack();
        case tok::order:
        case tok::tabname:
        case tok::colinfo:
        // These tokens start with a two-byte length, unlike the group below with four bytes, and
        // can be skipped whole.
        case tok::sspi: r_.skip(r_.u16(), "token"); return;
        case tok::returnstatus: r_.skip(4, "token"); return;
        case tok::sessionstate:
        case tok::fedauthinfo:
        case tok::dataclassification: r_.skip(r_.u32(), "token"); return;
        case tok::returnvalue: return returnvalue();
        default: throw Malformed{fmt::format("invalid token type 0x{:02X}", token)};
        }
    }

    // Replaces the column list that later rows are split by. The list is read for every result
    // set, even those whose rows are dropped.
    void colmetadata() {
        const auto count = r_.u16("column count");
        std::vector<Column> columns;
        // A count of 0xFFFF means no metadata. The column list is then empty, yet the phase still
        // advances.
        if (count != 0xFFFF) {
            // Each column takes at least 8 bytes: no reservation past the data.
            r_.need(static_cast<std::size_t>(count) * 8, "column metadata");
            columns.reserve(count);
            for (unsigned i = 0; i < count; ++i) {
                r_.skip(4, "user type");
                r_.skip(2, "column flags");
                Column c;
                c.type = read_type_info(r_);
                c.name = r_.b_varchar("column name");
                columns.push_back(std::move(c));
            }
        }
        if (phase_ == Phase::before_first) {
            phase_ = Phase::in_first;
            out_.saw_metadata = true;
            // Must come before the move into columns_ below, which empties the local list.
            out_.first.set_columns(columns);
        } else if (phase_ == Phase::in_first) {
            // New metadata without a DONE in between also ends the first set.
            phase_ = Phase::after_first;
        }
        columns_ = std::move(columns);
        have_columns_ = true;
    }

    // Handles both row forms. With nbc set, a bitmap up front marks the null columns, and those
    // have no bytes at all in the row.
    void row(bool nbc) {
        if (!have_columns_) throw Malformed{"row before column metadata"};
        // Once an error is recorded no more rows are stored, but they must still be parsed to find
        // the tokens after them.
        ResultSet* set = (phase_ == Phase::in_first && keep_rows_ && !out_.error) ? &out_.first : nullptr;
        const std::size_t n = columns_.size();
        std::string_view bitmap;
        // One bit per column, rounded up to whole bytes: 10 columns take (10 + 7) / 8 = 2 bytes.
        if (nbc) bitmap = r_.bytes((n + 7) / 8, "null bitmap");
        for (std::size_t i = 0; i < n; ++i) {
            // Lowest bit first: column 9 is bit 1 of byte 1.
            if (nbc && (static_cast<std::uint8_t>(bitmap[i / 8]) >> (i % 8) & 1)) {
                if (set) set->add_null();
                continue;
            }
            read_value(r_, columns_[i].type, set);
        }
        // Checked after each stored row. The throw happens while the phase is in_first, so run()
        // also clears the rows collected so far.
        if (set && set->size() > 0 && out_.first.data_size_exceeded()) throw Malformed{"result set too large"};
    }

    void done(std::uint8_t token) {
        const auto status = r_.u16("DONE status");
        r_.skip(2, "DONE");
        r_.skip(8, "DONE row count");
        if (phase_ == Phase::in_first) phase_ = Phase::after_first;
        // A row after this point needs fresh metadata; without it, row() rejects the stream.
        have_columns_ = false;
        // DONEPROC and DONEINPROC never end the stream, whatever their status; only a plain DONE
        // without the more bit does.
        if (token == tok::done && !(status & done_more)) out_.complete = true;
    }

    // The fields are read only to prove that they fit the token; the acknowledgement is recorded
    // after all of them have passed.
    void loginack() {
        Reader r = r_.sub(r_.u16(), "LOGINACK");
        r.skip(1, "LOGINACK");
        r.skip(4, "LOGINACK");
        r.b_varchar("LOGINACK");
        r.skip(4, "LOGINACK");
        out_.login_ack = true;
    }

    // Acts on two kinds of change, packet size and routing. Other kinds are passed over, as the
    // sub-reader has already taken the whole token.
    void envchange() {
        Reader r = r_.sub(r_.u16(), "ENVCHANGE");
        const auto kind = r.u8("ENVCHANGE");
        if (kind == 4) {  // packet size
            const auto value = r.b_varchar("ENVCHANGE");
            std::uint32_t size = 0;
            for (char c : value) {
                // Testing size before the multiplication caps the result at 1000009, so a long run
                // of digits cannot overflow. "4096" builds up as 4, 40, 409, 4096.
                if (c < '0' || c > '9' || size > 100000) throw Malformed{"invalid packet size"};
                size = size * 10 + static_cast<std::uint32_t>(c - '0');
            }
            // Also rejects an empty string, which leaves size at 0.
            if (size < 512 || size > 32767) throw Malformed{fmt::format("invalid packet size {}", size)};
            out_.packet_size = size;
        } else if (kind == 20) {  // routing
            Reader v = r.sub(r.u16("routing"), "routing");
            const auto protocol = v.u8("routing");
            if (protocol != 0) throw Malformed{fmt::format("routing over protocol {} instead of TCP", protocol)};
            Route route;
            route.port = v.u16("routing");
            route.host = v.us_varchar("routing host");
            out_.route = std::move(route);
        }
    }

    // The token has no total length: entries of id, four-byte length and data follow each other
    // until the id 0xFF, which has neither length nor data.
    void featureextack() {
        for (;;) {
            const auto id = r_.u8("FEATUREEXTACK");
            if (id == 0xFF) return;
            const auto len = r_.u32("FEATUREEXTACK");
            r_.skip(len, "FEATUREEXTACK");
            if (id == 0x02) out_.fedauth_ack = true;
        }
    }

    // Output parameters are not reported, but the type and value must be decoded because nothing
    // else tells where the token ends.
    void returnvalue() {
        r_.skip(2, "RETURNVALUE");
        r_.b_varchar("RETURNVALUE");
        r_.skip(1, "RETURNVALUE");
        r_.skip(4, "RETURNVALUE");
        r_.skip(2, "RETURNVALUE");
        const auto t = read_type_info(r_);
        read_value(r_, t, nullptr);
    }

    Reader r_;
    bool keep_rows_;
    Decoded out_;
    Phase phase_ = Phase::before_first;
    std::vector<Column> columns_;
    // Kept apart from columns_ being empty, since metadata without columns is valid and rows may
    // follow it.
    bool have_columns_ = false;
};

}  // namespace

Decoded decode_tokens(std::string_view message, bool keep_rows) { return Decoder(message, keep_rows).run(); }

// Appends to out and leaves its earlier content in place. Returns false on an odd byte count or an
// unpaired surrogate, and out may then already hold the text converted before the fault.
bool utf16le_to_utf8(std::string_view bytes, std::string& out) {
    if (bytes.size() % 2) return false;
    out.reserve(out.size() + bytes.size());
    const auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i]) |
                                          static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        // A low surrogate is valid only after a high one, and the branch below consumes those, so
        // one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return false;
            const auto low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600, written as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            // Steps over the low half, in addition to the loop's own step.
            i += 2;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

namespace {

// 0x80..0x9F of code page 1252; the five unassigned bytes keep their C1 value.
constexpr std::uint16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes at most three bytes, so cp must be below 0x10000; the code page table and single bytes
// stay well under that.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Languages whose Windows code page is 1252.
bool latin1_language(std::uint32_t lcid) {
    // The low 10 bits are the primary language, so regional variants share one entry: 0x0409 and
    // 0x0809 both give 0x09.
    switch (lcid & 0x3FF) {
    case 0x03: case 0x06: case 0x07: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0F: case 0x10:
    case 0x13: case 0x14: case 0x16: case 0x1D: case 0x21: case 0x2D: case 0x36: case 0x38: case 0x3E:
    case 0x56:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Converts non-Unicode column text to UTF-8, using the collation and sort id that read_type_info
// took from the metadata. Collations it cannot decode give an error rather than guessed text.
common::Result<std::string, Error> collation_text(std::string_view bytes, std::uint32_t collation,
                                                  std::uint8_t sort_id) {
    constexpr std::uint32_t utf8_flag = 1u << 26;
    // The locale id is the low 20 bits; the flags, such as the UTF-8 one, lie above it.
    const std::uint32_t lcid = collation & 0xFFFFF;
    // Tested first, so with this flag the sort id plays no part, and the bytes are passed on
    // unchanged once validated.
    if (collation & utf8_flag) {
        if (!common::text::is_valid_utf8(bytes)) return common::make_unexpected(Error::utf8());
        return std::string(bytes);
    }
    // SQL_Latin1_General_CP1 sort orders, or a Windows collation of a Latin-1 language.
    const bool cp1252 = sort_id != 0 ? (sort_id >= 51 && sort_id <= 61) || sort_id == 71 : latin1_language(lcid);
    if (!cp1252)
        return common::make_unexpected(Error::encoding(
            fmt::format("unsupported collation (LCID 0x{:X}, sort id {}): only code page 1252 and UTF-8 are read",
                        lcid, sort_id)));
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) out.push_back(c);
        else if (b < 0xA0) append_utf8(out, cp1252_high[b - 0x80]);
        else append_utf8(out, b);
    }
    return out;
}

}  // namespace common::tds
