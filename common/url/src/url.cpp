// The URL parser: writes the serialisation straight into the result's buffer
// and records component offsets on the way.

#include "common/url/url.hpp"

#include <limits>

#include "url_internal.hpp"

namespace common::url {

using namespace detail;

namespace {

using Err = std::optional<ParseError>;
constexpr auto npos = std::string_view::npos;

// Schemes without an entry, "file" among them, yield none, so Parser::port keeps whatever port a
// non-special URL gives.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_scheme_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The letter pair must end the text or be followed by a delimiter: "C:/x" and "C|" count, "C:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_dot2e(std::string_view s) { return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e'; }

bool is_single_dot(std::string_view s) { return s == "." || is_dot2e(s); }

// Besides "..", the dots may be escaped one by one: ".%2e" and "%2e." have four characters,
// "%2e%2e" has six, with the "e" in either case.
bool is_double_dot(std::string_view s) {
    if (s == "..") return true;
    if (s.size() == 4) return (s[0] == '.' && is_dot2e(s.substr(1))) || (s[3] == '.' && is_dot2e(s.substr(0, 3)));
    return s.size() == 6 && is_dot2e(s.substr(0, 3)) && is_dot2e(s.substr(3));
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Decodes UTF-8 as the Encoding Standard does: each maximal invalid subpart
// becomes one U+FFFD. Returns whether anything was replaced; writes the
// repaired text when asked to.
bool needs_utf8_repair(std::string_view s, std::string* repaired) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    bool bad = false;
    std::size_t start = 0, needed = 0, seen = 0;
    // Range allowed for the next continuation byte. Some lead bytes narrow it for one byte: 0xE0
    // and 0xF0 to shut out overlong forms, 0xED surrogates, 0xF4 values above U+10FFFF.
    unsigned char lower = 0x80, upper = 0xBF;
    auto replace = [&] {
        bad = true;
        if (repaired) repaired->append(REPLACEMENT);
    };
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (needed == 0) {
            start = i++;
            if (b < 0x80) {
                if (repaired) repaired->push_back(static_cast<char>(b));
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
            } else {
                replace();
            }
            continue;
        }
        // i is not advanced, so the offending byte is read again as a possible lead byte. E2 82 41
        // gives one U+FFFD and then "A".
        if (b < lower || b > upper) {
            // The byte starts over; the broken prefix is one replacement.
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            replace();
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        ++i;
        if (++seen == needed) {
            if (repaired) repaired->append(s.substr(start, i - start));
            needed = seen = 0;
        }
    }
    // A sequence cut off by the end of the text counts as one replacement.
    if (needed != 0) replace();
    return bad;
}

}  // namespace

// Holds the state of a single parse. run cleans the input and calls parse, which picks a handler
// by scheme and base; the handlers append to out_ and note in url_ where each component begins,
// passing the remaining text on from authority to path, query and fragment. Offsets are taken just
// before the text they point to is written, so that order must be kept. run moves url_ and out_
// away, so a Parser serves for one call.
class Parser {
public:
    explicit Parser(const Url* base) : base_(base) {}

    Result<Url, ParseError> run(std::string_view input) {
        if (input.size() >= std::numeric_limits<std::uint32_t>::max()) return make_unexpected(ParseError::Overflow);
        // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
        while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
        while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
        // cleaned and repaired own the text that input refers to after a rewrite, so they have to
        // live until parse returns.
        std::string cleaned;
        bool has_tab_nl = false, has_non_ascii = false;
        for (char c : input) {
            has_tab_nl = has_tab_nl || is_tab_or_newline(c);
            has_non_ascii = has_non_ascii || static_cast<unsigned char>(c) >= 0x80;
        }
        if (has_tab_nl) {
            cleaned.reserve(input.size());
            for (char c : input)
                if (!is_tab_or_newline(c)) cleaned.push_back(c);
            input = cleaned;
        }
        std::string repaired;
        // The first call merely tests, which spares valid text the copy; the second one builds the
        // repaired version.
        if (has_non_ascii && needs_utf8_repair(input, nullptr)) {
            needs_utf8_repair(input, &repaired);
            input = repaired;
        }

        // One buffer for the whole href: input plus the base it may copy from.
        out_.reserve(input.size() + 1 + (base_ ? base_->href_.size() : 0));
        if (auto e = parse(input)) return make_unexpected(*e);
        // Has to come before the move, as it may still insert into out_ and shift offsets.
        finish();
        // Encoding can turn one byte into three, so an input within the limit may still give an
        // href that 32-bit offsets cannot address.
        if (out_.size() >= std::numeric_limits<std::uint32_t>::max()) return make_unexpected(ParseError::Overflow);
        url_.href_ = std::move(out_);
        url_.special_ = special_;
        return std::move(url_);
    }

private:
    // Borrowed, not owned: the base must stay alive and unchanged during run. Null means there is
    // none.
    const Url* base_;
    Url url_;
    std::string out_;
    bool special_ = false;
    bool file_ = false;

