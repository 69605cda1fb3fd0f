#pragma once
// The entry shared by the fuzz targets and the seeded corpus run of the test
// suite: arbitrary bytes go through the IPC readers of both calls, as an
// argument object and as a bare record. Nothing may crash; every outcome is a
// record or a message, and the reader of the argument's text agrees with the
// buffered reader (argument taken whole, normalised, then read).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/dto/tagged.hpp"
#include "core/json/reader.hpp"

namespace orvane::fuzz {

template <class R, class Read>
Result<R> read_arg_buffered(std::string_view text, std::string_view call, std::string_view key, Read read) {
  auto value = take_ipc_argument({IpcBody::Kind::Json, text}, call, key);
  if (!value) return fail(invalid_ipc_args(key, call, value.error()));
  auto record = read(std::move(*value));
  if (!record) return fail(invalid_ipc_args(key, call, record.error()));
  return record;
}

// nullopt when both readers give the same record (by its debug text) or the
// same message, else what differs.
template <class R>
std::optional<std::string> disagreement(const Result<R>& text, const Result<R>& buffered) {
  if (text && buffered) {
    const std::string a = debug_text(*text);
    const std::string b = debug_text(*buffered);
    if (a != b) return "records differ: " + a + " / " + b;
    return std::nullopt;
  }
  if (text) return "only the text reader accepts: " + buffered.error().message;
  if (buffered) return "only the buffered reader accepts: " + text.error().message;
  if (text.error().message != buffered.error().message) {
    return "messages differ: " + text.error().message + " / " + buffered.error().message;
  }
  return std::nullopt;
}

inline std::optional<std::string> read_command_bytes(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = read_command_arg({IpcBody::Kind::Json, text});
  auto reference = read_arg_buffered<Command>(text, "handle_command", "command",
                                              [](json::BufferedValue&& v) { return read_command(std::move(v)); });
  auto broken = disagreement(c, reference);
  if (auto v = json::parse_buffered(text)) {
    dto::normalise_as_map(*v);
    if (auto bare = read_command(std::move(*v))) (void)debug_text(*bare);
  }
  return broken;
}

inline std::optional<std::string> read_query_bytes(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto q = read_query_arg({IpcBody::Kind::Json, text});
  auto reference = read_arg_buffered<Query>(text, "handle_query", "query",
                                            [](json::BufferedValue&& v) { return read_query(std::move(v)); });
  auto broken = disagreement(q, reference);
  if (auto v = json::parse_buffered(text)) {
    // Unsorted on purpose: a value built otherwise may repeat keys.
    if (auto bare = read_query(std::move(*v))) (void)debug_text(*bare);
  }
  return broken;
}

}  // namespace orvane::fuzz
