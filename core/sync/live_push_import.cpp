#include "core/sync/live_push_import.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <map>

#include "core/base/device_log.hpp"
#include "core/base/redaction.hpp"
#include "core/base/trace.hpp"
#include "core/relay/ws_client.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/envelope.hpp"
#include "core/sync/room_order.hpp"

namespace orvane::sync {

namespace {

constexpr std::string_view kNilInstall = "00000000-0000-0000-0000-000000000000";
constexpr std::string_view kLiveTarget = "orvane_core::sync::live_push_import";

// Whether the session joined or subscribed the collection: the relay sends
// nothing else, and what it sends anyway is not taken in.
bool in_session(const relay::RelaySessionRef& session, const std::string& things_collection_id) {
  if (things_collection_id == session.things_collection_id) return true;
  if (!session.client) return false;
  return session.client->with_inner([&](const relay::WsClientInner& in) {
    return in.subscribed_things_collection_ids.contains(things_collection_id);
  });
}
constexpr std::size_t kMaxPayload = 65536;

std::uint64_t next_after(std::uint64_t last) {
  return last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
}

using StreamKey = std::pair<std::string, std::string>;  // (collection, stream install id)

// One stream's cursor as the pushes of a run see it, one after the other:
// read once, then moved on in memory. Writes that only advance the
// validated tuple are kept back and written once, with the highest
// sequence (the store's forward-only rule makes that the same end state);
// one that unvalidates first writes the tuple held back. The fence, taken
// before the read, keeps a reset meanwhile (a resync from zero) from being
// written over.
struct StreamWalk {
  CursorFence fence;
  Result<CursorState> state;
  std::optional<std::pair<std::uint64_t, std::string>> held_tuple;
};

class CursorWalk {
 public:
  CursorWalk(StreamCursorStore* cursors, bool write) : cursors_(cursors), write_(write) {}

  StreamWalk& stream(const StreamKey& key) {
    auto it = streams_.find(key);
    if (it == streams_.end()) {
      const CursorFence fence = cursors_->fence();
      it = streams_.emplace(key, StreamWalk{fence, cursors_->get_cursor_state(key.first, key.second), std::nullopt})
               .first;
    }
    return it->second;
  }

  // The delivery of a push: Live when it continues the validated position.
  ImportDelivery delivery(const StreamKey& key, std::uint64_t seq) {
    const auto& s = stream(key);
    if (s.state && s.state->is_validated && seq == next_after(s.state->last_sequence_id)) return ImportDelivery::Live;
    return ImportDelivery::CatchUp;
  }

  // What an imported push does to its stream's cursor; answers whether the
  // collection needs a catch-up.
  bool after_import(const StreamKey& key, std::uint64_t seq, const std::string& envelope_id) {
    auto& s = stream(key);
    const std::string& tc = key.first;
    const std::string& install = key.second;
    if (!s.state) {
      log("push-in", fmt::format("cursor read failed: {}", s.state.error().message));
      return false;
    }
    CursorState& c = *s.state;
    if (!c.is_validated) {
      log("catch-up", fmt::format("stream pending reconcile room={} install={}; scheduling catch-up", tc, install));
      return true;
    }
    const std::uint64_t last = c.last_sequence_id;
    const std::uint64_t next = next_after(last);
    if (seq > next) {
      log("catch-up", fmt::format("stream gap detected room={} install={} prev={} next={}; scheduling catch-up", tc,
                                  install, last, seq));
      unvalidate(key, s);
      return true;
    }
    if (seq == next) {
      c.last_sequence_id = seq;
      c.last_validated_sequence = seq;
      c.last_validated_event_id = envelope_id;
      s.held_tuple.emplace(seq, envelope_id);
      return false;
    }
    if (seq == last && (!c.last_validated_event_id || *c.last_validated_event_id != envelope_id)) {
      log("catch-up", fmt::format("tuple mismatch room={} install={} seq={}; scheduling catch-up", tc, install, seq));
      unvalidate(key, s);
      return true;
    }
    return false;
  }

  // An already stored push that would take the next position but lies
  // before the cursor's event in the store: it is left to a catch-up, which
  // moves it into the room's order.
  void out_of_order(const StreamKey& key, std::uint64_t seq) {
    auto& s = stream(key);
    log("catch-up", fmt::format("stream order room={} install={} seq={}: stored before the cursor; scheduling catch-up",
                                key.first, key.second, seq));
    if (s.state) unvalidate(key, s);
  }

  // Writes the tuples held back.
  void finish() {
    for (auto& [key, s] : streams_) flush(key, s);
  }

 private:
  void log(std::string_view tag, std::string line) {
    if (write_) device_log::push(tag, line);
  }
  void flush(const StreamKey& key, StreamWalk& s) {
    if (!s.held_tuple) return;
    auto [seq, envelope_id] = std::move(*std::exchange(s.held_tuple, std::nullopt));
    if (!write_) return;
    if (auto r = cursors_->mark_validated_tuple(key.first, key.second, seq, envelope_id, s.fence); !r) {
      device_log::push("push-in", fmt::format("cursor update failed: {}", r.error().message));
    }
  }
  void unvalidate(const StreamKey& key, StreamWalk& s) {
    flush(key, s);
    s.state->is_validated = false;
    if (write_) (void)cursors_->mark_unvalidated(key.first, key.second, s.fence);
  }