    static std::uint32_t u32(std::size_t v) { return static_cast<std::uint32_t>(v); }
    std::size_t here() const { return out_.size(); }
    std::string_view scheme() const { return std::string_view(out_).substr(0, url_.scheme_end_); }

    // Expects out_ to hold the lower-case scheme and nothing else. special_ and file_ set here
    // steer the later steps, so it must run before any of them.
    void set_scheme_end() {
        url_.scheme_end_ = u32(here());
        out_.push_back(':');
        special_ = is_special_scheme(scheme());
        file_ = scheme() == "file";
        // No host until an authority is written.
        url_.username_end_ = url_.host_start_ = url_.host_end_ = u32(here());
    }

    Err parse(std::string_view s) {
        // Stays npos when the text has no scheme: "1a:b" starts with a digit and "a/b:c" meets a
        // "/" before the colon, so both are relative references.
        std::size_t colon = npos;
        if (!s.empty() && is_ascii_alpha(s[0])) {
            std::size_t j = 1;
            while (j < s.size() && is_scheme_char(s[j])) ++j;
            if (j < s.size() && s[j] == ':') colon = j;
        }
        if (colon == npos) return no_scheme(s);

        out_.append(s.substr(0, colon));
        for (char& c : out_) c = to_lower(c);
        set_scheme_end();
        std::string_view rest = s.substr(colon + 1);
        if (file_) return file(rest);
        if (special_) {
            if (base_ && base_->scheme() == scheme() && !rest.starts_with("//")) return relative(rest);
            return authority(skip_slashes(rest));
        }
        if (rest.starts_with("//")) return authority(rest.substr(2));
        if (rest.starts_with('/')) {
            url_.path_start_ = u32(here());
            return path(rest.substr(1));
        }
        return opaque_path(rest);
    }

    static std::string_view skip_slashes(std::string_view s) {
        while (!s.empty() && (s[0] == '/' || s[0] == '\\')) s.remove_prefix(1);
        return s;
    }

    Err no_scheme(std::string_view s) {
        if (!base_) return ParseError::RelativeUrlWithoutBase;
        if (base_->opaque_path_) {
            // An opaque path has no segments to resolve against, so the one reference accepted is
            // a new fragment on the same URL.
            if (!s.starts_with('#')) return ParseError::RelativeUrlWithCannotBeABaseBase;
            const std::string& b = base_->href_;
            // The text up to the base's "#" is copied unchanged, which is why the base's offsets
            // hold here as they are.
            out_.append(b, 0, base_->fragment_start_.value_or(u32(b.size())));
            url_.scheme_end_ = base_->scheme_end_;
            url_.username_end_ = base_->username_end_;
            url_.host_start_ = base_->host_start_;
            url_.host_end_ = base_->host_end_;
            url_.path_start_ = base_->path_start_;
            url_.query_start_ = base_->query_start_;
            url_.opaque_path_ = true;
            special_ = base_->special_;
            return fragment(s.substr(1));
        }
        out_.append(base_->scheme());
        set_scheme_end();
        if (file_) return file(s);
        return relative(s);
    }

    // Copies the base's userinfo, host and port (same scheme, so same offsets).
    void copy_base_authority() {
        const Url& b = *base_;
        // The copied part runs from behind "scheme:" to the path, as in "//user@host:8443".
        // Without a host, the "/." that finish may have inserted lies in that gap and must not be
        // copied.
        if (b.has_host()) out_.append(b.href_, b.scheme_end_ + 1, b.path_start_ - (b.scheme_end_ + 1));
        url_.username_end_ = b.username_end_;
        url_.host_start_ = b.host_start_;
        url_.host_end_ = b.host_end_;
        url_.host_kind_ = b.host_kind_;
        url_.port_ = b.port_;
    }

