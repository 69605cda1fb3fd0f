#pragma once
// A strict pull reader over UTF-8 JSON text, with the error texts and
// positions every reader in the system reports. Syntax errors end in
// " at line L column C": L counts lines from 1, C counts the bytes read on
// that line (0 before the first byte). Errors found at the next unread byte
// ("peek" errors) count that byte as read.
//
// Numbers fall in three classes: without fraction or exponent a non-negative
// number is u64 and a negative one i64; a fraction, an exponent, "-0" or an
// integer outside both ranges gives f64. Strings are validated UTF-8; \u
// escapes pair surrogates and refuse lone ones.
//
// Nesting: each object or array takes one unit of the budget; an opening that
// brings it to 0 fails with "recursion limit exceeded", so a budget of 128
// allows 127 levels.
//
// Not thread-safe; one reader per text. The text must outlive the reader and
// any views it returns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace orvane::json {

struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  BufferedValue to_value() const;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text, int depth_budget = 128) : text_(text), depth_(depth_budget) {}

  // --- position and errors ---
  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  std::string_view text() const { return text_; }
  // Moves to `offset` of the same text, a position a reader of it reached
  // (to read again a value found before).
  void seek(std::size_t offset) { pos_ = offset; }
  // `message` + " at line L column C" at the current position.
  Error error_here(std::string_view message) const;
  // The same, counting the next unread byte as read.
  Error error_peek(std::string_view message) const;
  // Appends the current position to an error found while reading a value
  // (e.g. a type error of a tag read from text).
  Error positioned(Error e) const;

  // --- whitespace and bytes ---
  // Skips space, tab, LF and CR; returns the next byte without consuming it,
  // or nullopt at the end of the text.
  std::optional<char> peek_non_ws() {
    if (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    }
    return skip_ws_slow();
  }
  void bump() { ++pos_; }

  // --- scalars: each expects the reader at the value's first byte ---
  // Reads a string (at its opening quote) and appends its decoded text.
  Result<void> read_string(std::string& out);
  // Reads a string; returns a view into the text when it holds no escape,
  // else into `scratch` (cleared first).
  Result<std::string_view> read_string_view(std::string& scratch);
  Result<Number> read_number();
  // Reads true, false or null at the current byte.
  Result<BufferedValue> read_literal();

  // --- whole values ---
  // Reads any value after optional whitespace into a buffered value.
  Result<BufferedValue> read_value();
  // Reads and validates any value after optional whitespace, keeping nothing.
  Result<void> skip_value();
  // After the last value: whitespace only up to the end, else
  // "trailing characters".
  Result<void> expect_end();

  // --- nesting: for callers that walk objects and arrays themselves ---
  // At '{' or '[' (not yet consumed): takes one unit of the budget and
  // consumes the byte, or fails with "recursion limit exceeded".
  Result<void> enter();
  void leave() { ++depth_; }

  // Object walk after enter() on '{'. Each call moves to the next member: it
  // returns true with the decoded key in `key` (a view into the text or into
  // `scratch`) and the reader just behind the ':', or false after consuming
  // the closing '}'. `first` is true for the first call and is updated.
  Result<bool> next_key(bool& first, std::string& scratch, std::string_view& key);
  // Array walk after enter() on '['. Returns true with the reader at the next
  // element (after whitespace), or false after consuming ']'.
  Result<bool> next_element(bool& first);

 private:
  Result<void> parse_escape(std::string& out);
  Result<void> read_string_body(std::string& out, std::size_t start, std::size_t from);
  std::optional<char> skip_ws_slow();
  Result<BufferedValue> read_value_at(char c);
  Result<void> skip_value_at(char c);
  Error error_at(std::size_t index, std::string_view message) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_;
};

// The offset of the first byte at or after `from` that ends string content
// needing no decoding (a quote, a backslash, a control byte or the start of
// an ill-formed UTF-8 sequence), or text.size(): where a reader of known
// shapes finds a string's closing quote in the common case.
std::size_t string_content_end(std::string_view text, std::size_t from);

// Reads one whole text as a buffered value (nesting budget 128, nothing but
// whitespace after it).
Result<BufferedValue> parse_buffered(std::string_view text, int depth_budget = 128);

}  // namespace orvane::json
