#pragma once
// Structured trace events. A trace has a level, a target (the module that
// emits it), a message and named fields. Events go to the installed sink;
// with none installed they are dropped.
//
// Thread-safe: any thread may emit; the sink is swapped atomically.

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvane::trace {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Field {
  std::string_view name;
  std::string_view value;
};

// Receives every trace event that passes the filter.
class Sink {
 public:
  virtual ~Sink() = default;
  // Whether events of `level` for `target` are wanted; callers use it to skip
  // building costly fields.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void event(Level level, std::string_view target, std::string_view message,
                     std::initializer_list<Field> fields) = 0;
};

// Installs `sink` (not owned; it must outlive every emitter) or none.
void set_sink(Sink* sink);

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}

}  // namespace orvane::trace
