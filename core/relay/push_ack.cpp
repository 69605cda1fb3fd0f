#include "core/relay/push_ack.hpp"

#include <fmt/format.h>

#include "core/base/device_log.hpp"
#include "core/base/trace.hpp"

namespace orvane::relay {

namespace {
constexpr std::string_view kTarget = "orvane_core::sync::sync_engine";

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

std::string normalize_envelope_id(std::string_view envelope_id) {
  while (!envelope_id.empty() && is_space(envelope_id.front())) envelope_id.remove_prefix(1);
  while (!envelope_id.empty() && is_space(envelope_id.back())) envelope_id.remove_suffix(1);
  std::string out(envelope_id);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

async::Task<void> apply_push_ack(std::shared_ptr<RelaySyncEngine> engine, std::string envelope_id,
                                 std::string relay_ts) {
  device_log::push("push-out", fmt::format("pushAck envelope={}", envelope_id));
  auto ack = on_push_ack(std::move(engine), std::move(envelope_id), std::move(relay_ts));
  co_await std::move(ack);
}

async::Task<void> on_push_ack(std::shared_ptr<RelaySyncEngine> engine, std::string envelope_id,
                              std::string relay_ts) {
  const std::string normalized = normalize_envelope_id(envelope_id);
  auto forget = engine->forget_awaiting_ack(normalized);
  co_await std::move(forget);
  std::string marked_id = envelope_id;
  auto mark = engine->mark_relay_acked(envelope_id, relay_ts);
  Result<void> marked = co_await std::move(mark);
  if (!marked) {
    const Error first = marked.error();
    if (normalized == envelope_id) {
      trace::warn(kTarget, "mark_relay_acked failed", {{"envelope_id", envelope_id}, {"err", first.message}});
      engine->wake();
      co_return;
    }
    auto mark_again = engine->mark_relay_acked(normalized, relay_ts);
    Result<void> again = co_await std::move(mark_again);
    if (!again) {
      trace::warn(kTarget, "mark_relay_acked failed", {{"envelope_id", envelope_id}, {"err", first.message}});
      engine->wake();
      co_return;
    }
    trace::event(trace::Level::Debug, kTarget, "mark_relay_acked succeeded after id normalize",
                 {{"envelope_id", envelope_id}, {"key", normalized}});
    marked_id = normalized;
  }
  trace::event(trace::Level::Debug, kTarget, "export relay_acked",
               {{"envelope_id", envelope_id}, {"relay_ts", relay_ts}});
  auto read_back = engine->get_by_envelope_id(marked_id);
  Result<std::optional<AckedExportRow>> row = co_await std::move(read_back);
  if (row && *row) {
    engine->maybe_emit_chat_ack(**row, relay_ts);
    engine->maybe_spawn_photo_blob_upload(**row);
    engine->emit_for_export_ack((*row)->thing_id);
  }
  engine->wake();
}

}  // namespace orvane::relay
