#include "core/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvane::json {
namespace {

// 0: copy; 'u': \u00xx; otherwise the letter after the backslash.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether any byte of the word is below 0x20, a quote or a backslash (the
// bytes kEscape names): a byte below n sets its high bit in (w - n) & ~w,
// and a byte equal to c is a zero byte of w ^ c.
bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto below = [&](std::uint64_t v, std::uint64_t n) { return (v - n * kOnes) & ~v & kHighs; };
  return (below(w, 0x20) | below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1)) != 0;
}

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p != end) {
    // Most texts need no escape at all: eight bytes are passed at a time
    // while none of them does.
    while (end - p >= 8 && !needs_escape(load_word(p))) p += 8;
    if (p == end) break;
    const char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) {
      ++p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (e == 'u') {
      const auto b = static_cast<unsigned char>(*p);
      const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
      out.append(esc, 6);
    } else {
      const char esc[2] = {'\\', e};
      out.append(esc, 2);
    }
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  append_escaped(out, s);
  out.push_back('"');
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[21];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out.append(text);
  if (text.find_first_of(".eE") == std::string_view::npos) out.append(".0");
}

void append_value(std::string& out, const BufferedValue& v) {
  using K = BufferedValue::Kind;
  switch (v.kind()) {
    case K::Null: append_null(out); break;
    case K::Bool: append_bool(out, v.as_bool()); break;
    case K::U64: append_u64(out, v.as_u64()); break;
    case K::I64: append_i64(out, v.as_i64()); break;
    case K::F64: append_f64(out, v.as_f64()); break;
    case K::String: append_string(out, v.as_string()); break;
    case K::List: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.as_list()) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, e);
      }
      out.push_back(']');
      break;
    }
    case K::Object: {
      ObjectWriter w(out);
      for (const auto& m : v.as_object()) {
        w.key(m.key);
        append_value(out, m.value);
      }
      w.close();
      break;
    }
  }
}

}  // namespace orvane::json
