/*
 * Converts bytes to padded base64 text and back. Both to_base64 overloads share encode, which
 * packs three bytes into a 24-bit word and cuts it into four 6-bit digits; from_base64 runs the
 * same word in reverse through a lookup table built from the alphabet at compile time.
 */
#include "core/blobs/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace orvane::blobs {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> v{};
  // -1 marks a byte outside the alphabet, "=" included, so the decoder needs a single sign test.
  for (auto& x : v) x = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}
constexpr auto kValues = make_values();

std::string encode(const std::uint8_t* p, std::size_t n) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (const std::size_t rest = n - i; rest > 0) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

}  // namespace

std::string to_base64(std::span<const std::uint8_t> bytes) { return encode(bytes.data(), bytes.size()); }
std::string to_base64(std::string_view bytes) {
  return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Result<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid length");
  std::vector<std::uint8_t> out;
  if (text.empty()) return out;
  std::size_t pad = 0;
  // The text holds at least four characters here, so looking at the last but one is in range.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  out.reserve(text.size() / 4 * 3);
  const std::size_t body = text.size() - pad;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t at = i + k;
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (at >= body) {
        if (c != '=') return fail(fmt::format("invalid padding"));
        // Padding shifts in six zero bits, so `v` is a full 24-bit group and the byte shifts below
        // stay the same.
        v <<= 6;
        continue;
      }
      const std::int8_t d = kValues[c];
      if (d < 0) return fail(c == '=' ? std::string("invalid padding") : fmt::format("invalid character at offset {}", at));
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    // Just the last group may yield fewer than three bytes. "TQ==" gives v = 0x4D0000 and one
    // byte, 0x4D; "TR==" gives 0x4D1000, whose leftover bits are not zero, and is refused.
    if (i + 4 < text.size() || pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (i + 4 < text.size() || pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    if (i + 4 == text.size()) {
      // The bits the padding leaves unused must be zero, so each byte string
      // has exactly one text.
      if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return fail("non-canonical trailing bits");
    }
  }
  return out;
}

}  // namespace orvane::blobs
