#pragma once
// The diagnostic ("debug") forms that error texts and logs show: quoted
// strings, optional values, system I/O errors, directory entries and
// durations. Keep all such formatting here, not in ad-hoc code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common::text {

// `s` in double quotation marks. A quotation mark and a backslash get a
// backslash in front; tab, carriage return, line feed and NUL are written
// \t, \r, \n, \0. Other non-printable characters are written \u{hex} with the
// code point in lower-case hex. Non-printable means the control characters
// (U+0000-U+001F, U+007F-U+009F), the format characters (Unicode category Cf:
// soft hyphen, zero-width and bidi controls, U+FEFF, ...) and the line and
// paragraph separators U+2028/U+2029. Unassigned and private-use code points
// are left as they are. Bytes that are not UTF-8 are written \xHH.
std::string debug_quote(std::string_view s);
void append_debug_quoted(std::string& out, std::string_view s);

// True for the code points debug_quote escapes as \u{...}.
bool is_debug_escaped(char32_t code_point);

// "Some(" inner ")" and "None" for an optional value already in debug form.
std::string debug_some(std::string_view inner);
inline constexpr std::string_view kDebugNone = "None";

// Name of the error kind for a system error number ("NotFound",
// "PermissionDenied", ...; "Uncategorized" for the rest).
std::string_view io_error_kind_name(int errnum);

// Os { code: 2, kind: NotFound, message: "No such file or directory" }
std::string debug_os_error(int errnum);

// Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }
// for I/O errors that carry a fixed message instead of an error number.
std::string debug_io_error(std::string_view kind, std::string_view message);

// Custom { kind: AlreadyExists, error: "/path" } for I/O errors made from a
// kind and a text of our own.
std::string debug_custom_io_error(std::string_view kind, std::string_view error);

// Error("message", line: 3, column: 7), the form of a JSON reading error.
std::string debug_json_error(std::string_view message, std::size_t line, std::size_t column);

// DirEntry("/path/to/entry")
std::string debug_dir_entry(std::string_view path);

// 3600s, 90.5s, 1.5ms, 250µs, 7ns: whole units with a decimal fraction only
// when there is one; below one second the largest of ms, µs and ns that is
// at least one.
std::string debug_duration(std::uint64_t seconds, std::uint32_t nanoseconds);

}  // namespace common::text