    void copy_base_path() {
        // Taken from the current length and not from the base, whose offset is two higher when its
        // path carries the "/." prefix.
        url_.path_start_ = u32(here());
        out_.append(base_->pathname());
    }

    void copy_base_query() {
        const Url& b = *base_;
        if (!b.query_start_) return;
        url_.query_start_ = u32(here());
        std::size_t end = b.fragment_start_.value_or(u32(b.href_.size()));
        out_.append(b.href_, *b.query_start_, end - *b.query_start_);
    }

    Err relative(std::string_view s) {
        // One slash replaces the path and keeps the base's authority; two replace the authority as
        // well. Backslashes count as slashes for special schemes.
        if (!s.empty() && (s[0] == '/' || (special_ && s[0] == '\\'))) {
            std::string_view s2 = s.substr(1);
            if (special_ && !s2.empty() && (s2[0] == '/' || s2[0] == '\\')) return authority(skip_slashes(s2));
            if (!special_ && s2.starts_with('/')) return authority(s2.substr(1));
            copy_base_authority();
            url_.path_start_ = u32(here());
            return path(s2);
        }
        copy_base_authority();
        copy_base_path();
        // An empty reference keeps path and query but drops the base's fragment.
        if (s.empty()) {
            copy_base_query();
            return std::nullopt;
        }
        if (s[0] == '?') return query(s.substr(1));
        if (s[0] == '#') {
            copy_base_query();
            return fragment(s.substr(1));
        }
        // The base's last segment gives way to the reference: "/a/b" becomes "/a", and path then
        // appends "/c" for "c".
        shorten_path();
        return path(s);
    }

    Err authority(std::string_view s) {
        std::size_t end = 0;
        while (end < s.size() && s[end] != '/' && s[end] != '?' && s[end] != '#' && !(special_ && s[end] == '\\'))
            ++end;
        std::string_view auth = s.substr(0, end);
        std::string_view rest = s.substr(end);
        out_ += "//";
        std::string_view hostport = auth;
        // The last "@" ends the user-info, so in "a@b@host" the host is "host" and the user name
        // is "a@b". The first ":" inside it starts the password.
        if (std::size_t at = auth.rfind('@'); at != npos) {
            std::string_view userinfo = auth.substr(0, at);
            hostport = auth.substr(at + 1);
            std::size_t c = userinfo.find(':');
            std::string_view user = userinfo.substr(0, c);
            std::string_view pass = c == npos ? std::string_view{} : userinfo.substr(c + 1);
            percent_encode_into(out_, user, USERINFO_SET);
            // Set before the ":" is written, because password() recognises a password by finding
            // ":" at exactly this index.
            url_.username_end_ = u32(here());
            if (!pass.empty()) {
                out_.push_back(':');
                percent_encode_into(out_, pass, USERINFO_SET);
            }
            if (!user.empty() || !pass.empty()) out_.push_back('@');
            if (hostport.empty()) return ParseError::EmptyHost;
        } else {
            url_.username_end_ = u32(here());
        }
        url_.host_start_ = u32(here());

        // A colon inside brackets belongs to an IPv6 address: in "[::1]:80" the last one starts
        // the port.
        std::size_t colon = npos;
        bool in_brackets = false;
        for (std::size_t i = 0; i < hostport.size(); ++i) {
            char c = hostport[i];
            if (c == '[') in_brackets = true;
            else if (c == ']') in_brackets = false;
            else if (c == ':' && !in_brackets) {
                colon = i;
                break;
            }
        }
        std::string_view host = hostport.substr(0, colon);
        if (host.empty()) {
            if (colon != npos || special_) return ParseError::EmptyHost;
            url_.host_kind_ = HostKind::Domain;
        } else if (auto e = parse_host(out_, host, special_, url_.host_kind_)) {
            return e;
        }
        // Taken before the port is written, so hostname() ends here while host() runs on to
        // path_start_.
        url_.host_end_ = u32(here());
        if (colon != npos) {
            if (auto e = port(hostport.substr(colon + 1))) return e;
        }
        return path_start(rest);
    }

