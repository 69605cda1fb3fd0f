#pragma once
// UTF-8 checks and repairs for text that arrives from outside (files,
// environment variables, HTTP bodies).

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The text without the characters of the Unicode White_Space property at
// both ends. Ill-formed UTF-8 stops the trim where it begins.
std::string_view trim_white_space(std::string_view text);

// The first `n` scalar values of a well-formed UTF-8 text (all of it when it
// is shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t n);

}  // namespace orvane
