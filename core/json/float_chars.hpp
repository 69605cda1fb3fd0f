#pragma once
// double_from_chars: std::from_chars for a double in the general format.
// libc++ before release 20 has no floating-point from_chars (the fuzz build
// uses libc++ 16); there the same answers come from strtod on a bounded copy:
// no leading space or "+", a "0x" reads as its "0", and only a result that
// rounds to zero or past the range is out of range (subnormals read, as with
// libstdc++). The process never sets a locale other than "C" for numbers.

#include <charconv>
#include <system_error>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 200000
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#endif

namespace orvane::json {

inline std::from_chars_result double_from_chars(const char* first, const char* last, double& value) {
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 200000
  if (first == last || *first == '+' || *first == ' ' || (*first >= '\t' && *first <= '\r')) {
    return {first, std::errc::invalid_argument};
  }
  std::string copy(first, last);
  const std::size_t digits = copy[0] == '-' ? 1 : 0;
  if (copy.size() > digits + 1 && copy[digits] == '0' && (copy[digits + 1] == 'x' || copy[digits + 1] == 'X')) {
    copy.resize(digits + 1);
  }
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) return {first, std::errc::invalid_argument};
  const char* ptr = first + (end - copy.c_str());
  if (errno == ERANGE && (v == 0 || std::isinf(v))) return {ptr, std::errc::result_out_of_range};
  value = v;
  return {ptr, std::errc()};
#else
  return std::from_chars(first, last, value, std::chars_format::general);
#endif
}

}  // namespace orvane::json
