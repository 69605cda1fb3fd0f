// The libFuzzer entry of one target: the fuzz build compiles this file once
// for each, with ORVANE_FUZZ_TARGET its name, ORVANE_FUZZ_HEADER its check's
// header and ORVANE_FUZZ_CHECK the check, so that a binary holds only what
// its reader needs. A broken property aborts, which libFuzzer reports as a
// crash and saves the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include ORVANE_FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto broken = orvane::fuzz::ORVANE_FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::fprintf(stderr, "broken property (%s): %s\n", ORVANE_FUZZ_TARGET, broken->c_str());
    std::abort();
  }
  return 0;
}
