#include "core/base/redaction.hpp"

#include <fmt/format.h>

#include <charconv>
#include <iterator>

namespace orvane::redact {
namespace {

constexpr std::string_view kQuotedString = "string \"";
constexpr std::string_view kNamePrefixes[] = {"unknown variant `", "unknown field `"};
constexpr std::size_t kShortNameMax = 40;

bool short_name(std::string_view name) {
  if (name.size() > kShortNameMax) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::size_t utf8_length(std::uint32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

// The end of a quoted text that starts at `i` (just after its opening
// quote), and the length of the text it stands for. The escapes are those
// of the readers' quoting: \" \\ \n \r \t \0 and \u{hex}. An unclosed quote
// runs to the end.
std::size_t skip_quoted(std::string_view m, std::size_t i, std::size_t& length) {
  length = 0;
  while (i < m.size()) {
    const char c = m[i];
    if (c == '"') return i + 1;
    if (c != '\\' || i + 1 >= m.size()) {
      ++length;
      ++i;
      continue;
    }
    if (m[i + 1] == 'u' && i + 2 < m.size() && m[i + 2] == '{') {
      const std::size_t close = m.find('}', i + 3);
      if (close == std::string_view::npos) return m.size();
      std::uint32_t cp = 0;
      std::from_chars(m.data() + i + 3, m.data() + close, cp, 16);
      length += utf8_length(cp);
      i = close + 1;
      continue;
    }
    ++length;
    i += 2;
  }
  return m.size();
}

// Where the name of an unknown variant or field that starts at `start`
// ends: before the last "`, expected " (or "`, there are no "), which the
// reader writes right after the name; a name cannot hide it, since the
// list after it never holds that sequence.
std::size_t name_end(std::string_view m, std::size_t start) {
  std::size_t end = std::string_view::npos;
  for (std::string_view tail : {std::string_view("`, expected "), std::string_view("`, there are no ")}) {
    const std::size_t at = m.rfind(tail);
    if (at != std::string_view::npos && at >= start && (end == std::string_view::npos || at > end)) end = at;
  }
  return end;
}

}  // namespace

void append_shown(std::string& out, Exposure exposure, std::string_view value) {
  switch (exposure) {
    case Exposure::Plain:
      out.append(value);
      return;
    case Exposure::Secret:
      fmt::format_to(std::back_inserter(out), "<redacted {} bytes>", value.size());
      return;
    case Exposure::Bytes:
      fmt::format_to(std::back_inserter(out), "<{} bytes>", value.size());
      return;
  }
}

std::string shown(Exposure exposure, std::string_view value) {
  std::string out;
  append_shown(out, exposure, value);
  return out;
}

std::string reader_message(std::string_view m) {
  std::string out;
  out.reserve(m.size());
  std::size_t i = 0;
  while (i < m.size()) {
    if (m.substr(i, kQuotedString.size()) == kQuotedString) {
      std::size_t length = 0;
      i = skip_quoted(m, i + kQuotedString.size(), length);
      fmt::format_to(std::back_inserter(out), "a string of {} bytes", length);
      continue;
    }
    bool named = false;
    for (std::string_view prefix : kNamePrefixes) {
      if (m.substr(i, prefix.size()) != prefix) continue;
      const std::size_t start = i + prefix.size();
      const std::size_t end = name_end(m, start);
      const std::string_view name = m.substr(start, end == std::string_view::npos ? m.npos : end - start);
      out.append(prefix.substr(0, prefix.size() - 2));
      if (short_name(name) && end != std::string_view::npos) {
        out.append(" `");
        out.append(name);
        out.push_back('`');
      } else {
        fmt::format_to(std::back_inserter(out), " of {} bytes", name.size());
      }
      i = end == std::string_view::npos ? m.size() : end + 1;
      named = true;
      break;
    }
    if (named) continue;
    out.push_back(m[i]);
    ++i;
  }
  return out;
}

std::string outside_name(std::string_view name) {
  return short_name(name) ? std::string(name) : shown(Exposure::Bytes, name);
}

std::string parse_failure(std::string_view what, std::string_view message, std::size_t length) {
  return fmt::format("{}: {} ({} bytes)", what, reader_message(message), length);
}

}  // namespace orvane::redact
