#include "core/trace.hpp"

#include <atomic>

namespace orvane::trace {
namespace {
std::atomic<Sink*> g_sink{nullptr};
}

void set_sink(Sink* sink) { g_sink.store(sink, std::memory_order_release); }

bool enabled(Level level, std::string_view target) {
  Sink* s = g_sink.load(std::memory_order_acquire);
  return s != nullptr && s->enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  Sink* s = g_sink.load(std::memory_order_acquire);
  if (s != nullptr && s->enabled(level, target)) s->event(level, target, message, fields);
}

}  // namespace orvane::trace
