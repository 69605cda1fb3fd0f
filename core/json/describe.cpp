#include "core/json/describe.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/json/writer.hpp"

namespace orvane::json {

std::string format_float(double v) {
  std::string out;
  append_f64(out, v);
  return out;
}

std::string debug_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case 0: out.append("\\0"); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append(fmt::format("\\u{{{:x}}}", c));
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string unexpected_u64(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string unexpected_i64(std::int64_t v) { return fmt::format("integer `{}`", v); }
std::string unexpected_f64(double v) { return fmt::format("floating point `{}`", format_float(v)); }
std::string unexpected_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string unexpected_str(std::string_view s) { return "string " + debug_quote(s); }

std::string unexpected_phrase(const BufferedValue& v) {
  using K = BufferedValue::Kind;
  switch (v.kind()) {
    case K::Null: return "null";
    case K::Bool: return unexpected_bool(v.as_bool());
    case K::U64: return unexpected_u64(v.as_u64());
    case K::I64: return unexpected_i64(v.as_i64());
    case K::F64: return unexpected_f64(v.as_f64());
    case K::String: return unexpected_str(v.as_string());
    case K::List: return "sequence";
    case K::Object: return "map";
  }
  return "map";
}

Error invalid_type(std::string_view unexpected, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", unexpected, expected)};
}
Error invalid_type(const BufferedValue& v, std::string_view expected) {
  return invalid_type(unexpected_phrase(v), expected);
}
Error invalid_value(std::string_view unexpected, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", unexpected, expected)};
}
Error missing_field(std::string_view key) { return Error{fmt::format("missing field `{}`", key)}; }
Error duplicate_field(std::string_view key) { return Error{fmt::format("duplicate field `{}`", key)}; }

namespace {

// Room left after a message for the " at line L column C" a reader adds,
// so that positioning it allocates nothing more.
constexpr std::size_t kPositionRoom = 48;

// "<what> `<name>`, " followed by the list of `names`, built in one
// allocation: a reader refusing a tag of a long list builds this for every
// bad input, and the list runs to kilobytes.
Error unknown_name(std::string_view what, std::string_view name, std::span<const std::string_view> names,
                   std::string_view none) {
  std::size_t size = what.size() + name.size() + 4 + kPositionRoom;
  if (names.empty()) {
    size += none.size();
  } else {
    size += 16;
    for (const std::string_view n : names) size += n.size() + 4;
  }
  std::string out;
  out.reserve(size);
  out.append(what);
  out.append(" `");
  out.append(name);
  out.append("`, ");
  if (names.empty()) {
    out.append(none);
  } else if (names.size() <= 2) {
    out.append("expected `");
    out.append(names[0]);
    out.push_back('`');
    if (names.size() == 2) {
      out.append(" or `");
      out.append(names[1]);
      out.push_back('`');
    }
  } else {
    out.append("expected one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out.append(", ");
      out.push_back('`');
      out.append(names[i]);
      out.push_back('`');
    }
  }
  return Error{std::move(out)};
}

}  // namespace

Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  return unknown_name("unknown variant", variant, expected, "there are no variants");
}
Error unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  return unknown_name("unknown field", field, expected, "there are no fields");
}
Error invalid_length(std::size_t n, std::string_view expected) {
  return Error{fmt::format("invalid length {}, expected {}", n, expected)};
}

}  // namespace orvane::json
