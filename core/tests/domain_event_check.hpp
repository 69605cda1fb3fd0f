#pragma once
// The invariants any input must keep on the event text entry, shared by the
// fixed-seed mutation test and the libFuzzer target.

#include <optional>
#include <string>
#include <string_view>

#include "core/domain.hpp"
#include "core/json/reader.hpp"

namespace orvane::testing {

// nullopt when `text` keeps every invariant, else what broke:
// - an accepted event writes, reads back equal and writes the same bytes;
// - the text entry and the buffered entry agree on every event, and on
//   every error that carries no position (the buffered entry also takes
//   integer tags, so it may accept where the text entry refuses the tag).
inline std::optional<std::string> check_event_text(std::string_view text) {
  auto ev = read_domain_event_text(text);
  if (ev) {
    const std::string written = event_json(*ev);
    auto again = read_domain_event_text(written);
    if (!again) return "written form does not read: " + again.error().message + " / " + written;
    if (!(*again == *ev)) return "written form reads differently: " + written;
    if (event_json(*again) != written) return "written form is not stable: " + written;
    if (!event_to_tree(*ev)) return "tree form failed";
    (void)diagnostic_text(*ev);
  }
  auto parsed = json::parse_buffered(text);
  if (!parsed) return std::nullopt;
  auto buffered = read_domain_event_buffered(*parsed);
  if (ev) {
    if (!buffered) return "buffered entry refuses: " + buffered.error().message;
    if (!(*buffered == *ev)) return "buffered entry reads differently";
  } else if (ev.error().message.find(" at line ") == std::string::npos) {
    if (buffered) return "buffered entry accepts what text refuses: " + ev.error().message;
    if (buffered.error().message != ev.error().message) {
      return "entries disagree: " + ev.error().message + " / " + buffered.error().message;
    }
  }
  return std::nullopt;
}

}  // namespace orvane::testing
