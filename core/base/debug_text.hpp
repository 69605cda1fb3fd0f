#pragma once
// The quoting of texts in the one-line diagnostic forms of records: a text in
// double quotes in which nothing unprintable stands raw, so a form never
// spans lines. Never read back.

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Appends `s` in double quotes. NUL, tab, CR and LF become \0 \t \r \n; the
// backslash and the double quote are escaped; grapheme-extending characters
// and characters of the categories Cc, Cf, Zl, Zp, Co, Cn and Zs (other than
// the space) become \u{h} in lower-case hex. A byte that is not valid UTF-8
// becomes \u{fffd}.
void append_debug_quoted(std::string& out, std::string_view s);

// "None", or Some("...").
void append_debug_optional(std::string& out, const std::optional<std::string>& s);

}  // namespace orvane