    Err port(std::string_view digits) {
        // "host:" with nothing after the colon is accepted, and the colon is left out of the href.
        if (digits.empty()) return std::nullopt;
        std::uint32_t value = 0;
        for (char c : digits) {
            if (!is_ascii_digit(c)) return ParseError::InvalidPort;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            // Tested after each digit, so value stays below 655360 before a refusal and cannot
            // overflow. Leading zeros do no harm: "0080" is 80.
            if (value > 65535) return ParseError::InvalidPort;
        }
        if (default_port(scheme()) == value) return std::nullopt;
        url_.port_ = static_cast<std::uint16_t>(value);
        out_.push_back(':');
        out_ += std::to_string(value);
        return std::nullopt;
    }

    Err file(std::string_view s) {
        out_ += "//";
        // The host starts out empty, right after the "//" that is written even for "file:/x";
        // file_host or copy_file_base_host may fill it in later.
        url_.username_end_ = url_.host_start_ = url_.host_end_ = u32(here());
        url_.host_kind_ = HostKind::Domain;
        const bool base_is_file = base_ && base_->scheme() == "file";
        if (!s.empty() && (s[0] == '/' || s[0] == '\\')) {
            std::string_view s2 = s.substr(1);
            if (!s2.empty() && (s2[0] == '/' || s2[0] == '\\')) return file_host(s2.substr(1));
            if (base_is_file) {
                copy_file_base_host();
                url_.path_start_ = u32(here());
                std::string_view bp = base_->pathname();
                if (!starts_with_windows_drive_letter(s2) && bp.size() >= 3 && is_ascii_alpha(bp[1]) &&
                    bp[2] == ':' && (bp.size() == 3 || bp[3] == '/'))
                    out_.append(bp.substr(0, 3));
            } else {
                url_.path_start_ = u32(here());
            }
            return path(s2);
        }
        if (base_is_file) {
            copy_file_base_host();
            copy_base_path();
            if (s.empty()) {
                copy_base_query();
                return std::nullopt;
            }
            if (s[0] == '?') return query(s.substr(1));
            if (s[0] == '#') {
                copy_base_query();
                return fragment(s.substr(1));
            }
            if (!starts_with_windows_drive_letter(s)) shorten_path();
            else out_.resize(url_.path_start_);
            return path(s);
        }
        url_.path_start_ = u32(here());
        return path(s);
    }

    void copy_file_base_host() {
        // The host name is all there is to copy: file_host goes straight to parse_host, which
        // refuses "@" and a port's ":", so file URLs have neither credentials nor a port.
        out_.append(base_->hostname());
        url_.host_end_ = u32(here());
        url_.host_kind_ = base_->host_kind_;
    }

    Err file_host(std::string_view s) {
        std::size_t end = 0;
        while (end < s.size() && s[end] != '/' && s[end] != '\\' && s[end] != '?' && s[end] != '#') ++end;
        std::string_view host = s.substr(0, end);
        if (is_windows_drive_letter(host)) {
            // "file://C:/x" is a path, not a host.
            url_.path_start_ = u32(here());
            // All of s goes to path, drive letter included, and host_end_ keeps the empty host set
            // in file.
            return path(s);
        }
        if (!host.empty()) {
            if (auto e = parse_host(out_, host, true, url_.host_kind_)) return e;
            if (std::string_view(out_).substr(url_.host_start_) == "localhost") {
                out_.resize(url_.host_start_);
                url_.host_kind_ = HostKind::Domain;
            }
        }
        url_.host_end_ = u32(here());
        return path_start(s.substr(end));
    }

    Err path_start(std::string_view rest) {
        url_.path_start_ = u32(here());
        if (special_) {
            if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
            return path(rest);
        }
        if (rest.empty()) return std::nullopt;
        if (rest[0] == '?') return query(rest.substr(1));
        if (rest[0] == '#') return fragment(rest.substr(1));
        return path(rest.substr(1));
    }

