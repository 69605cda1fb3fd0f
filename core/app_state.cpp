#include "core/app_state.hpp"

#include <fmt/format.h>

namespace orvane {

Error not_available_in_build(std::string_view kind_name) {
  return Error{fmt::format("{} is not available in this build", kind_name)};
}

}  // namespace orvane
