// Fuzz target: bytes in, a command or a message out, never a crash, and both readers agree.
#include <cstdio>
#include <cstdlib>

#include "core/dto/tests/fuzz/ipc_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto broken = orvane::fuzz::read_command_bytes(data, size)) {
    std::fprintf(stderr, "%s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
