/*
 * Builds diagnostic texts by appending to a string, with one quoting routine behind every quoted
 * part. That routine decodes its input one UTF-8 step at a time, writes short escapes for a few
 * characters, asks a Unicode property test about the others and shows undecodable bytes in hex.
 * The error and directory forms wrap this quoting in fixed text, and insert the kind name as it is
 * given. Durations are formatted with integer arithmetic alone, so no rounding occurs.
 */
#include "common/text/debug.hpp"

#include <cerrno>

#include <unicode/uchar.h>

#include "common/text/os_error.hpp"
#include "common/text/utf8.hpp"

namespace common::text {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

void append_hex_escape(std::string& out, char32_t c) {
    out += "\\u{";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = kHex[c & 0xF];
        c >>= 4;
    } while (c != 0);
    while (n > 0) out += buf[--n];
    out += '}';
}

}  // namespace

// Not printable: controls, format characters, surrogates, private use,
// unassigned code points and noncharacters, separators other than the ASCII
// space; and the marks that extend a grapheme, which would join the quote
// or the character before them.
bool is_debug_escaped(char32_t c) {
    // ASCII is settled without a Unicode lookup, which also keeps the plain space out of the
    // U_SPACE_SEPARATOR case below. The no-break space U+00A0 does reach that case and is escaped.
    if (c < 0x80) return c < 0x20 || c == 0x7F;
    const auto cp = static_cast<UChar32>(c);
    switch (u_charType(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

void append_debug_quoted(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const Utf8Step st = decode_utf8_step(s, i);
        // Each byte of an invalid sequence is written by itself, so the output stays valid UTF-8
        // whatever the input. The step length is at least 1, so the loop always advances.
        if (st.code_point < 0) {
            for (std::size_t k = 0; k < st.length; ++k) {
                const auto b = static_cast<unsigned char>(s[i + k]);
                out += "\\x";
                out += kHexUpper[b >> 4];
                out += kHexUpper[b & 0xF];
            }
            i += st.length;
            continue;
        }
        const auto c = static_cast<char32_t>(st.code_point);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (is_debug_escaped(c)) append_hex_escape(out, c);
                else out.append(s.substr(i, st.length));
        }
        i += st.length;
    }
    out += '"';
}

std::string debug_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_debug_quoted(out, s);
    return out;
}

std::string debug_some(std::string_view inner) {
    std::string out = "Some(";
    out += inner;
    out += ')';
    return out;
}

// The views returned point to string literals, so they stay valid for the life of the program.
std::string_view io_error_kind_name(int e) {
    switch (e) {
        case E2BIG: return "ArgumentListTooLong";
        case EACCES: case EPERM: return "PermissionDenied";
        case EADDRINUSE: return "AddrInUse";
        case EADDRNOTAVAIL: return "AddrNotAvailable";
        case EBUSY: return "ResourceBusy";
        case ECONNABORTED: return "ConnectionAborted";
        case ECONNREFUSED: return "ConnectionRefused";
        case ECONNRESET: return "ConnectionReset";
        case EDEADLK: return "Deadlock";
        case EDQUOT: return "FilesystemQuotaExceeded";
        case EEXIST: return "AlreadyExists";
        case EFBIG: return "FileTooLarge";
        case EHOSTUNREACH: return "HostUnreachable";
        case EINTR: return "Interrupted";
        case EINVAL: return "InvalidInput";
        case EISDIR: return "IsADirectory";
        case ELOOP: return "FilesystemLoop";
        case ENOENT: return "NotFound";
        case ENOMEM: return "OutOfMemory";
        case ENOSPC: return "StorageFull";
        case ENOSYS: return "Unsupported";
        case EMLINK: return "TooManyLinks";
        case ENAMETOOLONG: return "InvalidFilename";
        case ENETDOWN: return "NetworkDown";
        case ENETUNREACH: return "NetworkUnreachable";
        case ENOTCONN: return "NotConnected";
        case ENOTDIR: return "NotADirectory";
        case ENOTEMPTY: return "DirectoryNotEmpty";
        case EPIPE: return "BrokenPipe";
        case EROFS: return "ReadOnlyFilesystem";
        case ESPIPE: return "NotSeekable";
        case ESTALE: return "StaleNetworkFileHandle";
        case ETIMEDOUT: return "TimedOut";
        case ETXTBSY: return "ExecutableFileBusy";
        case EXDEV: return "CrossesDevices";
        case EINPROGRESS: return "InProgress";
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so it is covered here, and a case
        // label of its own would not compile.
        case EAGAIN: return "WouldBlock";
        default: return "Uncategorized";
    }
}

std::string debug_os_error(int errnum) {
    std::string out = "Os { code: ";
    out += std::to_string(errnum);
    out += ", kind: ";
    out += io_error_kind_name(errnum);
    out += ", message: ";
    // Uses the description without the " (os error N)" ending, because the number is already shown
    // as the code.
    append_debug_quoted(out, os_error_description(errnum));
    out += " }";
    return out;
}

std::string debug_io_error(std::string_view kind, std::string_view message) {
    std::string out = "Error { kind: ";
    out += kind;
    out += ", message: ";
    append_debug_quoted(out, message);
    out += " }";
    return out;
}

std::string debug_custom_io_error(std::string_view kind, std::string_view error) {
    std::string out = "Custom { kind: ";
    out += kind;
    out += ", error: ";
    append_debug_quoted(out, error);
    out += " }";
    return out;
}

std::string debug_json_error(std::string_view message, std::size_t line, std::size_t column) {
    std::string out = "Error(";
    append_debug_quoted(out, message);
    out += ", line: " + std::to_string(line) + ", column: " + std::to_string(column) + ")";
    return out;
}

std::string debug_dir_entry(std::string_view path) {
    std::string out = "DirEntry(";
    append_debug_quoted(out, path);
    out += ')';
    return out;
}

std::string debug_duration(std::uint64_t seconds, std::uint32_t nanos) {
    // Carries whole seconds out of the nanoseconds, so that the fraction below always stays under
    // one second: 1 s and 1,500,000,000 ns become 2 s and 500,000,000 ns.
    seconds += nanos / 1'000'000'000u;
    nanos %= 1'000'000'000u;
    std::uint64_t whole;
    std::uint32_t frac;
    std::uint32_t scale;  // value of the fraction's first digit
    std::string_view unit;
    if (seconds > 0) {
        whole = seconds;
        frac = nanos;
        scale = 100'000'000;
        unit = "s";
    } else if (nanos >= 1'000'000) {
        whole = nanos / 1'000'000;
        frac = nanos % 1'000'000;
        scale = 100'000;
        unit = "ms";
    } else if (nanos >= 1'000) {
        whole = nanos / 1'000;
        frac = nanos % 1'000;
        scale = 100;
        // The micro sign U+00B5 spelled as its two UTF-8 bytes, so the result does not depend on
        // the source encoding.
        unit = "\xC2\xB5s";
    } else {
        whole = nanos;
        frac = 0;
        scale = 0;
        unit = "ns";
    }
    std::string out = std::to_string(whole);
    if (frac != 0) {
        out += '.';
        // Writes digits from the highest place down and stops when nothing is left, which keeps
        // zeros after the point and drops those at the end. For 90 s and 50,000,000 ns, the scale
        // of 100,000,000 gives 0 and the next one gives 5: 90.05s.
        while (frac != 0 && scale != 0) {
            out += static_cast<char>('0' + frac / scale);
            frac %= scale;
            scale /= 10;
        }
    }
    out += unit;
    return out;
}

}  // namespace common::text
