#pragma once
// The entry shared by the libFuzzer targets and the seeded corpus run of the
// test suite: arbitrary bytes go through the IPC readers of both calls, as an
// argument object and as a bare record. Nothing may crash; every outcome is a
// record or a message.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/dto/tagged.hpp"
#include "core/json/reader.hpp"

namespace orvane::fuzz {

inline void read_command_bytes(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto c = read_command_arg({IpcBody::Kind::Json, text})) (void)debug_text(*c);
  if (auto v = json::parse_buffered(text)) {
    dto::normalise_as_map(*v);
    if (auto c = read_command(std::move(*v))) (void)debug_text(*c);
  }
}

inline void read_query_bytes(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto q = read_query_arg({IpcBody::Kind::Json, text})) (void)debug_text(*q);
  if (auto v = json::parse_buffered(text)) {
    // Unsorted on purpose: a value built otherwise may repeat keys.
    if (auto q = read_query(std::move(*v))) (void)debug_text(*q);
  }
}

}  // namespace orvane::fuzz
