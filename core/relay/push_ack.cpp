/*
 * Single and batched acknowledgements take the same path: forget the awaited push, mark the outbox
 * row, let finish_ack retry and run the follow-ups, then wake the drain loop. The batch marks all
 * rows in one engine call and finishes them one by one in the order they came. The engine holds
 * all lasting state; the functions here keep none between calls.
 */
#include "core/relay/push_ack.hpp"

#include <fmt/format.h>

#include "core/base/device_log.hpp"
#include "core/base/trace.hpp"

namespace orvane::relay {

namespace {
constexpr std::string_view kTarget = "orvane_core::sync::sync_engine";

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. The
// test does not depend on the locale.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

// For example, " AB-7\n" becomes "ab-7", and text of white space alone becomes empty. Bytes
// outside ASCII are left as they are.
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

namespace {

// After the first mark of one acknowledgement: a failed mark is tried again
// under the normalised id, then the acked row's chat ack, photo upload and
// thing notice go out. Never fails.
async::Task<void> finish_ack(std::shared_ptr<RelaySyncEngine> engine, std::string envelope_id,
                             std::string relay_ts, Result<void> marked) {
  // Holds the id under which the row was really marked, because the read-back below must use that
  // same id.
  std::string marked_id = envelope_id;
  if (!marked) {
    const Error first = marked.error();
    const std::string normalized = normalize_envelope_id(envelope_id);
    // An id that is already normalised would only repeat the same call, so the first failure is
    // final.
    if (normalized == envelope_id) {
      trace::warn(kTarget, "mark_relay_acked failed", {{"envelope_id", envelope_id}, {"err", first.message}});
      co_return;
    }
    auto mark_again = engine->mark_relay_acked(normalized, relay_ts);
    // When the retry fails too, the trace shows the first error and the id as the relay wrote it;
    // the second error is dropped.
    if (Result<void> again = co_await std::move(mark_again); !again) {
      trace::warn(kTarget, "mark_relay_acked failed", {{"envelope_id", envelope_id}, {"err", first.message}});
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
  // The read can fail or find no row. Either way the follow-ups are skipped without a trace, and
  // the mark stays.
  if (row && *row) {
    engine->maybe_emit_chat_ack(**row, relay_ts);
    engine->maybe_spawn_photo_blob_upload(**row);
    engine->emit_for_export_ack((*row)->thing_id);
  }
}

}  // namespace

async::Task<std::vector<std::string>> apply_push_acks(std::shared_ptr<RelaySyncEngine> engine,
                                                      std::vector<RelayToClient::PushAck> acks) {
  // An empty run does not touch the engine, so the drain loop is not woken either.
  if (acks.empty()) co_return std::vector<std::string>{};
  std::vector<std::pair<std::string, std::string>> marks;
  marks.reserve(acks.size());
  for (const auto& a : acks) {
    device_log::push("push-out", fmt::format("pushAck envelope={}", a.envelope_id));
    // The awaited push is looked up by normalised id, while the mark below first tries the relay's
    // own spelling.
    auto forget = engine->forget_awaiting_ack(normalize_envelope_id(a.envelope_id));
    co_await std::move(forget);
    marks.emplace_back(a.envelope_id, a.relay_ts);
  }
  auto mark = engine->mark_relay_acked_batch(std::move(marks));
  std::vector<Result<void>> marked = co_await std::move(mark);
  for (std::size_t i = 0; i < acks.size(); ++i) {
    // Results are paired with acks by index. If three acks get two results, the third counts as
    // failed and goes through the retry in finish_ack.
    Result<void> first = i < marked.size() ? std::move(marked[i]) : Result<void>(fail("not marked"));
    auto finish = finish_ack(engine, acks[i].envelope_id, acks[i].relay_ts, std::move(first));
    co_await std::move(finish);
  }
  engine->wake();
  // The whole run is passed on, including acks whose mark failed. It is moved only now because the
  // loop above still reads it.
  auto filed = engine->on_own_pushes_filed(std::move(acks));
  co_return co_await std::move(filed);
}

async::Task<void> on_push_ack(std::shared_ptr<RelaySyncEngine> engine, std::string envelope_id,
                              std::string relay_ts) {
  auto forget = engine->forget_awaiting_ack(normalize_envelope_id(envelope_id));
  co_await std::move(forget);
  auto mark = engine->mark_relay_acked(envelope_id, relay_ts);
  Result<void> marked = co_await std::move(mark);
  auto finish = finish_ack(engine, std::move(envelope_id), std::move(relay_ts), std::move(marked));
  co_await std::move(finish);
  // Reached after a failed mark as well, since finish_ack returns normally in that case.
  engine->wake();
}

}  // namespace orvane::relay
