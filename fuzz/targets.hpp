#pragma once
// Every fuzz target: its name NAME and its check, orvane::fuzz::check_NAME
// of fuzz/checks/NAME.hpp, which returns nullopt when an input keeps every
// property of its reader, else what broke. The target's seeds are
// fuzz/corpus/NAME (the fuzz build makes one binary for each such folder),
// its dictionary fuzz/dict/NAME.dict. The tests replay every target's seeds
// and regressions through its check.

#include <optional>
#include <string>
#include <string_view>

#include "fuzz/checks/checkpoint.hpp"
#include "fuzz/checks/command.hpp"
#include "fuzz/checks/dataset_plane.hpp"
#include "fuzz/checks/definition.hpp"
#include "fuzz/checks/domain_event.hpp"
#include "fuzz/checks/fold_state.hpp"
#include "fuzz/checks/json.hpp"
#include "fuzz/checks/pairing_answer.hpp"
#include "fuzz/checks/photo_bytes.hpp"
#include "fuzz/checks/query.hpp"
#include "fuzz/checks/time_budget.hpp"


namespace orvane::fuzz {

struct Target {
  std::string_view name;
  std::optional<std::string> (*check)(std::string_view input);
};

inline constexpr Target kTargets[] = {
    {"json", check_json},
    {"domain_event", check_domain_event},
    {"command", check_command},
    {"query", check_query},
    {"definition", check_definition},
    {"time_budget", check_time_budget},
    {"checkpoint", check_checkpoint},
    {"fold_state", check_fold_state},
    {"dataset_plane", check_dataset_plane},
    {"pairing_answer", check_pairing_answer},
    {"photo_bytes", check_photo_bytes},
};

constexpr const Target* find_target(std::string_view name) {
  for (const Target& t : kTargets) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace orvane::fuzz
