#include "core/json/reader.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/json/float_chars.hpp"
#include "core/json/string_scan.hpp"
#include "core/json/writer.hpp"

namespace orvane::json {

BufferedValue Number::to_value() const {
  switch (kind) {
    case Kind::U64: return BufferedValue(u);
    case Kind::I64: return BufferedValue(i);
    case Kind::F64: return BufferedValue(f);
  }
  return BufferedValue(f);
}

namespace {

constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a run of plain string content: the quote, the backslash,
// control bytes and every non-ASCII byte (validated separately).
constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

#if defined(__x86_64__)
// Thirty-two bytes at a time where the CPU has AVX2, for long runs (photo
// thumbnails); stops with fewer than 32 bytes left.
__attribute__((target("avx2"))) const unsigned char* skip_plain_avx2(const unsigned char* p,
                                                                    const unsigned char* end) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i space = _mm256_set1_epi8(0x20);
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i stop = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
                                         _mm256_cmpgt_epi8(space, v));
    if (const int mask = _mm256_movemask_epi8(stop)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 32;
  }
  return p;
}

// Read once at start-up; false (the SSE2 path) until then.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// The first byte at or after p that ends a run of plain string content, or
// end; `begin` is the start of the text. Most strings (ids, times, labels)
// end within a few sixteen-byte steps, taken inline; a shorter tail is read
// as the text's last sixteen bytes, so no byte outside it is touched.
inline const unsigned char* skip_plain(const unsigned char* begin, const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  for (int step = 0; step < 4 && end - p >= 16; ++step, p += 16) {
    if (const unsigned mask = stop_mask(p)) return p + __builtin_ctz(mask);
  }
#if defined(__x86_64__)
  if (kHasAvx2 && end - p >= 32) p = skip_plain_avx2(p, end);
#endif
  for (; end - p >= 16; p += 16) {
    if (const unsigned mask = stop_mask(p)) return p + __builtin_ctz(mask);
  }
  if (p != end && end - begin >= 16) {
    const unsigned mask = stop_mask(end - 16) >> (16 - (end - p));
    return mask != 0 ? p + __builtin_ctz(mask) : end;
  }
#else
  (void)begin;
#endif
  while (p < end && !kStringStop[*p]) ++p;
  return p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at p (p[0] >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  auto cont = [&](std::size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// The first byte at or after p that ends string content which needs no
// decoding: a quote, a backslash, a control byte or the start of an
// ill-formed UTF-8 sequence; or end.
inline const unsigned char* skip_content(const unsigned char* begin, const unsigned char* p,
                                         const unsigned char* end) {
  p = skip_plain(begin, p, end);
  while (p != end && *p >= 0x80) {
    const std::size_t n = utf8_sequence(p, end);
    if (n == 0) break;
    p = skip_plain(begin, p + n, end);
  }
  return p;
}

// Appends " at line L column C" for byte `index` of `text` to `message`, in
// place: an error positioned from a long message (a list of names) is not
// copied again.
Error position_in(std::string_view text, std::size_t index, std::string message) {
  if (index > text.size()) index = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  while (line_start < index) {
    const void* nl = std::memchr(text.data() + line_start, '\n', index - line_start);
    if (nl == nullptr) break;
    ++line;
    line_start = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
  }
  message.append(" at line ");
  append_u64(message, line);
  message.append(" column ");
  append_u64(message, index - line_start);
  return Error{std::move(message)};
}

}  // namespace

Error JsonReader::error_at(std::size_t index, std::string_view message) const {
  std::string out;
  out.reserve(message.size() + 48);  // room for the position
  out.append(message);
  return position_in(text_, index, std::move(out));
}

Error JsonReader::error_here(std::string_view message) const { return error_at(pos_, message); }
Error JsonReader::error_peek(std::string_view message) const { return error_at(pos_ + 1, message); }
Error JsonReader::positioned(Error e) const { return position_in(text_, pos_, std::move(e.message)); }

std::optional<char> JsonReader::skip_ws_slow() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

Result<void> JsonReader::parse_escape(std::string& out) {
  // At the byte after the backslash.
  if (pos_ >= text_.size()) return fail(error_here("EOF while parsing a string"));
  const char c = text_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return fail(error_here("invalid escape"));
  }
  auto hex4 = [&]() -> Result<std::uint32_t> {
    if (text_.size() - pos_ < 4) {
      pos_ = text_.size();
      return fail(error_here("EOF while parsing a string"));
    }
    std::uint32_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
      if (h < 0) ok = false;
      v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    pos_ += 4;
    if (!ok) return fail(error_here("invalid escape"));
    return v;
  };
  auto n = hex4();
  if (!n) return fail(n.error());
  std::uint32_t cp = *n;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ >= text_.size()) return fail(error_here("EOF while parsing a string"));
    if (text_[pos_] != '\\') {
      ++pos_;
      return fail(error_here("unexpected end of hex escape"));
    }
    ++pos_;
    if (pos_ >= text_.size()) return fail(error_here("EOF while parsing a string"));
    if (text_[pos_] != 'u') {
      ++pos_;
      return fail(error_here("unexpected end of hex escape"));
    }
    ++pos_;
    auto n2 = hex4();
    if (!n2) return fail(n2.error());
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
    cp = (((cp - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
  }
  push_utf8(out, cp);
  return {};
}

// Reads string content from `start` (just behind the opening quote) up to and
// including the closing quote, appending decoded text to `out`. The bytes
// from `start` to `from` are plain content already validated.
Result<void> JsonReader::read_string_body(std::string& out, std::size_t start, std::size_t from) {
  const auto* base = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* end = base + text_.size();
  std::size_t run = start;
  pos_ = from;
  for (;;) {
    pos_ = static_cast<std::size_t>(skip_plain(base, base + pos_, end) - base);
    if (pos_ >= text_.size()) {
      out.append(text_.data() + run, pos_ - run);
      return fail(error_here("EOF while parsing a string"));
    }
    const unsigned char c = base[pos_];
    if (c == '"') {
      out.append(text_.data() + run, pos_ - run);
      ++pos_;
      return {};
    }
    if (c == '\\') {
      out.append(text_.data() + run, pos_ - run);
      ++pos_;
      if (auto r = parse_escape(out); !r) return r;
      run = pos_;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(base + pos_, end);
      if (n == 0) {
        ++pos_;
        return fail(error_here("invalid unicode code point"));
      }
      pos_ += n;
      continue;
    }
    ++pos_;
    return fail(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

Result<void> JsonReader::read_string(std::string& out) {
  return read_string_body(out, pos_ + 1, pos_ + 1);
}

Result<std::string_view> JsonReader::read_string_view(std::string& scratch) {
  const auto* base = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* end = base + text_.size();
  const std::size_t start = pos_ + 1;
  const unsigned char* p = skip_content(base, base + start, end);
  if (p != end && *p == '"') {
    const auto close = static_cast<std::size_t>(p - base);
    pos_ = close + 1;
    return text_.substr(start, close - start);
  }
  // The first escape or fault hands over to the decoding reader, which
  // resumes where the scan stopped.
  scratch.clear();
  if (auto r = read_string_body(scratch, start, static_cast<std::size_t>(p - base)); !r) return fail(r.error());
  return std::string_view(scratch);
}

Result<Number> JsonReader::read_number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return fail(error_here("EOF while parsing a value"));
  const char first = text_[pos_];
  if (!is_digit(first)) {
    ++pos_;
    return fail(error_here("invalid number"));
  }
  bool integral = true;
  bool overflow = false;
  std::uint64_t mantissa = 0;
  if (first == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail(error_peek("invalid number"));
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) mantissa = mantissa * 10 + d;
      ++pos_;
    }
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ >= text_.size()) return fail(error_peek("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return fail(error_peek("invalid number"));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return fail(error_here("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) {
      ++pos_;
      return fail(error_here("invalid number"));
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  Number n;
  if (integral && !overflow) {
    if (!negative) {
      n.kind = Number::Kind::U64;
      n.u = mantissa;
      return n;
    }
    // -0 and values below i64's range become floats.
    if (mantissa != 0 && mantissa <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      n.kind = Number::Kind::I64;
      n.i = static_cast<std::int64_t>(0 - mantissa);
      return n;
    }
  }
  double d = 0;
  const char* b = text_.data() + start;
  const char* e = text_.data() + pos_;
  auto r = double_from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow as out of range too; strtod tells them
    // apart (an underflow rounds to zero or a subnormal).
    const std::string copy(b, e);
    d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(d)) return fail(error_here("number out of range"));
  } else if (r.ec != std::errc() || std::isinf(d)) {
    return fail(error_here("number out of range"));
  }
  n.kind = Number::Kind::F64;
  n.f = d;
  return n;
}

Result<BufferedValue> JsonReader::read_literal() {
  const char c = text_[pos_];
  std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
  ++pos_;
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (pos_ >= text_.size()) return fail(error_here("EOF while parsing a value"));
    if (text_[pos_] != word[k]) {
      ++pos_;
      return fail(error_here("expected ident"));
    }
    ++pos_;
  }
  if (c == 'n') return BufferedValue();
  return BufferedValue(c == 't');
}

Result<void> JsonReader::enter() {
  if (--depth_ == 0) {
    ++depth_;
    return fail(error_peek("recursion limit exceeded"));
  }
  ++pos_;
  return {};
}

Result<bool> JsonReader::next_key(bool& first, std::string& scratch, std::string_view& key) {
  auto c = peek_non_ws();
  if (!c) return fail(error_peek("EOF while parsing an object"));
  if (*c == '}') {
    ++pos_;
    return false;
  }
  if (*c == ',' && !first) {
    ++pos_;
    c = peek_non_ws();
  } else if (!first) {
    return fail(error_peek("expected `,` or `}`"));
  }
  const bool was_first = first;
  first = false;
  if (!c) return fail(error_peek("EOF while parsing a value"));
  if (*c == '}') {
    if (!was_first) return fail(error_peek("trailing comma"));
  }
  if (*c != '"') return fail(error_peek("key must be a string"));
  auto k = read_string_view(scratch);
  if (!k) return fail(k.error());
  key = *k;
  auto colon = peek_non_ws();
  if (!colon) return fail(error_peek("EOF while parsing an object"));
  if (*colon != ':') return fail(error_peek("expected `:`"));
  ++pos_;
  return true;
}

Result<bool> JsonReader::next_element(bool& first) {
  auto c = peek_non_ws();
  if (!c) return fail(error_peek("EOF while parsing a list"));
  if (*c == ']') {
    ++pos_;
    return false;
  }
  if (*c == ',' && !first) {
    ++pos_;
    c = peek_non_ws();
    if (!c) return fail(error_peek("EOF while parsing a value"));
    if (*c == ']') return fail(error_peek("trailing comma"));
  } else if (!first) {
    return fail(error_peek("expected `,` or `]`"));
  }
  first = false;
  return true;
}

Result<BufferedValue> JsonReader::read_value() {
  auto c = peek_non_ws();
  if (!c) return fail(error_peek("EOF while parsing a value"));
  return read_value_at(*c);
}

Result<BufferedValue> JsonReader::read_value_at(char c) {
  switch (c) {
    case '"': {
      std::string s;
      if (auto r = read_string(s); !r) return fail(r.error());
      return BufferedValue(std::move(s));
    }
    case '{': {
      if (auto r = enter(); !r) return fail(r.error());
      Object members;
      bool first = true;
      std::string scratch;
      std::string_view key;
      for (;;) {
        auto more = next_key(first, scratch, key);
        if (!more) return fail(more.error());
        if (!*more) break;
        std::string owned_key(key);
        auto v = read_value();
        if (!v) return fail(v.error());
        members.push_back(Member{std::move(owned_key), std::move(*v)});
      }
      leave();
      return BufferedValue(std::move(members));
    }
    case '[': {
      if (auto r = enter(); !r) return fail(r.error());
      List items;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        auto v = read_value();
        if (!v) return fail(v.error());
        items.push_back(std::move(*v));
      }
      leave();
      return BufferedValue(std::move(items));
    }
    case 't':
    case 'f':
    case 'n': return read_literal();
    default:
      if (c == '-' || is_digit(c)) {
        auto n = read_number();
        if (!n) return fail(n.error());
        return n->to_value();
      }
      return fail(error_peek("expected value"));
  }
}

