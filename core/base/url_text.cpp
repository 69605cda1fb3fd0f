/*
 * Builds URL path segments byte by byte, copying the characters allowed there and escaping the
 * rest; dot segments pass through unchanged and have a separate test.
 */
#include "core/base/url_text.hpp"

namespace orvane {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_pchar(unsigned char c) {
  if (is_unreserved(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string percent_encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  // Unsigned bytes keep both kHex indexes within 0 to 15: 0xC3 becomes %C3. "%" is escaped too, so
  // encoding twice turns "%20" into "%2520".
  for (unsigned char c : segment) {
    if (is_pchar(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool is_dot_segment(std::string_view segment) { return segment == "." || segment == ".."; }

}  // namespace orvane
