// libFuzzer target: bytes in, a query or a message out, never a crash.
#include "core/tests/fuzz/ipc_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvane::fuzz::read_query_bytes(data, size);
  return 0;
}
