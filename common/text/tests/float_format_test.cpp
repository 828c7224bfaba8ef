/*
 * Checks two ways of writing a double: a plain form without exponent, and one that switches to an
 * exponent for very large or small values. Both must use the shortest digits that read back to the
 * same value. Table rows cover the text and the way back through strtod; extremes and non-finite
 * values are checked apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "common/text/float_format.hpp"

namespace {

using common::text::format_float_exponent;
using common::text::format_float_plain;

// An empty plain text means that the exact plain form is not compared, as it would run to hundreds
// of digits.
struct Case {
    double value;
    std::string plain;
    std::string exponent;
};

TEST(FloatFormat, ShortestRoundTripInBothForms) {
    // The rows sit on both sides of the switch to an exponent: 9999999999999998.0 and 1e-5 are
    // still written out, 1e16 and 9e-6 are not.
    const std::vector<Case> cases = {
        {1.5, "1.5", "1.5"},
        {100.0, "100.0", "100.0"},
        {0.0, "0.0", "0.0"},
        {-0.0, "-0.0", "-0.0"},
        {0.1, "0.1", "0.1"},
        {-2.25, "-2.25", "-2.25"},
        {1e20, "100000000000000000000.0", "1e20"},
        {1e16, "10000000000000000.0", "1e16"},
        {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
        {1e-5, "0.00001", "0.00001"},
        {9e-6, "0.000009", "9e-6"},
        {1.5e-7, "0.00000015", "1.5e-7"},
        {-1e-7, "-0.0000001", "-1e-7"},
        {1.7976931348623157e308, "", "1.7976931348623157e308"},
        {5e-324, "", "5e-324"},
        {123456789.125, "123456789.125", "123456789.125"},
        // Beyond the shortest digits the plain form pads with zeros, never the exact binary value.
        {18446744073709551616.0, "18446744073709552000.0", "1.8446744073709552e19"},
        {1.5e19, "15000000000000000000.0", "1.5e19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exponent);
        if (!c.plain.empty()) {
            EXPECT_EQ(format_float_plain(c.value), c.plain);
        }
        EXPECT_EQ(format_float_exponent(c.value), c.exponent);
        // Both forms read back to the same value.
        EXPECT_EQ(std::strtod(format_float_plain(c.value).c_str(), nullptr), c.value);
        // Since -0.0 == 0.0, this comparison cannot notice a lost sign; the text comparison above
        // does.
        EXPECT_EQ(std::strtod(format_float_exponent(c.value).c_str(), nullptr), c.value);
    }
}

TEST(FloatFormat, ExtremesAndNonFinite) {
    const std::string max = format_float_plain(std::numeric_limits<double>::max());
    EXPECT_EQ(max.size(), 311u);  // 309 digits and ".0"
    EXPECT_EQ(max.substr(0, 17), "17976931348623157");
    EXPECT_EQ(max.substr(max.size() - 2), ".0");
    // The smallest positive double, whose shortest form has the single digit 5 after a long run of
    // zeros.
    const std::string tiny = format_float_plain(5e-324);
    EXPECT_EQ(tiny.substr(0, 4), "0.00");
    EXPECT_EQ(tiny.back(), '5');
    // NaN is unequal to itself, so it could not pass the read-back check of the table.
    EXPECT_EQ(format_float_plain(std::nan("")), "NaN");
    EXPECT_EQ(format_float_exponent(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(format_float_plain(std::numeric_limits<double>::infinity()), "inf");
}

}  // namespace
