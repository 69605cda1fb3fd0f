#pragma once
// The properties any text must keep through the domain event text entry,
// shared by the fuzz target "domain_event", the fixed-seed mutation test and
// the replay of the corpus in the tests.

#include <optional>
#include <string>
#include <string_view>

#include "core/events/domain.hpp"
#include "core/json/reader.hpp"
#include "core/json/tree.hpp"

namespace orvane::fuzz {

namespace event_detail {

inline bool has_digit_run(std::string_view s, std::size_t n) {
  std::size_t run = 0;
  for (const char c : s) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run >= n) return true;
  }
  return false;
}

}  // namespace event_detail

// nullopt when `text` keeps every property, else what broke:
// - an accepted event writes, reads back equal and writes the same bytes; its
//   tree form is the tree of its written text;
// - the text entry and the buffered entry agree on every event, and on
//   every error that carries no position (the buffered entry also takes
//   integer tags, so it may accept where the text entry refuses the tag);
// - a leading space changes nothing but the columns of line 1: text as the
//   writer puts it is read by a direct path, and with the space the general
//   path reads it, so this compares the two;
// - the tolerant parse gives the event the strict entry gives, or nothing;
// - inside a stored record {"seq":..,"event":..}, the direct path of written
//   records either declines or gives what the general path gives, under a
//   tight nesting budget too; the written record of an accepted event (with
//   a sequence number as the store gives them) is taken by the direct path
//   unless it holds a number of 20 digits;
// - an accepted text is JSON.
inline std::optional<std::string> check_domain_event(std::string_view text) {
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
  auto tolerant = parse_domain_event_json(text);
  if (tolerant.has_value() != ev.has_value()) return "the tolerant parse and the strict entry disagree";
  if (ev && !(*tolerant == *ev)) return "the tolerant parse reads another event";
  if (ev) {
    const std::string written = event_json(*ev);
    auto again = read_domain_event_text(written);
    if (!again) return "written form does not read: " + again.error().message + " / " + written;
    if (!(*again == *ev)) return "written form reads differently: " + written;
    if (event_json(*again) != written) return "written form is not stable: " + written;
    auto tree = event_to_tree(*ev);
    if (!tree) return "tree form failed";
    auto written_value = json::parse_buffered(written);
    if (!written_value || json::to_tree(*written_value) != *tree) return "tree form differs from the written text";
    (void)diagnostic_text(*ev);

    std::string record;
    if (!write_stored_event_json({41, *ev}, record)) return "stored record failed";
    auto direct = read_written_stored_event(record, 128);
    // The direct path reads numbers of up to 19 digits; longer ones it
    // leaves to the general path.
    if (!direct && !event_detail::has_digit_run(record, 20)) {
      return "the direct path declines a written record: " + record;
    }
    if (direct && (direct->seq != 41 || !(direct->event == *ev))) {
      return "the direct path reads a written record differently";
    }
  }

  const std::string stored = "{\"seq\":7,\"event\":" + std::string(text) + "}";
  for (const int budget : {5, 128}) {
    auto direct = read_written_stored_event(stored, budget);
    if (!direct) continue;
    auto value = json::parse_buffered(stored, budget);
    if (!value) return "the direct path takes a record the JSON reader refuses: " + value.error().message;
    auto general = read_stored_domain_event(*value);
    if (!general) return "the direct path takes a record the general path refuses: " + general.error().message;
    if (!(*general == *direct)) return "the direct and the general path read a record differently";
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

}  // namespace orvane::fuzz
