#pragma once
// The texts of the listing plane: a listing's subject hint ("Offer · Fresh
// apples"), the tags a subject text gives, and the Unicode lower-casing they
// share.
//
// Pure functions; thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::listings {

// The text lower-cased by the Unicode rules (full case mapping, root
// locale); invalid UTF-8 is returned as it stands.
std::string unicode_lower(std::string_view text);

// "{label} · {subject}". The label is the trimmed direction lower-cased:
// "Listing" when empty, "Offer" for "offer", "Request" for "want" and
// "request", else that text with its first character upper-cased. The
// subject is trimmed; "Untitled subject" when absent, blank or UUID-shaped.
std::string format_listing_subject_hint(std::string_view direction, const std::optional<std::string>& subject);

// The words of a subject text (split at Unicode white space), each stripped
// of its leading and trailing characters that are neither alphabetic nor
// numeric and lower-cased; words shorter than three bytes are dropped. In
// word order, duplicates kept.
std::vector<std::string> subject_tags(std::string_view subject_text);

}  // namespace orvane::listings
