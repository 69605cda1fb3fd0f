#pragma once
// The invariants any input must keep on the event text entry, shared by the
// fixed-seed mutation test and the libFuzzer target.

#include <optional>
#include <string>
#include <string_view>

#include "core/events/domain.hpp"
#include "core/json/reader.hpp"

namespace orvane::testing {

// nullopt when `text` keeps every invariant, else what broke:
// - an accepted event writes, reads back equal and writes the same bytes;
// - the text entry and the buffered entry agree on every event, and on
//   every error that carries no position (the buffered entry also takes
//   integer tags, so it may accept where the text entry refuses the tag);
// - a leading space changes nothing but the columns of line 1: text as the
//   writer puts it is read by a direct path, and with the space the general
//   path reads it, so this compares the two;
// - an accepted text is JSON.
inline std::optional<std::string> check_event_text(std::string_view text) {
  auto ev = read_domain_event_text(text);
  std::string spaced_text(1, ' ');
  spaced_text.append(text);
  auto spaced = read_domain_event_text(spaced_text);
  if (ev.has_value() != spaced.has_value()) {
    return std::string("a leading space changes the answer: ") + (ev ? "accepted" : ev.error().message) + " / " +
           (spaced ? "accepted" : spaced.error().message);
  }
  if (ev && !(*ev == *spaced)) return "a leading space changes the event";
  if (!ev && ev.error().message.find(" at line ") == std::string::npos &&
      ev.error().message != spaced.error().message) {
    return "a leading space changes the error: " + ev.error().message + " / " + spaced.error().message;
  }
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
  if (!parsed) {
    if (ev) return "accepted text is not JSON: " + parsed.error().message;
    return std::nullopt;
  }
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