  StreamCursorStore* cursors_;
  bool write_;
  std::map<StreamKey, StreamWalk> streams_;
};

}  // namespace

async::Task<std::vector<std::string>> LivePushImporter::on_live_push(relay::RelaySessionRef session,
                                                                     relay::RelayToClient::Push push) {
  std::vector<relay::RelayToClient::Push> one;
  one.push_back(std::move(push));
  auto run = on_live_pushes(std::move(session), std::move(one));
  co_return co_await std::move(run);
}

async::Task<std::vector<std::string>> LivePushImporter::on_live_pushes(relay::RelaySessionRef session,
                                                                       std::vector<relay::RelayToClient::Push> pushes) {
  std::vector<std::string> catch_up;
  const std::string& local = session.install_id.empty() ? pipeline_->install_id() : session.install_id;
  const auto& cursors = pipeline_->stream_cursors();

  std::vector<relay::RelayToClient::Push> kept;
  std::vector<std::optional<StreamKey>> streams;
  std::vector<IncomingEnvelope> items;
  for (auto& push : pushes) {
    if (push.payload.size() > kMaxPayload) {
      std::fputs("[ws_client] push payload too large, dropping\n", stderr);
      continue;
    }
    if (!in_session(session, push.things_collection_id)) {
      device_log::push("push-in",
                       fmt::format("dropped push of a collection not joined or subscribed room={} envelope={}",
                                   push.things_collection_id, push.envelope_id));
      trace::event(trace::Level::Debug, kLiveTarget, "push dropped: collection not in the session",
                   {{"things_collection_id", push.things_collection_id}, {"envelope_id", push.envelope_id}});
      continue;
    }
    auto envelope = SyncEnvelope::from_json(push.payload);
    device_log::push("push-in", fmt::format("event={} from={} envelope={} thing={}",
                                            envelope ? redact::outside_name(envelope->event_type) : std::string("?"),
                                            push.from, push.envelope_id, push.thing_id));
    std::optional<StreamKey> stream;
    if (push.inbox_install_id == kNilInstall) stream.emplace(push.things_collection_id, ROOM_STREAM_INSTALL_ID);
    else if (!push.inbox_install_id.empty() && push.inbox_install_id == local) {
      stream.emplace(push.things_collection_id, local);
    }
    if (!cursors) stream.reset();
    streams.push_back(std::move(stream));
    items.push_back(IncomingEnvelope{push.things_collection_id, push.from, push.envelope_id, push.thing_id,
                                     std::move(push.payload), ImportDelivery::CatchUp});
    kept.push_back(std::move(push));
  }
  if (items.empty()) co_return catch_up;

  // Each push's delivery as if the ones before it had been handled: those
  // the pipeline refuses leave their stream's cursor where it was.
  PreparedImport batch = pipeline_->prepare_batch(std::move(items));
  {
    CursorWalk ahead(cursors.get(), false);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!streams[i]) continue;
      batch.set_delivery(i, ahead.delivery(*streams[i], kept[i].sequence_id));
      if (!batch.refused(i)) (void)ahead.after_import(*streams[i], kept[i].sequence_id, kept[i].envelope_id);
    }
  }
  auto ingest = pipeline_->ingest_prepared_stored(std::move(batch));
  std::vector<ImportPipeline::StoredOutcome> results = co_await std::move(ingest);

  // The cursors are read again after the import: a catch-up may have moved
  // them meanwhile.
  CursorWalk walk(cursors.get(), true);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].result) {
      device_log::push("push-in",
                       fmt::format("import failed: {}", redact::reader_message(results[i].result.error().message)));
      continue;
    }
    if (!streams[i]) continue;
    // A push keeps the room's order only if it lies after the event at the
    // cursor. One stored before must be shown to; one stored just now went
    // to the end of the store, but a catch-up that ran meanwhile may have
    // moved the events of its page behind it and put the cursor right below
    // it, so it too is out of order when the cursor's event lies after it.
    if (streams[i]->second == ROOM_STREAM_INSTALL_ID && results[i].seq) {
      const auto& s = walk.stream(*streams[i]);
      if (s.state && s.state->is_validated && kept[i].sequence_id == next_after(s.state->last_sequence_id)) {
        auto lookup = room_order_anchor(pipeline_->event_store(), *s.state, s.state->last_sequence_id);
        auto anchor = co_await std::move(lookup);
        const bool in_order = results[i].newly_stored
                                  ? !anchor || !*anchor || keeps_room_order(*anchor, *results[i].seq)
                                  : anchor && keeps_room_order(*anchor, *results[i].seq);
        if (!in_order) {
          walk.out_of_order(*streams[i], kept[i].sequence_id);
          catch_up.push_back(streams[i]->first);
          continue;
        }
      }
    }
    if (walk.after_import(*streams[i], kept[i].sequence_id, kept[i].envelope_id)) {
      catch_up.push_back(streams[i]->first);
    }
  }
  walk.finish();
  co_return catch_up;
}

}  // namespace orvane::sync