    // Removes the last path segment, except a lone drive letter of a file URL.
    void shorten_path() {
        // Cuts at the last "/" and removes the slash too, so "/a/b" becomes "/a" and "/a" becomes
        // empty. The first test keeps the cut inside the path: any text there starts with "/", so
        // rfind cannot reach back into the authority.
        std::size_t ps = url_.path_start_;
        if (here() == ps) return;
        if (file_ && here() - ps == 3 && is_ascii_alpha(out_[ps + 1]) && out_[ps + 2] == ':') return;
        out_.resize(out_.rfind('/'));
    }

    // Appends the segments of `s` to the path, then goes on to query and fragment.
    Err path(std::string_view s) {
        // Segments are written with their leading slash, so a dot segment followed by more writes
        // nothing itself. "a/../b" goes from "/a" to empty to "/b".
        std::size_t i = 0;
        for (;;) {
            std::size_t j = i;
            while (j < s.size() && s[j] != '/' && s[j] != '?' && s[j] != '#' && !(special_ && s[j] == '\\')) ++j;
            std::string_view seg = s.substr(i, j - i);
            const bool more = j < s.size() && (s[j] == '/' || (special_ && s[j] == '\\'));
            if (is_double_dot(seg)) {
                shorten_path();
                // A final ".." names a directory, so the path ends with a slash: "a/b/.." gives
                // "/a/".
                if (!more) out_.push_back('/');
            } else if (is_single_dot(seg)) {
                if (!more) out_.push_back('/');
            } else {
                const bool was_empty = here() == url_.path_start_;
                const std::size_t p = here();
                out_.push_back('/');
                percent_encode_into(out_, seg, PATH_SET);
                // Turns "C|" into "C:" in the first segment of a file path; the length of 3 covers
                // the slash and the two characters.
                if (file_ && was_empty && here() - p == 3 && is_windows_drive_letter(std::string_view(out_).substr(p + 1)))
                    out_[p + 2] = ':';
            }
            if (!more) {
                // What remains is empty or starts with "?" or "#", so after the test for "?" a
                // fragment is the one case left.
                s.remove_prefix(j);
                break;
            }
            i = j + 1;
        }
        if (s.empty()) return std::nullopt;
        if (s[0] == '?') return query(s.substr(1));
        return fragment(s.substr(1));
    }

    Err opaque_path(std::string_view s) {
        url_.opaque_path_ = true;
        url_.path_start_ = u32(here());
        std::size_t end = s.find_first_of("?#");
        std::string_view body = s.substr(0, end);
        // Goes byte by byte to single out that last space: "sc:a ?q" is written as "sc:a%20?q".
        // Spaces at the very end of the input are already gone, as run trims them.
        for (std::size_t i = 0; i < body.size(); ++i) {
            // A space right before "?" or "#" is encoded so it survives re-parsing.
            if (body[i] == ' ' && i + 1 == body.size() && end != npos) out_ += "%20";
            else percent_encode_into(out_, body.substr(i, 1), C0_CONTROL_SET);
        }
        if (end == npos) return std::nullopt;
        if (s[end] == '?') return query(s.substr(end + 1));
        return fragment(s.substr(end + 1));
    }

    Err query(std::string_view s) {
        // Recorded even when nothing follows the "?", so query() tells an empty query from an
        // absent one.
        url_.query_start_ = u32(here());
        out_.push_back('?');
        // The first "#" ends the query; fragment then takes the rest, further "#" characters
        // included.
        std::size_t hash = s.find('#');
        percent_encode_into(out_, s.substr(0, hash), special_ ? SPECIAL_QUERY_SET : QUERY_SET);
        if (hash == npos) return std::nullopt;
        return fragment(s.substr(hash + 1));
    }

    Err fragment(std::string_view s) {
        url_.fragment_start_ = u32(here());
        out_.push_back('#');
        percent_encode_into(out_, s, FRAGMENT_SET);
        return std::nullopt;
    }

