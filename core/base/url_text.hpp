#pragma once
// Texts put into URLs: percent-encoding of one path segment (RFC 3986), for
// every client that builds a path from ids it did not make itself.
//
// Pure functions; any thread.

#include <string>
#include <string_view>

namespace orvane {

// Percent-encodes one URL path segment: every byte except the unreserved
// characters, the sub-delimiters, ":" and "@" (RFC 3986's pchar) is written
// as %XX with upper-case hex digits, so "/", "?", "#" and "%" cannot change
// the path. "." and ".." stay as written: a caller that must not let a
// segment walk the path refuses them (is_dot_segment).
std::string percent_encode_path_segment(std::string_view segment);

// "." or "..": a segment that names the current or the parent folder.
bool is_dot_segment(std::string_view segment);

}  // namespace orvane
