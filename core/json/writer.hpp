#pragma once
// Compact JSON writer primitives: they append to a caller's buffer and never
// touch bytes already there. Strings escape only the quote, the backslash and
// 0x00-0x1F (\b \t \n \f \r by name, the rest as \u00xx in lower-case hex);
// the solidus, DEL and non-ASCII bytes are copied unchanged.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace orvane::json {

// Appends `s` as a quoted, escaped JSON string.
void append_string(std::string& out, std::string_view s);
// Appends the escaped body of `s` without the quotes.
void append_escaped(std::string& out, std::string_view s);
// Plain decimal, no sign for unsigned, "-" for negative.
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
// Shortest text that reads back as the same double; always carries a fraction
// or an exponent ("1.0", "1e+300"). Non-finite values are written as null.
void append_f64(std::string& out, double v);
inline void append_bool(std::string& out, bool b) { out.append(b ? "true" : "false"); }
inline void append_null(std::string& out) { out.append("null"); }

// Appends any buffered value compactly, object members in their held order.
void append_value(std::string& out, const BufferedValue& v);

// Writes one object: tracks whether an entry was written so keys get their
// separating comma. Keys go through the string writer.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  // Appends "," if needed, then the key and ":"; the caller writes the value.
  void key(std::string_view k) {
    if (has_entry_) out_.push_back(',');
    has_entry_ = true;
    append_string(out_, k);
    out_.push_back(':');
  }
  // Like key(), for a key already written as `"key":` (no escaping needed).
  void raw_key(std::string_view quoted_key_colon) {
    if (has_entry_) out_.push_back(',');
    has_entry_ = true;
    out_.append(quoted_key_colon);
  }
  bool has_entry() const { return has_entry_; }
  std::string& out() { return out_; }
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool has_entry_ = false;
};

}  // namespace orvane::json
