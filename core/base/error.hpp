#pragma once
// The error type every fallible call of the core returns.

#include <expected>
#include <string>
#include <utility>

namespace orvane {

// One error: `message` is the system's own display text, shown as it stands
// (it crosses the IPC boundary unchanged).
struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// `return fail("...")` from a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace orvane
