#pragma once
// The properties of the Query reader, shared by the fuzz target "query", the
// fixed-seed mutation test and the replay of its corpus in the tests (see
// ipc.hpp for what is checked).

#include <optional>
#include <string>
#include <string_view>

#include "core/dto/query.hpp"
#include "fuzz/checks/ipc.hpp"

namespace orvane::fuzz {

inline std::optional<std::string> check_query(std::string_view text) {
  auto q = read_query_arg({IpcBody::Kind::Json, text});
  auto reference = ipc_detail::read_arg_buffered<Query>(
      text, "handle_query", "query", [](json::BufferedValue&& v) { return read_query(std::move(v)); });
  if (auto broken = ipc_detail::disagreement(q, reference)) return broken;
  if (q) {
    if (auto broken = ipc_detail::shown_hidden_value(*q)) return broken;
  }
  if (auto broken = ipc_detail::located_disagreement(text, "handle_query", "query")) return broken;
  // Unsorted on purpose as well: a value built otherwise may repeat keys.
  if (auto v = json::parse_buffered(text)) {
    if (auto bare = read_query(std::move(*v))) (void)debug_text(*bare);
  }
  return ipc_detail::bare_disagreement<Query>(text,
                                             [](auto&& v) { return read_query(std::forward<decltype(v)>(v)); });
}

}  // namespace orvane::fuzz
