#pragma once
// The wording shared by every record reader (events, commands, queries,
// definitions): how an offending value is named ("integer `5`", "string
// \"abc\"", "floating point `1.0`", "sequence", "map", "null") and the
// message families built from it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace orvane::json {

// Shortest decimal text that reads back as `v`, always with a fraction or an
// exponent: 5.0 -> "5.0", 1.5 -> "1.5", 1e300 -> "1e+300".
std::string format_float(double v);

// Text in double quotes with quotes, backslashes and control characters
// escaped (\" \\ \n \r \t \0, others as \u{1f}).
std::string debug_quote(std::string_view s);

// The phrase naming an offending value in "invalid type" / "invalid value".
std::string unexpected_phrase(const BufferedValue& v);
std::string unexpected_u64(std::uint64_t v);  // integer `5`
std::string unexpected_i64(std::int64_t v);   // integer `-5`
std::string unexpected_f64(double v);         // floating point `1.5`
std::string unexpected_bool(bool v);          // boolean `true`
std::string unexpected_str(std::string_view s);  // string "abc"

// "invalid type: U, expected E"
Error invalid_type(std::string_view unexpected, std::string_view expected);
Error invalid_type(const BufferedValue& v, std::string_view expected);
// "invalid value: U, expected E"
Error invalid_value(std::string_view unexpected, std::string_view expected);
// "missing field `k`"
Error missing_field(std::string_view key);
// "duplicate field `k`"
Error duplicate_field(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`, ..." ("expected `a`" for
// one name, "expected `a` or `b`" for two, "there are no variants" for none).
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
// "unknown field `x`, expected ..." with the same list rules.
Error unknown_field(std::string_view field, std::span<const std::string_view> expected);
// "invalid length N, expected E"
Error invalid_length(std::size_t n, std::string_view expected);

}  // namespace orvane::json
