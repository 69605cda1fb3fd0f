#pragma once
// The properties any text must keep through the JSON core, shared by the
// fuzz target "json" and the replay of its corpus in the tests.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/reader.hpp"
#include "core/json/tree.hpp"
#include "core/json/writer.hpp"

namespace orvane::fuzz {

namespace json_detail {

// Length of the well-formed UTF-8 sequence at `at` (a byte from 0x80), or 0,
// written from the table of well-formed byte sequences rather than from the
// reader's code.
inline std::size_t utf8_length(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
  const unsigned c = b(0);
  const auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
  if (in(c, 0xC2, 0xDF)) return in(b(1), 0x80, 0xBF) ? 2 : 0;
  if (in(c, 0xE0, 0xEF)) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return in(b(1), lo, hi) && in(b(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(c, 0xF0, 0xF4)) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return in(b(1), lo, hi) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// string_content_end, one byte at a time.
inline std::size_t content_end(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(s, i);
    if (n == 0) return i;
    i += n;
  }
  return s.size();
}

inline int depth(const json::BufferedValue& v) {
  int d = 0;
  if (v.is_list()) {
    for (const auto& e : v.as_list()) d = std::max(d, depth(e));
    return d + 1;
  }
  if (v.is_object()) {
    for (const auto& m : v.as_object()) d = std::max(d, depth(m.value));
    return d + 1;
  }
  return 0;
}

}  // namespace json_detail

// nullopt when `text` keeps every property, else what broke:
// - the reader and nlohmann's parser agree: what we accept, nlohmann
//   accepts as the same value; what nlohmann accepts, we refuse only for
//   nesting past the budget, a number past the double range or a leading
//   byte order mark;
// - skipping a value validates exactly as reading it does;
// - an accepted value written compactly reads back equal, and writing that
//   again gives the same bytes; so does its tree form;
// - the nesting budget is exact: a value of depth d reads with d + 1 and
//   fails with d;
// - the vector scan for string content ends where the byte-wise scan ends.
inline std::optional<std::string> check_json(std::string_view text) {
  using json_detail::content_end;
  for (std::size_t from = 0; from < text.size() && from < 48; ++from) {
    if (json::string_content_end(text, from) != content_end(text, from)) {
      return "string content scan from " + std::to_string(from) + " ends at " +
             std::to_string(json::string_content_end(text, from)) + ", byte-wise at " +
             std::to_string(content_end(text, from));
    }
  }

  auto value = json::parse_buffered(text);
  json::JsonReader skipper(text);
  auto skipped = skipper.skip_value();
  if (skipped) skipped = skipper.expect_end();
  if (value.has_value() != skipped.has_value()) {
    return std::string("skip and read disagree: ") + (value ? "read accepts" : value.error().message) + " / " +
           (skipped ? "skip accepts" : skipped.error().message);
  }
  if (!value && value.error().message != skipped.error().message) {
    return "skip and read word the error differently: " + value.error().message + " / " + skipped.error().message;
  }

  // nlohmann takes a NUL byte for the end of the input; JSON has none
  // anywhere (not even in a string), so a text holding one must be refused.
  if (text.find('\0') != std::string_view::npos) {
    return value ? std::optional<std::string>("accepts a text holding a NUL byte") : std::nullopt;
  }
  const bool bom = text.starts_with("\xEF\xBB\xBF");  // nlohmann skips one; we do not
  const bool nlohmann_accepts = nlohmann::json::accept(text.begin(), text.end());
  if (!value) {
    const std::string& m = value.error().message;
    if (nlohmann_accepts && !bom && !m.starts_with("recursion limit exceeded") &&
        !m.starts_with("number out of range")) {
      return "refuses what nlohmann accepts: " + m;
    }
    return std::nullopt;
  }
  if (!nlohmann_accepts) return "accepts what nlohmann refuses";
  const json::Tree tree = json::to_tree(*value);
  if (tree != nlohmann::json::parse(text.begin(), text.end())) return "reads another value than nlohmann";

  std::string written;
  json::append_value(written, *value);
  auto again = json::parse_buffered(written);
  if (!again) return "written form does not read: " + again.error().message + " / " + written;
  if (!(*again == *value)) return "written form reads differently: " + written;
  std::string rewritten;
  json::append_value(rewritten, *again);
  if (rewritten != written) return "written form is not stable: " + written + " / " + rewritten;

  const std::string tree_text = json::write_tree(tree);
  auto tree_again = json::parse_buffered(tree_text);
  if (!tree_again) return "tree text does not read: " + tree_again.error().message;
  if (json::to_tree(*tree_again) != tree) return "tree text reads differently: " + tree_text;
  if (!(json::from_tree(tree) == *tree_again)) return "from_tree differs from the tree text read back";

  if (const int d = json_detail::depth(*value); d > 0) {
    if (!json::parse_buffered(text, d + 1)) return "depth " + std::to_string(d) + " refused with budget d + 1";
    auto tight = json::parse_buffered(text, d);
    if (tight || !tight.error().message.starts_with("recursion limit exceeded")) {
      return "depth " + std::to_string(d) + " not refused with budget d";
    }
  }
  return std::nullopt;
}

}  // namespace orvane::fuzz
