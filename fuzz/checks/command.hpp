#pragma once
// The properties of the Command reader, shared by the fuzz target "command",
// the fixed-seed mutation test and the replay of its corpus in the tests (see
// ipc.hpp for what is checked).

#include <optional>
#include <string>
#include <string_view>

#include "core/dto/command.hpp"
#include "fuzz/checks/ipc.hpp"

namespace orvane::fuzz {

inline std::optional<std::string> check_command(std::string_view text) {
  auto c = read_command_arg({IpcBody::Kind::Json, text});
  auto reference = ipc_detail::read_arg_buffered<Command>(
      text, "handle_command", "command", [](json::BufferedValue&& v) { return read_command(std::move(v)); });
  if (auto broken = ipc_detail::disagreement(c, reference)) return broken;
  if (c) {
    if (auto broken = ipc_detail::shown_hidden_value(*c)) return broken;
  }
  if (auto broken = ipc_detail::located_disagreement(text, "handle_command", "command")) return broken;
  return ipc_detail::bare_disagreement<Command>(text,
                                             [](auto&& v) { return read_command(std::forward<decltype(v)>(v)); });
}

}  // namespace orvane::fuzz
