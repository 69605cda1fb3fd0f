#pragma once
// The properties any text must keep through the time budget definition
// reader, shared by the fuzz target "time_budget" and the replay of its
// corpus in the tests.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/dto/time_budget_definition.hpp"

namespace orvane::fuzz {

// nullopt when `text` keeps every property, else what broke:
// - a definition read from stored text is read the same from a command
//   payload (which also takes a union's tag as its index);
// - a definition written compactly reads back equal, from stored text and
//   from a payload, and writes the same bytes again;
// - white space around the text changes nothing.
inline std::optional<std::string> check_time_budget(std::string_view text) {
  auto stored = parse_time_budget_definition(text);
  auto padded = parse_time_budget_definition(" \n" + std::string(text) + "\t ");
  if (stored.has_value() != padded.has_value()) return "white space around the text changes the answer";
  if (stored && !(*stored == *padded)) return "white space around the text changes the definition";
  if (auto value = json::parse_buffered(text)) {
    auto payload = read_time_budget_definition(std::move(*value), DefinitionSource::CommandPayload);
    if (stored && (!payload || !(*payload == *stored))) return "a payload reads what stored text holds differently";
  }
  if (!stored) return std::nullopt;
  std::string written;
  write_time_budget_definition(written, *stored);
  auto again = parse_time_budget_definition(written);
  if (!again) return "written form does not read: " + again.error().message + " / " + written;
  if (!(*again == *stored)) return "written form reads differently: " + written;
  auto written_value = json::parse_buffered(written);
  if (!written_value) return "written form is not JSON";
  auto payload = read_time_budget_definition(std::move(*written_value), DefinitionSource::CommandPayload);
  if (!payload || !(*payload == *stored)) return "written form reads differently as a payload";
  std::string rewritten;
  write_time_budget_definition(rewritten, *again);
  if (rewritten != written) return "written form is not stable: " + written + " / " + rewritten;
  std::string debug;
  append_debug(debug, *stored);
  return std::nullopt;
}

}  // namespace orvane::fuzz
