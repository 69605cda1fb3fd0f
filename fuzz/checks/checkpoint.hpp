#pragma once
// The properties any text must keep through the checkpoint decoder of the
// thing index, shared by the fuzz target "checkpoint" and the replay of its
// corpus in the tests. A corrupt checkpoint is refused, never trusted.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/projection/thing_index_checkpoint.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_json.hpp"

namespace orvane::fuzz {

// nullopt when `text` keeps every property, else what broke:
// - the reading in parts (the start-up path) gives what the exact reading of
//   one tree gives: the same state, or the same error;
// - the events read alone are given only beside an index that would read,
//   and are the state's events; folded while read, they fold to the index a
//   fold of the same events gives;
// - the index check without building says yes only where the index reads;
// - an accepted state written back reads equal and writes the same values.
inline std::optional<std::string> check_checkpoint(std::string_view text) {
  using namespace projection;
  auto state = read_checkpoint_state(text);
  auto exact = read_checkpoint_state_exact(text);
  if (state.has_value() != exact.has_value()) {
    return "the reading in parts and the exact reading disagree: " +
           (state ? std::string("accepted") : state.error().message) + " / " +
           (exact ? std::string("accepted") : exact.error().message);
  }
  if (!state && state.error().message != exact.error().message) {
    return "the readings word the error differently: " + state.error().message + " / " + exact.error().message;
  }
  if (state && !(state->index == exact->index && state->events == exact->events)) {
    return "the reading in parts reads another state";
  }

  ThingIndexFold fold;
  if (auto events = read_checkpoint_events(text, &fold)) {
    if (!exact) return "events are read alone from a state the exact reading refuses: " + exact.error().message;
    if (events->empty() || *events != exact->events) return "the events read alone are not the state's events";
    fold.finish();
    if (!(fold.index() == ThingIndexFold::from_events(exact->events).index())) {
      return "the events folded while read fold to another index";
    }
  }

  if (thing_index_text_reads(text)) {
    auto value = json::parse_buffered(text);
    if (!value || !read_thing_index(std::move(*value))) return "the index check says yes to an index that does not read";
  }

  if (!state) return std::nullopt;
  auto written = write_checkpoint_state(state->index, state->events);
  if (!written) return "an accepted state does not write: " + written.error().message;
  auto again = read_checkpoint_state(*written);
  if (!again) return "written state does not read: " + again.error().message;
  if (!(again->index == state->index && again->events == state->events)) return "written state reads differently";
  // The index keeps its maps and its visible set hashed, so the text may
  // come out in another order; what it reads to may not differ.
  auto rewritten = write_checkpoint_state(again->index, again->events);
  if (!rewritten) return "a written state does not write again";
  auto reread = read_checkpoint_state_exact(*rewritten);
  if (!reread || !(reread->index == state->index && reread->events == state->events)) {
    return "written state is not stable";
  }
  return std::nullopt;
}

}  // namespace orvane::fuzz
