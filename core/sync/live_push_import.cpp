#include "core/sync/live_push_import.hpp"

#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "core/base/device_log.hpp"
#include "core/sync/envelope.hpp"

namespace orvane::sync {

namespace {

constexpr std::string_view kNilInstall = "00000000-0000-0000-0000-000000000000";
constexpr std::size_t kMaxPayload = 65536;

std::uint64_t next_after(std::uint64_t last) {
  return last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
}

}  // namespace

async::Task<std::vector<std::string>> LivePushImporter::on_live_push(relay::RelaySessionRef session,
                                                                     relay::RelayToClient::Push push) {
  std::vector<std::string> catch_up;
  if (push.payload.size() > kMaxPayload) {
    std::fputs("[ws_client] push payload too large, dropping\n", stderr);
    co_return catch_up;
  }
  auto envelope = SyncEnvelope::from_json(push.payload);
  device_log::push("push-in", fmt::format("event={} from={} envelope={} thing={}",
                                          envelope ? envelope->event_type : std::string("?"), push.from,
                                          push.envelope_id, push.thing_id));
  const std::string& local = session.install_id.empty() ? pipeline_->install_id() : session.install_id;
  std::optional<std::string> stream;
  if (push.inbox_install_id == kNilInstall) stream = std::string(ROOM_STREAM_INSTALL_ID);
  else if (!push.inbox_install_id.empty() && push.inbox_install_id == local) stream = local;

  const auto& cursors = pipeline_->stream_cursors();
  ImportDelivery delivery = ImportDelivery::CatchUp;
  if (stream && cursors) {
    auto state = cursors->get_cursor_state(push.things_collection_id, *stream);
    if (state && state->is_validated && push.sequence_id == next_after(state->last_sequence_id)) {
      delivery = ImportDelivery::Live;
    }
  }
  auto ingest = pipeline_->ingest_push(push.things_collection_id, push.from, push.envelope_id, push.thing_id,
                                       push.payload, delivery);
  if (Result<void> r = co_await std::move(ingest); !r) {
    device_log::push("push-in", fmt::format("import failed: {}", r.error().message));
    co_return catch_up;
  }
  if (!stream || !cursors) co_return catch_up;
  const std::string& tc = push.things_collection_id;
  auto state = cursors->get_cursor_state(tc, *stream);
  if (!state) {
    device_log::push("push-in", fmt::format("cursor read failed: {}", state.error().message));
    co_return catch_up;
  }
  if (!state->is_validated) {
    device_log::push("catch-up",
                     fmt::format("stream pending reconcile room={} install={}; scheduling catch-up", tc, *stream));
    catch_up.push_back(tc);
    co_return catch_up;
  }
  const std::uint64_t last = state->last_sequence_id;
  const std::uint64_t next = next_after(last);
  const std::uint64_t seq = push.sequence_id;
  if (seq > next) {
    device_log::push("catch-up", fmt::format("stream gap detected room={} install={} prev={} next={}; scheduling "
                                             "catch-up",
                                             tc, *stream, last, seq));
    (void)cursors->mark_unvalidated(tc, *stream);
    catch_up.push_back(tc);
  } else if (seq == next) {
    if (auto r = cursors->mark_validated_tuple(tc, *stream, seq, push.envelope_id); !r) {
      device_log::push("push-in", fmt::format("cursor update failed: {}", r.error().message));
    }
  } else if (seq == last) {
    if (!state->last_validated_event_id || *state->last_validated_event_id != push.envelope_id) {
      device_log::push("catch-up",
                       fmt::format("tuple mismatch room={} install={} seq={}; scheduling catch-up", tc, *stream, seq));
      (void)cursors->mark_unvalidated(tc, *stream);
      catch_up.push_back(tc);
    }
  }
  co_return catch_up;
}

}  // namespace orvane::sync
