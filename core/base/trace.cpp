/*
 * Carries trace events from callers to one process-wide sink held in an atomic pointer. event()
 * asks that sink whether it wants the level and target, masks fields that are not plain, then
 * hands them over; the named helpers go through it too. For the text sink the answer comes from a
 * Filter that trace_init() parses from the environment or the default. Until a sink is set events
 * vanish, so trace_init() or set_sink() has to run before the first event that matters. Fields are
 * views: the texts behind them must live until the sink returns.
 */
#include "core/base/trace.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>

#include "core/base/timestamps.hpp"

namespace orvane::trace {
namespace {
std::atomic<Sink*> g_sink{nullptr};

// Levels become their enum positions, Error 0 to Trace 4, so a larger number lets more through;
// off is -1, below every level. Case is folded for ASCII letters only, independent of the locale:
// "WARN" gives 1.
std::optional<int> parse_level(std::string_view s) {
  std::string lower;
  for (char c : s) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "off") return -1;
  if (lower == "error") return static_cast<int>(Level::Error);
  if (lower == "warn") return static_cast<int>(Level::Warn);
  if (lower == "info") return static_cast<int>(Level::Info);
  if (lower == "debug") return static_cast<int>(Level::Debug);
  if (lower == "trace") return static_cast<int>(Level::Trace);
  return std::nullopt;
}

// Checks characters only, not the shape of the path. A space inside a target fails, since trim()
// removes just the outer ones.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A prefix counts only at a "::" boundary: "orvane_core" covers "orvane_core::trace" but not
// "orvane_core2", whose remainder "2" does not start with "::".
bool covers(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// Names are padded to five characters so the targets line up in the output.
const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}

// Texts with spaces, quotes or nothing in them are quoted so a line stays
// readable field by field.
void append_value(std::string& out, std::string_view v) {
  // An empty value counts as not plain and comes out as "", so a field never ends at its "=" sign.
  bool plain = !v.empty();
  for (char c : v) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the < 0x20
    // test and be taken for control characters.
    if (c == ' ' || c == '"' || c == '\\' || c == '=' || static_cast<unsigned char>(c) < 0x20) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out.append(v);
    return;
  }
  out.push_back('"');
  for (char c : v) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out.append(fmt::format("\\u{:04x}", static_cast<unsigned>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void debug_event(std::string_view message, std::initializer_list<Field> fields) {
  event(Level::Debug, kTarget, message, fields);
}
}  // namespace

// The release store pairs with the acquire loads in enabled() and event(), so a thread that sees
// the pointer also sees the finished sink behind it.
void set_sink(Sink* sink) { g_sink.store(sink, std::memory_order_release); }

bool set_sink_if_none(Sink* sink) {
  Sink* expected = nullptr;
  return g_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

bool enabled(Level level, std::string_view target) {
  Sink* s = g_sink.load(std::memory_order_acquire);
  return s != nullptr && s->enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  // Loaded once, so the check and the delivery use the same sink even if another thread swaps it
  // in between.
  Sink* s = g_sink.load(std::memory_order_acquire);
  if (s == nullptr || !s->enabled(level, target)) return;
  const std::span<const Field> given(fields.begin(), fields.size());
  bool hidden = false;
  for (const Field& f : given) hidden = hidden || f.exposure != redact::Exposure::Plain;
  // With plain fields only, the caller's list goes through without a copy or an allocation.
  if (!hidden) {
    s->event(level, target, message, given);
    return;
  }
  std::vector<std::string> masks;
  // The reserve is needed for correctness: shown holds views into these strings, and a
  // reallocation while masks grows could leave the earlier views dangling.
  masks.reserve(given.size());
  std::vector<Field> shown;
  shown.reserve(given.size());
  for (const Field& f : given) {
    if (f.exposure == redact::Exposure::Plain) {
      shown.push_back(f);
    } else {
      masks.push_back(redact::shown(f.exposure, f.value));
      shown.push_back(Field{f.name, masks.back()});
    }
  }
  s->event(level, target, message, shown);
}

// One bad directive rejects the whole text. A trailing comma does too, as "a=warn," leaves an
// empty last part with no "=". Only the first "=" splits, so "a=b=warn" fails on the level
// "b=warn".
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  text = trim(text);
  if (text.empty()) return std::nullopt;
  while (true) {
    auto comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    auto eq = part.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view target = trim(part.substr(0, eq));
    auto level = parse_level(trim(part.substr(eq + 1)));
    if (!valid_target(target) || !level) return std::nullopt;
    f.directives_.push_back(Directive{std::string(target), *level});
    // The highest level of any directive, kept so enabled() can turn down most detailed events
    // without comparing targets.
    f.max_level_ = std::max(f.max_level_, *level);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return f;
}

// With "orvane_core=warn,orvane_core::trace=debug", a Debug event (3) for "orvane_core::trace"
// matches both directives; the longer one wins and 3 <= 3 lets it through. For "orvane_core::x"
// only warn applies, and 3 <= 1 fails. A longer "off" directive silences part of a wider one, as
// no level is <= -1.
bool Filter::enabled(Level level, std::string_view target) const {
  int l = static_cast<int>(level);
  if (l > max_level_) return false;
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // The strict > keeps the first of two directives for the same target.
    if (covers(d.target, target) && (best == nullptr || d.target.size() > best->target.size())) best = &d;
  }
  return best != nullptr && l <= best->level;
}

void TextSink::event(Level level, std::string_view target, std::string_view message,
                     std::span<const Field> fields) {
  const Timestamp now = utc_timestamp(std::chrono::system_clock::now());
  std::string line;
  // The clock's years are always in range.
  append_date_time(line, now.unix_seconds, now.nanos, Fraction::micros);
  fmt::format_to(std::back_inserter(line), "Z {} {}: {}", level_name(level), target, message);
  for (const auto& f : fields) {
    line.push_back(' ');
    line.append(f.name);
    line.push_back('=');
    append_value(line, f.value);
  }
  line.push_back('\n');
  // The line is complete before the lock is taken, so the mutex covers only the write and the
  // flush, and lines from several threads do not mix.
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void trace_init(std::FILE* out) {
  static std::once_flag once;
  std::call_once(once, [out] {
    // The std::string supplies the terminating null that getenv needs and a string_view does not
    // promise.
    const char* env = std::getenv(std::string(kFilterVariable).c_str());
    std::optional<Filter> filter;
    if (env != nullptr) filter = Filter::parse(env);
    // Reached when the variable is unset, empty or malformed. kDefaultFilter must itself stay
    // parseable, because the result is dereferenced below without another check.
    if (!filter) filter = Filter::parse(kDefaultFilter);
    // Never destroyed: worker threads may still trace during exit.
    auto* sink = new TextSink(std::move(*filter), out);
    // When another sink is already in place this one was never published, so no thread can be
    // using it and it can be deleted.
    if (!set_sink_if_none(sink)) delete sink;
  });
}

// Escapes quotes and backslashes only. As a field value the result is escaped again by
// append_value(), so ["a"] is written as "[\"a\"]", while an empty list stays [].
std::string debug_list(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(", ");
    out.push_back('"');
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back(']');
  return out;
}

void export_catchup(std::uint64_t processed) {
  // event() would filter this as well; checking first saves formatting the number when debug is
  // off. The other helpers that begin this way do it for the same reason.
  if (!debug_enabled()) return;
  auto n = fmt::to_string(processed);
  debug_event("export catch-up complete", {{"projection", "export"}, {"processed", n}});
}

void export_enqueued(std::string_view envelope_id, std::string_view event_type, std::string_view things_collection_id,
                     std::string_view thing_id) {
  if (!debug_enabled()) return;
  debug_event("export enqueued", {{"projection", "export"},
                                  {"envelope_id", envelope_id},
                                  {"event_type", event_type},
                                  {"things_collection_id", things_collection_id},
                                  {"thing_id", thing_id}});
}

void export_inserted(std::string_view envelope_id, std::string_view thing_id, std::string_view things_collection_id) {
  if (!debug_enabled()) return;
  debug_event("sync_export inserted", {{"projection", "export"},
                                       {"envelope_id", envelope_id},
                                       {"thing_id", thing_id},
                                       {"things_collection_id", things_collection_id}});
}

// Shares the message "projection" with people_projection(); the projection field, "thing" or
// "people", tells the two apart.
void thing_projection(std::uint64_t event_count, std::uint64_t visible, std::uint64_t records) {
  if (!debug_enabled()) return;
  auto a = fmt::to_string(event_count), b = fmt::to_string(visible), c = fmt::to_string(records);
  debug_event("projection", {{"projection", "thing"}, {"event_count", a}, {"visible", b}, {"records", c}});
}

void people_projection(std::uint64_t event_count, std::uint64_t persons, std::uint64_t installs) {
  if (!debug_enabled()) return;
  auto a = fmt::to_string(event_count), b = fmt::to_string(persons), c = fmt::to_string(installs);
  debug_event("projection", {{"projection", "people"}, {"event_count", a}, {"persons", b}, {"installs", c}});
}

void set_thing_order_noop(std::string_view parent_id, std::string_view reason, std::span<const std::string> current_ids,
                          std::span<const std::string> thing_ids) {
  if (!debug_enabled()) return;
  // Counts the current siblings, not the requested thing_ids, so the two lists may differ in
  // length.
  auto count = fmt::to_string(current_ids.size());
  auto current = debug_list(current_ids), things = debug_list(thing_ids);
  debug_event("SetThingOrder noop", {{"command", "SetThingOrder"},
                                     {"parent_id", parent_id},
                                     {"reason", reason},
                                     {"sibling_count", count},
                                     {"current_ids", current},
                                     {"thing_ids", things}});
}

void set_thing_order_request(std::string_view parent_id, std::span<const std::string> thing_ids,
                             std::optional<std::string_view> moved_thing_id) {
  if (!debug_enabled()) return;
  auto count = fmt::to_string(thing_ids.size());
  auto things = debug_list(thing_ids);
  // A missing id leaves the field out instead of writing it as "". An initializer list cannot grow
  // conditionally, hence the two calls.
  if (moved_thing_id) {
    debug_event("SetThingOrder request", {{"command", "SetThingOrder"},
                                          {"parent_id", parent_id},
                                          {"thing_count", count},
                                          {"moved_thing_id", *moved_thing_id},
                                          {"thing_ids", things}});
  } else {
    debug_event("SetThingOrder request",
                {{"command", "SetThingOrder"}, {"parent_id", parent_id}, {"thing_count", count}, {"thing_ids", things}});
  }
}

void set_thing_order_appended(std::string_view parent_id, std::string_view moved_thing_id, std::uint64_t from_pos,
                              std::uint64_t to_pos, std::string_view rank, std::string_view timestamp) {
  if (!debug_enabled()) return;
  auto from = fmt::to_string(from_pos), to = fmt::to_string(to_pos);
  debug_event("SetThingOrder appended ThingRankSet", {{"command", "SetThingOrder"},
                                                      {"parent_id", parent_id},
                                                      {"moved_thing_id", moved_thing_id},
                                                      {"from_pos", from},
                                                      {"to_pos", to},
                                                      {"rank", rank},
                                                      {"timestamp", timestamp}});
}

void set_thing_order_rejected(std::string_view parent_id, std::string_view reason, std::string_view detail) {
  if (!debug_enabled()) return;
  debug_event("SetThingOrder rejected",
              {{"command", "SetThingOrder"}, {"parent_id", parent_id}, {"reason", reason}, {"detail", detail}});
}

// Passes the default filter, where orvane_core=warn covers kTarget; the Debug helpers do not.
void unrecognized_domain_event(std::string_view event_type, std::string_view error) {
  event(Level::Warn, kTarget, "unrecognized domain event; skipping", {{"event_type", event_type}, {"error", error}});
}

// Has no guard of its own: the query() template checks before it renders, and event() filters
// again.
void query_rendered(std::string_view rendering) { debug_event("query", {{"query", rendering}}); }

void command_rendered(std::string_view rendering) { debug_event("command", {{"command", rendering}}); }

}  // namespace orvane::trace
