#include "core/relay/relay_services.hpp"

#include <fmt/format.h>

#include "core/base/device_log.hpp"
#include "core/base/trace.hpp"

namespace orvane::relay {

// Gives one result per acknowledgement at the same index, which callers need to match them up. A
// failure is stored and the loop goes on: if the first of two fails, the answer is {error,
// second's result}.
async::Task<std::vector<Result<void>>> RelaySyncEngine::mark_relay_acked_batch(
    std::vector<std::pair<std::string, std::string>> acks) {
  std::vector<Result<void>> out;
  out.reserve(acks.size());
  for (auto& [envelope_id, relay_ts] : acks) {
    // The strings can be moved out because `acks` is this coroutine's own copy. Each call is
    // awaited before the next starts, which keeps the order.
    auto one = mark_relay_acked(std::move(envelope_id), std::move(relay_ts));
    out.push_back(co_await std::move(one));
  }
  co_return out;
}

// The lists are joined as they come: a collection named for two acknowledgements appears twice in
// the answer.
async::Task<std::vector<std::string>> RelaySyncEngine::on_own_pushes_filed(std::vector<RelayToClient::PushAck> acks) {
  std::vector<std::string> behind;
  for (auto& a : acks) {
    auto one = on_own_push_filed(std::move(a.things_collection_id), std::move(a.inbox_install_id), a.sequence_id,
                                 std::move(a.envelope_id));
    for (auto& id : co_await std::move(one)) behind.push_back(std::move(id));
  }
  co_return behind;
}

// Later pushes are imported even when an earlier one reported a gap. Collections are appended in
// push order and repeats are kept.
async::Task<std::vector<std::string>> LivePushImport::on_live_pushes(RelaySessionRef session,
                                                                      std::vector<RelayToClient::Push> pushes) {
  std::vector<std::string> marked;
  for (auto& push : pushes) {
    // `session` is passed on without a move since the next push needs it again; the push itself is
    // used up.
    auto one = on_live_push(session, std::move(push));
    for (auto& id : co_await std::move(one)) marked.push_back(std::move(id));
  }
  co_return marked;
}

namespace {

constexpr std::string_view kTarget = "orvane_core::ws_client";

// No outbox yet: nothing is awaited, no row is ever found.
class NoSyncEngine final : public RelaySyncEngine {
 public:
  async::Task<void> set_things_collection_subscribed(std::string, bool) override { co_return; }
  async::Task<void> clear_subscribed_things_collections() override { co_return; }
  async::Task<void> on_push_error(std::string, std::string) override { co_return; }
  async::Task<void> on_relay_rate_limited(std::string) override { co_return; }
  async::Task<void> on_transport_disconnected() override { co_return; }
  void wake() override {}
  async::Task<void> forget_awaiting_ack(std::string) override { co_return; }
  // The inherited batch call ends up here for each entry, so three acknowledgements give three
  // failures. The id is repeated in the text as the interface promises.
  async::Task<Result<void>> mark_relay_acked(std::string envelope_id, std::string) override {
    co_return fail(fmt::format("no export row for envelope {}", envelope_id));
  }
  // Succeeds with an empty optional: "no such row" is an answer here, not an error.
  async::Task<Result<std::optional<AckedExportRow>>> get_by_envelope_id(std::string) override {
    co_return std::optional<AckedExportRow>();
  }
  void maybe_emit_chat_ack(const AckedExportRow&, std::string_view) override {}
  void maybe_spawn_photo_blob_upload(const AckedExportRow&) override {}
  void emit_for_export_ack(std::string_view) override {}
};

class DroppingPushImport final : public LivePushImport {
 public:
  async::Task<std::vector<std::string>> on_live_push(RelaySessionRef, RelayToClient::Push push) override {
    device_log::push("push-in", fmt::format("dropped envelope={} room={}: no import pipeline in this build",
                                            push.envelope_id, push.things_collection_id));
    // An empty list tells the session that no collection needs a catch-up, so a dropped push does
    // not set one off.
    co_return std::vector<std::string>{};
  }
};

class DroppingDeviceInbox final : public DeviceInboxImport {
 public:
  async::Task<std::vector<std::string>> on_device_inbox_push(RelaySessionRef,
                                                             RelayToClient::DeviceInboxPush entry) override {
    trace::event(trace::Level::Debug, kTarget, "device inbox push dropped: no device inbox import in this build",
                 {{"install_id", entry.install_id}, {"event_id", entry.event_id}});
    co_return std::vector<std::string>{};
  }
};

class TracingCatchUp final : public CatchUpSpawner {
 public:
  // Returns without touching the shared catch-up state, so no id is left marked as queued or
  // running.
  void spawn_device_inbox_catch_up(RelaySessionRef session, CatchUpShared) override {
    trace::event(trace::Level::Debug, kTarget, "device inbox catch-up skipped: not part of this build",
                 {{"install_id", session.install_id}});
  }
  void spawn_things_collection_catch_up(std::string things_collection_id, RelaySessionRef, CatchUpShared) override {
    trace::event(trace::Level::Debug, kTarget, "collection catch-up skipped: not part of this build",
                 {{"things_collection_id", things_collection_id}});
  }
};

class TracingPhotoBlobs final : public PhotoBlobHydration {
 public:
  void spawn_hydrate_collection_photo_blobs(std::string things_collection_id) override {
    trace::event(trace::Level::Debug, kTarget, "photo blob hydration skipped: not part of this build",
                 {{"things_collection_id", things_collection_id}});
  }
};

}  // namespace

// Slots already set are kept as they are, so real engines and placeholders can be mixed, and a
// second pass over the result changes nothing.
RelayServices with_placeholders(RelayServices services) {
  if (!services.sync_engine) services.sync_engine = std::make_shared<NoSyncEngine>();
  if (!services.live_push_import) services.live_push_import = std::make_shared<DroppingPushImport>();
  if (!services.device_inbox_import) services.device_inbox_import = std::make_shared<DroppingDeviceInbox>();
  if (!services.catch_up) services.catch_up = std::make_shared<TracingCatchUp>();
  if (!services.photo_blobs) services.photo_blobs = std::make_shared<TracingPhotoBlobs>();
  return services;
}

}  // namespace orvane::relay
