// libFuzzer target: arbitrary bytes into the event text entry.

#include <cstdio>
#include <cstdlib>

#include "core/events/tests/domain_event_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto broken = orvane::testing::check_event_text(text)) {
    std::fprintf(stderr, "%s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
