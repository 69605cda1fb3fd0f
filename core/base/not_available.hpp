#pragma once
// The answer of every command and query whose engine is not part of this
// build. Both dispatchers give the same text, so it is built in one place
// below both.

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane {

// "{kind_name} is not available in this build".
inline Error not_available_in_build(std::string_view kind_name) {
  return Error{std::string(kind_name).append(" is not available in this build")};
}

}  // namespace orvane
