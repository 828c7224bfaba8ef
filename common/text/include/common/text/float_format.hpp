#pragma once
// Shortest round-trip texts of 64-bit floating-point numbers.

#include <string>

namespace common::text {

// Decimal notation, never an exponent, with the fewest digits that read back
// to the same value and ".0" where there is no fractional digit:
// 1.5, 100.0, 100000000000000000000.0, 0.0001, -0.0.
// Not-a-number and the infinities give "NaN", "inf" and "-inf".
std::string format_float_plain(double value);

// Fewest round-trip digits. Magnitudes from 1e-5 up to (not including) 1e16,
// and zero, are written in decimal with at least one fractional digit
// (0.00001, 123.0, 0.0); others with an exponent and no "+" or leading zeros
// (1e16, 1.5e-7, -1e-7, 1e300). Non-finite values as format_float_plain.
std::string format_float_exponent(double value);

void append_float_plain(std::string& out, double value);
void append_float_exponent(std::string& out, double value);

}  // namespace common::text
