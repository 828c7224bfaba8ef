/*
 * Tells malformed JSON text from JSON that does not fit the record by looking up the error's
 * message in a fixed list.
 */
#include "common/json/syntax.hpp"

namespace common::json {

bool is_syntax_error(const ReadError& error) {
  // Messages are compared whole, so a syntax message added to the reader must be listed here too,
  // or it counts as a mismatch.
  static constexpr std::string_view syntax[] = {
      msg::eof_list,           msg::eof_object,          msg::eof_string,            msg::eof_value,
      msg::expected_colon,     msg::expected_list_comma, msg::expected_object_comma, msg::expected_ident,
      msg::expected_value,     msg::invalid_escape,      msg::invalid_number,        msg::number_out_of_range,
      msg::invalid_code_point, msg::control_character,   msg::key_must_be_string,    msg::lone_surrogate,
      msg::trailing_comma,     msg::trailing_characters, msg::end_of_hex_escape,     msg::recursion_limit,
  };
  for (const auto s : syntax)
    if (error.message == s) return true;
  return false;
}

}  // namespace common::json