    // A host-less path starting with "//" gets a "/." prefix so that the
    // serialisation does not read back as an authority.
    void finish() {
        if (url_.host_kind_ != HostKind::None || url_.opaque_path_) return;
        std::size_t ps = url_.path_start_;
        std::size_t end = url_.query_start_.value_or(url_.fragment_start_.value_or(u32(here())));
        if (end - ps < 2 || out_[ps] != '/' || out_[ps + 1] != '/') return;
        out_.insert(ps, "/.");
        // The path begins after the prefix, so pathname() still answers "//a". Offsets behind the
        // insertion move by two; scheme and host offsets lie before it and stay.
        url_.path_start_ += 2;
        if (url_.query_start_) *url_.query_start_ += 2;
        if (url_.fragment_start_) *url_.fragment_start_ += 2;
    }
};

Result<Url, ParseError> Url::parse(std::string_view input) { return Parser(nullptr).run(input); }

Result<Url, ParseError> Url::parse(std::string_view input, const Url* base) { return Parser(base).run(input); }

std::string_view Url::username() const {
    // The 3 skips "://", which is there just when an authority was written; without this test the
    // length would wrap around for "mailto:x".
    if (!has_host()) return {};
    return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const {
    if (!has_host() || username_end_ + 1 >= host_start_ || href_[username_end_] != ':') return {};
    return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string_view Url::hostname() const { return std::string_view(href_).substr(host_start_, host_end_ - host_start_); }

std::string_view Url::host() const {
    // Needed because in a URL without a host the range up to path_start_ can contain the "/."
    // prefix.
    if (!has_host()) return {};
    return std::string_view(href_).substr(host_start_, path_start_ - host_start_);
}

std::optional<std::uint16_t> Url::port_or_known_default() const { return port_ ? port_ : default_port(scheme()); }

std::string_view Url::pathname() const {
    std::size_t end = query_start_.value_or(fragment_start_.value_or(static_cast<std::uint32_t>(href_.size())));
    return std::string_view(href_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query() const {
    if (!query_start_) return std::nullopt;
    std::size_t end = fragment_start_.value_or(static_cast<std::uint32_t>(href_.size()));
    return std::string_view(href_).substr(*query_start_ + 1, end - *query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
    if (!fragment_start_) return std::nullopt;
    return std::string_view(href_).substr(*fragment_start_ + 1);
}

std::string_view Url::search() const {
    auto q = query();
    // A bare "?" counts as empty here, although query() reports it as present.
    if (!q || q->empty()) return {};
    return std::string_view(href_).substr(*query_start_, q->size() + 1);
}

std::string_view Url::hash() const {
    auto f = fragment();
    if (!f || f->empty()) return {};
    return std::string_view(href_).substr(*fragment_start_);
}

std::string Url::origin() const {
    if (scheme() == "blob") {
        auto inner = Url::parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return "null";
    }
    if (!special_ || scheme() == "file") return "null";
    std::string out(scheme());
    out += "://";
    out += host();
    return out;
}

std::string strip_userinfo(const Url& url) {
    // hostname() is a view into this same buffer, so the distance between the two starts is the
    // host's offset in the href.
    std::string_view href = url.href();
    if (!url.has_credentials()) return std::string(href);
    // Credentials sit between "scheme://" and the host.
    const std::size_t host_at = static_cast<std::size_t>(url.hostname().data() - href.data());
    std::string out(href.substr(0, url.scheme().size() + 3));
    out += href.substr(host_at);
    return out;
}

namespace {

// Where the user-info of a URL text sits: [begin, at) with the "@" at `at`,
// and whether a host follows it; none when the text has no user-info.
struct UserinfoRange {
    // Both are byte offsets into the text as given, tabs and newlines included, so callers can cut
    // it without cleaning it first.
    std::size_t begin = 0;
    std::size_t at = 0;
    bool host_empty = true;
};

std::optional<UserinfoRange> userinfo_range(std::string_view text) {
    // Same scheme and authority boundaries as the parser where the text has
    // an authority; elsewhere (no scheme, or a scheme without "//", as in
    // "user:secret@host") whatever precedes an "@" before the path may be a
    // credential, so it goes too.
    std::size_t i = 0;
    while (i < text.size() && is_c0_or_space(text[i])) ++i;
    const std::size_t content_start = i;
    bool special = false;
    bool authority = false;
    if (i < text.size() && is_ascii_alpha(text[i])) {
        while (i < text.size() && (is_scheme_char(text[i]) || is_tab_or_newline(text[i]))) ++i;
        if (i < text.size() && text[i] == ':') {
            std::string scheme;
            for (char c : text.substr(content_start, i - content_start))
                if (!is_tab_or_newline(c)) scheme.push_back(to_lower(c));
            // file is left out because its host takes no user-info and it does not skip a run of
            // slashes; it goes through the "//" test below.
            special = is_special_scheme(scheme) && scheme != "file";
            ++i;
            if (special) {
                while (i < text.size() && (text[i] == '/' || text[i] == '\\' || is_tab_or_newline(text[i]))) ++i;
                authority = true;
            } else {
                std::size_t k = i;
                while (k < text.size() && is_tab_or_newline(text[k])) ++k;
                // Two slashes are required here, but tabs or newlines between them are skipped, as
                // the parser would drop them before looking.
                if (k < text.size() && text[k] == '/') {
                    ++k;
                    while (k < text.size() && is_tab_or_newline(text[k])) ++k;
                    if (k < text.size() && text[k] == '/') {
                        i = k + 1;
                        authority = true;
                    }
                }
            }
        }
    }
    if (!authority) {
        // Back to the start, so that in "user:secret@host" the part before the colon, read as a
        // scheme above, belongs to the user-info.
        i = content_start;
        // A scheme-relative "//user:secret@host/...": a reader may take any
        // run of slashes and backslashes before the authority.
        while (i < text.size() && (text[i] == '/' || text[i] == '\\' || is_tab_or_newline(text[i]))) ++i;
        special = true;
    }
    const std::size_t auth_start = i;
    std::size_t at = npos;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
        // Keeps the last "@" before the path, the same choice Parser::authority makes, so
        // "a@b@host" loses "a@b".
        if (c == '@') at = i;
    }
    if (at == npos) return std::nullopt;
    // Tabs and newlines are no host: the parser drops them.
    bool host_empty = true;
    for (std::size_t k = at + 1; k < i; ++k)
        if (!is_tab_or_newline(text[k])) host_empty = false;
    return UserinfoRange{auth_start, at, host_empty};
}

std::string strip_userinfo_once(std::string_view text) {
    const auto range = userinfo_range(text);
    if (!range) return std::string(text);
    std::string out(text.substr(0, range->begin));
    // Without a host after it the "@" stays, so what follows cannot turn
    // into an authority of its own.
    if (range->host_empty) out.push_back('@');
    // "@//b" shows why the "@" stays: without it the text would be "//b", with b as its host.
    // Another pass over "@//b" changes nothing, which lets strip_userinfo_text come to an end.
    out += text.substr(range->at + 1);
    return out;
}

}  // namespace

WrittenUserinfo userinfo_as_written(std::string_view text) {
    // The views returned point into text, so they are valid as long as its characters are. Nothing
    // is decoded.
    const auto range = userinfo_range(text);
    if (!range) return {};
    const std::string_view info = text.substr(range->begin, range->at - range->begin);
    const std::size_t colon = info.find(':');
    if (colon == std::string_view::npos) return {info, {}};
    return {info.substr(0, colon), info.substr(colon + 1)};
}

std::string strip_userinfo_text(std::string_view text) {
    // What is left after a strip can itself read as user-info ("@i://u@h"):
    // strip until nothing changes.
    std::string out = strip_userinfo_once(text);
    for (std::string next = strip_userinfo_once(out); next != out; next = strip_userinfo_once(out)) out = std::move(next);
    return out;
}

std::string_view to_string(ParseError e) {
    switch (e) {
        case ParseError::EmptyHost: return "empty host";
        case ParseError::IdnaError: return "invalid international domain name";
        case ParseError::InvalidPort: return "invalid port number";
        case ParseError::InvalidIpv4Address: return "invalid IPv4 address";
        case ParseError::InvalidIpv6Address: return "invalid IPv6 address";
        case ParseError::InvalidDomainCharacter: return "invalid domain character";
        case ParseError::RelativeUrlWithoutBase: return "relative URL without a base";
        case ParseError::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
        case ParseError::SetHostOnCannotBeABaseUrl: return "a cannot-be-a-base URL doesn't have a host to set";
        case ParseError::Overflow: return "URLs more than 4 GB are not supported";
    }
    return "invalid URL";
}

common::Error to_error(ParseError e) { return common::Error(std::string(to_string(e))); }

}  // namespace common::url
