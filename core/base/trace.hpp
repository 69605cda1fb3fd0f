#pragma once
// Structured trace events. A trace has a level, a target (the module that
// emits it), a message and named fields. Events go to the installed sink;
// with none installed they are dropped.
//
// trace_init() installs the process-wide text sink once, filtered by the
// ORVANE_LOG environment variable: comma-separated `target=level`
// directives (levels trace, debug, info, warn, error, off); a directive also
// covers the targets below it in the module path ("orvane_core" covers
// "orvane_core::trace"), the longest matching directive decides, and targets
// no directive names are not written. Unset or unreadable, the filter is
// "orvane_app_lib=warn,orvane_core=warn".
//
// A field declared secret or bytes (trace::secret, trace::bytes) reaches no
// sink as it stands: event() hands sinks its mask (core/base/redaction.hpp).
//
// Thread-safe: any thread may emit; the sink is swapped atomically. The
// installed sink is never destroyed, so threads still running at exit can
// keep emitting.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/redaction.hpp"

namespace orvane::trace {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Field {
  std::string_view name;
  std::string_view value;
  redact::Exposure exposure = redact::Exposure::Plain;
};

// A field whose value is a secret, or bulk bytes: sinks see only its mask.
inline Field secret(std::string_view name, std::string_view value) {
  return Field{name, value, redact::Exposure::Secret};
}
inline Field bytes(std::string_view name, std::string_view value) {
  return Field{name, value, redact::Exposure::Bytes};
}

// Receives every trace event that passes the filter, every field plain
// (secret and bytes fields already masked).
class Sink {
 public:
  virtual ~Sink() = default;
  // Whether events of `level` for `target` are wanted; callers use it to skip
  // building costly fields.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void event(Level level, std::string_view target, std::string_view message,
                     std::span<const Field> fields) = 0;
};

// Installs `sink` (not owned; it must outlive every emitter) or none.
void set_sink(Sink* sink);
// Installs `sink` only when none is installed; false otherwise.
bool set_sink_if_none(Sink* sink);

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}

// The name of the variable that holds the filter, and its fallback.
inline constexpr std::string_view kFilterVariable = "ORVANE_LOG";
// The shell's warnings and the core's: a stored event that cannot be read
// is a warning nobody should have to switch on.
inline constexpr std::string_view kDefaultFilter = "orvane_app_lib=warn,orvane_core=warn";

// A parsed filter.
class Filter {
 public:
  // None when `text` is not a list of `target=level` directives.
  static std::optional<Filter> parse(std::string_view text);
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    int level;  // -1: off
  };
  std::vector<Directive> directives_;
  int max_level_ = -1;
};

// Writes each enabled event as one line to `out`: time, level, target,
// message and fields.
class TextSink : public Sink {
 public:
  TextSink(Filter filter, std::FILE* out) : filter_(std::move(filter)), out_(out) {}
  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  void event(Level level, std::string_view target, std::string_view message,
             std::span<const Field> fields) override;

 private:
  Filter filter_;
  std::FILE* out_;
  std::mutex mu_;
};

// Installs the text sink on `out` (standard output by default) on its first
// call; later calls (and a sink installed already) leave things as they are.
void trace_init(std::FILE* out = stdout);

// --- the core's events; all have the target "orvane_core::trace" ---

inline constexpr std::string_view kTarget = "orvane_core::trace";

inline bool debug_enabled() { return enabled(Level::Debug, kTarget); }

// Debug rendering of a list of texts: ["a", "b"].
std::string debug_list(std::span<const std::string> items);

void export_catchup(std::uint64_t processed);
void export_enqueued(std::string_view envelope_id, std::string_view event_type, std::string_view things_collection_id,
                     std::string_view thing_id);
void export_inserted(std::string_view envelope_id, std::string_view thing_id, std::string_view things_collection_id);
void thing_projection(std::uint64_t event_count, std::uint64_t visible, std::uint64_t records);
void people_projection(std::uint64_t event_count, std::uint64_t persons, std::uint64_t installs);
void set_thing_order_noop(std::string_view parent_id, std::string_view reason, std::span<const std::string> current_ids,
                          std::span<const std::string> thing_ids);
void set_thing_order_request(std::string_view parent_id, std::span<const std::string> thing_ids,
                             std::optional<std::string_view> moved_thing_id);
void set_thing_order_appended(std::string_view parent_id, std::string_view moved_thing_id, std::uint64_t from_pos,
                              std::uint64_t to_pos, std::string_view rank, std::string_view timestamp);
void set_thing_order_rejected(std::string_view parent_id, std::string_view reason, std::string_view detail);
// Warn level: a stored or received event that could not be read.
void unrecognized_domain_event(std::string_view event_type, std::string_view error);

// `query` and `command` take the record's debug rendering as a callable, run
// only when the event is enabled. The rendering of a command must already
// hide its secrets (tokens, codes, capability ids).
void query_rendered(std::string_view rendering);
void command_rendered(std::string_view rendering);
template <class Render>
void query(Render&& render) {
  if (debug_enabled()) query_rendered(render());
}
template <class Render>
void command(Render&& render) {
  if (debug_enabled()) command_rendered(render());
}

}  // namespace orvane::trace