Result<void> JsonReader::skip_value() {
  auto c = peek_non_ws();
  if (!c) return fail(error_peek("EOF while parsing a value"));
  return skip_value_at(*c);
}

Result<void> JsonReader::skip_value_at(char c) {
  switch (c) {
    case '"': {
      std::string scratch;
      auto r = read_string_view(scratch);
      if (!r) return fail(r.error());
      return {};
    }
    case '{': {
      if (auto r = enter(); !r) return r;
      bool first = true;
      std::string scratch;
      std::string_view key;
      for (;;) {
        auto more = next_key(first, scratch, key);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (auto r = skip_value(); !r) return r;
      }
      leave();
      return {};
    }
    case '[': {
      if (auto r = enter(); !r) return r;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (auto r = skip_value(); !r) return r;
      }
      leave();
      return {};
    }
    case 't':
    case 'f':
    case 'n': {
      auto r = read_literal();
      if (!r) return fail(r.error());
      return {};
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = read_number();
        if (!n) return fail(n.error());
        return {};
      }
      return fail(error_peek("expected value"));
  }
}

Result<void> JsonReader::expect_end() {
  if (peek_non_ws()) return fail(error_peek("trailing characters"));
  return {};
}

std::size_t string_content_end(std::string_view text, std::size_t from) {
  const auto* base = reinterpret_cast<const unsigned char*>(text.data());
  return static_cast<std::size_t>(skip_content(base, base + from, base + text.size()) - base);
}

Result<BufferedValue> parse_buffered(std::string_view text, int depth_budget) {
  JsonReader r(text, depth_budget);
  auto v = r.read_value();
  if (!v) return v;
  if (auto e = r.expect_end(); !e) return fail(e.error());
  return v;
}

}  // namespace orvane::json
