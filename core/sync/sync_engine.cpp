/*
 * Sends queued export rows from a local outbox to a relay and follows each push until it is
 * acknowledged, refused or timed out. One loop task runs passes: a pass lists pending rows, skips
 * those in flight, unsubscribed or backed off, stops at the pace limit, and settles the outcomes
 * of its pushes together at the end. A written frame is not yet done: its row stays in awaiting_
 * until an acknowledgement, an error, a disconnect or the timeout takes it out. The handlers for
 * these events change the shared sets and the pace state under small mutexes, held neither
 * together nor across an await. For an acknowledgement, forget_awaiting_ack has to come before
 * mark_relay_acked or its batch form, which end the hold it places on the row.
 */
#include "core/sync/sync_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <variant>

#include "core/async/oneshot.hpp"
#include "core/async/wait.hpp"
#include "core/base/device_log.hpp"
#include "core/base/timestamps.hpp"
#include "core/base/trace.hpp"
#include "core/json/tree.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/relay/push_ack.hpp"
#include "core/relay/relay_events.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/delivery_engine.hpp"
#include "core/sync/mailbox_debug.hpp"
#include "core/sync/room_order.hpp"

namespace orvane::sync {

namespace {

constexpr std::string_view kTarget = "orvane_core::sync::sync_engine";

// Changes the bytes A to Z only, whatever the locale; bytes of multi-byte characters pass through
// as they are.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Starts no upload and only logs the ids. The constructor falls back to it when the options carry
// no uploader, so photo_uploads_ can be called without a null check.
class TracingPhotoBlobUploads final : public PhotoBlobUploads {
 public:
  void spawn_upload_photo_blob_with_retries(std::shared_ptr<AppState>, std::string things_collection_id,
                                            std::string content_hash, std::string thing_id) override {
    trace::event(trace::Level::Debug, kTarget, "photo blob upload skipped: not part of this build",
                 {{"things_collection_id", things_collection_id},
                  {"content_hash", content_hash},
                  {"thing_id", thing_id}});
  }
};

// Awaits the session's answer to one push in a task of its own, so that the
// caller can stop waiting for it.
async::Task<void> forward_push(std::shared_ptr<relay::WsRelayTransport> slot, relay::PushWireMsg message,
                               async::OneshotSender<Result<void>> done) {
  // The transport is held by value in this coroutine's frame, so it lives until the answer comes,
  // even if the caller has stopped waiting.
  auto send = slot->send_push_wire(std::move(message));
  Result<void> result = co_await std::move(send);
  done.send(std::move(result));
}

}  // namespace

std::shared_ptr<PhotoBlobUploads> placeholder_photo_blob_uploads() {
  return std::make_shared<TracingPhotoBlobUploads>();
}

namespace {
// Wraps an outcome that is already known in a task, so that a push settled at once has the same
// shape as one whose reply is still to come.
async::Task<Result<void>> ready_outcome(Result<void> outcome) { co_return outcome; }

// Waits for the session's answer to one queued push, at most until `deadline`.
async::Task<Result<void>> await_push_reply(async::OneshotReceiver<Result<void>> rx, async::Deadline deadline) {
  auto first = async::select(rx, deadline);
  auto outcome = co_await std::move(first);
  if (auto* answer = std::get_if<0>(&outcome)) {
    // An empty answer means the sender went away without a result. This text and the time-out text
    // below both contain "websocket", which makes is_connection_error treat them as link failures,
    // so they are not counted as attempts.
    if (!*answer) co_return fail("websocket task closed before push frame sent");
    co_return std::move(**answer);
  }
  co_return fail("websocket push reply timed out");
}
}  // namespace

// Shared by both ways of sending. The connection is checked before anything is handed over, and
// "not connected" in the error is one of the phrases is_connection_error looks for.
Result<relay::PushWireMsg> WsPushTransport::push_message(const SyncEnvelope& envelope) const {
  auto payload = envelope.to_json();
  if (!payload) return fail(std::move(payload.error()));
  if (!slot_->has_push_sender()) return fail("not connected to relay");
  return relay::PushWireMsg{envelope.things_collection_id, envelope.envelope_id, envelope.thing_id,
                            std::move(*payload), {}, std::nullopt};
}

// Fallback for transports that only implement send_push: the push is sent and waited for inside
// the outer task, and the inner one just repeats the outcome. Pushes then go one at a time, but
// callers need no special case.
async::Task<async::Task<Result<void>>> RelayTransport::queue_push(const SyncEnvelope& envelope) {
  auto send = send_push(envelope);
  Result<void> outcome = co_await std::move(send);
  co_return ready_outcome(std::move(outcome));
}

// The outer task ends when the frame is queued and the inner one ends when its reply is in. A
// caller can therefore queue several pushes in order before it waits for any reply.
async::Task<async::Task<Result<void>>> WsPushTransport::queue_push(const SyncEnvelope& envelope) {
  auto message = push_message(envelope);
  if (!message) co_return ready_outcome(fail(std::move(message.error())));
  auto queued = slot_->try_queue_push_wire(*message);
  if (!queued) co_return ready_outcome(fail(std::move(queued.error())));
  if (!*queued) {
    // A full channel (a stalled session): sent and waited for at once, within
    // the time-out, so that the drain is never held by the channel.
    auto send = send_push(envelope);
    Result<void> outcome = co_await std::move(send);
    co_return ready_outcome(std::move(outcome));
  }
  // The deadline is made at hand-over, not when the reply is first awaited. The waits of pushes
  // queued together thus overlap instead of adding up when they are settled one after another.
  co_return await_push_reply(std::move(**queued), env_->deadline_after(reply_timeout_));
}

async::Task<Result<void>> WsPushTransport::send_push(const SyncEnvelope& envelope) {
  auto message = push_message(envelope);
  if (!message) co_return fail(std::move(message.error()));
  auto [tx, rx] = async::oneshot<Result<void>>();
  // The push runs in a task of its own, which needs a current runtime. A time-out below ends the
  // wait but not that task, so a push reported as timed out may still reach the relay.
  async::Runtime* rt = async::Runtime::current();
  if (!rt) co_return fail("websocket task closed");
  rt->spawn(forward_push(slot_, std::move(*message), std::move(tx)));
  auto reply = await_push_reply(std::move(rx), env_->deadline_after(reply_timeout_));
  co_return co_await std::move(reply);
}

// Classifies by wording: any text with one of these phrases, in any letter case, counts as a link
// failure. The fail() texts above rely on it, so rewording one can change both the backoff and
// whether the push counts as an attempt.
bool is_connection_error(std::string_view text) {
  const std::string lower = lower_ascii(text);
  for (std::string_view needle : {"not connected", "websocket", "connection", "closed"}) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Seconds to wait after the last attempt. Link failures are tested first and need no wait, so a
// text that names both a closed connection and a rate limit gives 0.
std::uint64_t backoff_secs(std::int64_t attempt_count, const std::optional<std::string>& last_error) {
  if (last_error) {
    if (is_connection_error(*last_error)) return 0;
    if (lower_ascii(*last_error).find("rate limit") != std::string::npos) return 1;
  }
  // Clamping to 0..8 keeps the shift valid and the wait bounded: attempt count 3 gives 8 s, 8 or
  // more gives 256 s, and a negative count is taken as 0 and gives 1 s.
  const std::int64_t n = std::min<std::int64_t>(std::max<std::int64_t>(attempt_count, 0), 8);
  return std::uint64_t{1} << n;
}

namespace {
// The number written right after `word` (spaces between) in `text`, with the
// letters that follow it; none when no digits follow.
std::optional<std::pair<std::uint64_t, std::string>> number_after(std::string_view text, std::string_view word) {
  // Goes on to later occurrences when no digits follow: in "50 per room per 1000 ms" the first
  // "per" is passed over and the second gives 1000 and "ms". The word also matches inside longer
  // words.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    std::size_t i = at + word.size();
    while (i < text.size() && text[i] == ' ') ++i;
    std::uint64_t n = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      // The cap keeps the sum from overflowing however many digits come, and leaves room for the
      // caller to multiply seconds by 1000.
      n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(text[i] - '0'), 1'000'000'000);
    }
    if (digits == 0) continue;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string unit;
    // Takes lower-case letters only, so the caller has to lower the text first.
    for (; i < text.size() && text[i] >= 'a' && text[i] <= 'z'; ++i) unit += text[i];
    return std::pair{n, std::move(unit)};
  }
  return std::nullopt;
}
}  // namespace

// Reads what it can from free text and leaves the defaults of RelayRateLimit for the rest. "At
// most 20 frames per 10 s" gives frames 20 and a window of 10000 ms; "per second" has no number
// and leaves the window alone.
RelayRateLimit read_relay_rate_limit(std::string_view message) {
  const std::string lower = lower_ascii(message);
  RelayRateLimit out;
  if (auto per = number_after(lower, "per")) {
    std::uint64_t ms = per->first;
    if (per->second == "s" || per->second.starts_with("sec")) ms *= 1000;
    // A number with another unit, or with none, is ignored rather than taken as milliseconds.
    if (per->second == "ms" || per->second == "s" || per->second.starts_with("milli") ||
        per->second.starts_with("sec")) {
      // A window of 5 ms becomes 100 ms and one of 5 minutes given in seconds becomes 60 s, so a
      // strange message can neither remove the wait nor stretch it without bound.
      out.window = std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 100, 60'000));
    }
  }
  if (auto most = number_after(lower, "at most")) {
    // At least 1, so that pushing can go on, and small enough that the cast to 32 bits loses
    // nothing.
    out.frames = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(most->first, 1, 1'000'000));
  }
  return out;
}

bool should_attempt_now(const ExportRow& row, const Timestamp& now) {
  // A row with no last attempt, or with one that does not parse, is due at once rather than stuck.
  if (!row.last_attempt_at) return true;
  auto last = parse_rfc3339(*row.last_attempt_at);
  if (!last) return true;
  std::int64_t elapsed = now.unix_seconds - last->unix_seconds;
  // Example: last attempt at 10.9 s and now 12.1 s is a difference of 2 in seconds, but the nanos
  // are smaller, so 1 whole second has passed.
  if (now.nanos < last->nanos) --elapsed;  // whole seconds, truncated
  // A clock set back counts as no time passed. Rows with a backoff of 0 are still due then, since
  // 0 >= 0.
  if (elapsed < 0) elapsed = 0;
  return static_cast<std::uint64_t>(elapsed) >= backoff_secs(row.attempt_count, row.last_error);
}

std::string now_rfc3339(Env& env) {
  auto text = env.now_rfc3339_precise();
  // When the clock cannot be formatted, callers still get a valid time. Read back as a last
  // attempt, 1970 makes the row due for another try.
  return text ? std::move(*text) : std::string("1970-01-01T00:00:00Z");
}

// The engine has to be owned by a shared_ptr, because start() and run_loop() use shared_from_this
// and weak_from_this.
std::shared_ptr<SyncEngine> SyncEngine::create(SyncEngineOptions options) {
  return std::shared_ptr<SyncEngine>(new SyncEngine(std::move(options)));
}

// The outbox and the transport are used without a null check, so they must be given. The
// environment, the uploader and the task group get defaults here; the sink, delivery engine,
// index, cursors and event store may be null and are tested where they are used. Since
// window_start_ reads env_, env_ has to stay declared before it.
SyncEngine::SyncEngine(SyncEngineOptions o)
    : outbox_(std::move(o.outbox)),
      transport_(std::move(o.transport)),
      env_(o.env ? std::move(o.env) : system_env()),
      event_sink_(std::move(o.event_sink)),
      delivery_engine_(std::move(o.delivery_engine)),
      thing_index_(std::move(o.thing_index)),
      photo_uploads_(o.photo_uploads ? std::move(o.photo_uploads) : placeholder_photo_blob_uploads()),
      stream_cursors_(std::move(o.stream_cursors)),
      event_store_(std::move(o.event_store)),
      tasks_(o.tasks ? std::move(o.tasks) : std::make_shared<SyncTasks>()),
      wake_tx_(async::broadcast<std::monostate>(16).first),
      window_start_(env_->monotonic_now()) {}

// With a null runtime the loop goes to the caller's current one, so such a call has to be made
// from within a runtime.
void SyncEngine::start(async::Runtime* runtime) {
  if (!runtime) runtime = async::Runtime::current();
  runtime->spawn(shared_from_this()->run_loop(tasks_->enter()));
}

void SyncEngine::bind_app_state(std::weak_ptr<AppState> state) {
  std::lock_guard lock(app_state_mu_);
  app_state_ = std::move(state);
}

void SyncEngine::wake() {
  ++wakes_;
  wake_tx_.send(std::monostate{});
}

void SyncEngine::shutdown() {
  // Set before the wake, so that the loop, once woken, finds the flag at the top of its next turn
  // and ends.
  stopping_ = true;
  tasks_->stop();
  wake();
}

async::Task<void> SyncEngine::run_loop(SyncTasks::Member) {
  // Holds the engine during a pass only: an engine its owners let go of
  // without shutdown() closes its wake channel, which ends the loop.
  const std::weak_ptr<SyncEngine> weak = weak_from_this();
  // Subscribed before the first pass, so a wake sent while that pass runs is not lost.
  auto rx = wake_tx_.subscribe();
  while (true) {
    auto self = weak.lock();
    if (!self || stopping_) co_return;
    auto pass = drain_once();
    co_await std::move(pass);
    // A pass the pace limit cut short goes on as soon as its window has
    // passed, not at the next full period: a backlog then drains at the
    // pace limit itself.
    auto next = env_->monotonic_now() + kPassPeriod;
    {
      std::lock_guard lock(pace_mu_);
      // The reopening time is taken out as it is read, so it shortens one wait only; a later pass
      // has to set it again.
      if (reopen_at_) next = std::min(next, *std::exchange(reopen_at_, std::nullopt));
    }
    async::Deadline timer = env_->deadline_at(next);
    auto woke = async::select(rx, timer);
    self.reset();
    auto got = co_await std::move(woke);
    if (auto* w = std::get_if<0>(&got); w && std::holds_alternative<async::Closed>(*w)) co_return;
    self = weak.lock();
    if (!self) co_return;
    if (auto* w = std::get_if<0>(&got); w && std::holds_alternative<async::Lagged>(*w)) {
      // Falling behind loses nothing: a wake carries no data and a pass follows anyway. The new
      // subscription just drops the old queue.
      rx = wake_tx_.subscribe();
    }
    // Wakes queued before this pass starts are all answered by it; those sent
    // while it runs stay queued and start the next.
    while (auto queued = rx.try_take()) {
      if (std::holds_alternative<async::Closed>(*queued)) co_return;
      if (std::holds_alternative<async::Lagged>(*queued)) {
        rx = wake_tx_.subscribe();
        break;
      }
    }
  }
}

// Makes every row in flight eligible again without recording an attempt; the next pass that may
// send them pushes them anew under the same envelope ids. acking_ and acked_since_list_ stay,
// because those rows have already reached the relay. Returns whether anything was in flight.
bool SyncEngine::clear_awaiting() {
  std::lock_guard lock(awaiting_mu_);
  const bool had = !awaiting_.empty();
  awaiting_.clear();
  in_flight_rows_.clear();
  return had;
}

async::Task<void> SyncEngine::set_things_collection_subscribed(std::string things_collection_id, bool subscribed) {
  if (subscribed) {
    std::lock_guard lock(subscribed_mu_);
    subscribed_.insert(std::move(things_collection_id));
  } else {
    // awaiting_ holds keys and times but no collection, so leaving one collection lets go of the
    // pushes of all of them.
    clear_awaiting();
    std::lock_guard lock(subscribed_mu_);
    subscribed_.erase(things_collection_id);
  }
  wake();
  co_return;
}

async::Task<void> SyncEngine::clear_subscribed_things_collections() {
  clear_awaiting();
  {
    std::lock_guard lock(subscribed_mu_);
    subscribed_.clear();
  }
  wake();
  co_return;
}

async::Task<void> SyncEngine::on_transport_disconnected() {
  {
    std::lock_guard lock(pace_mu_);
    // The hold ends with the connection it was imposed on, and so does its streak: the next
    // refusal starts again from the shortest wait.
    rate_hold_.reset();
  }
  const bool had = clear_awaiting();
  {
    std::lock_guard lock(subscribed_mu_);
    subscribed_.clear();
  }
  // With no subscription left, this pass does no more than expire old entries. The rows themselves
  // go out after a new subscription, which sends its own wake.
  if (had) wake();
  co_return;
}

async::Task<void> SyncEngine::on_relay_rate_limited(std::string message) {
  const RelayRateLimit limit = read_relay_rate_limit(message);
  {
    std::lock_guard lock(pace_mu_);
    const auto now = env_->monotonic_now();
    // The other refusals of a burst already held back change nothing.
    if (!rate_hold_ || now >= rate_hold_->hold_until) {
      // A limit before the careful pace calmed: the last wait was too short.
      const std::uint32_t streak = rate_hold_ && now < rate_hold_->calm_at ? rate_hold_->streak + 1 : 1;
      // The wait doubles with each refusal that comes before the careful pace has calmed. With a
      // window of 1000 ms, streaks 1, 2 and 3 wait 1000, 2000 and 4000 ms, up to kRateHoldMax; the
      // shift stops at 10 so that the product cannot overflow.
      const auto wait = std::min<std::chrono::milliseconds>(limit.window * (std::int64_t{1} << std::min(streak - 1, 10u)),
                                                            kRateHoldMax);
      // After the wait, pushes go at half the stated rate until calm_at: a limit of 20 gives 10
      // per window, and a limit of 1, or a message with no number, gives 1.
      RateHold hold{now + wait, now + wait + kRateCalmWindows * limit.window, limit.window,
                    limit.frames ? std::max<std::uint32_t>(1, *limit.frames / 2) : 1, streak};
      device_log::push("sync-out", fmt::format("relay rate limit: pushes held {} ms, then at most {} per {} ms",
                                               wait.count(), hold.frames, limit.window.count()));
      rate_hold_ = hold;
      // The careful pace's first window opens when the wait ends.
      window_start_ = hold.hold_until;
      window_count_ = 0;
    }
  }
  // The message names no envelope, so it is unknown which pushes were refused; all of those in
  // flight are put up for sending again.
  if (clear_awaiting()) wake();
  co_return;
}

std::optional<std::string> SyncEngine::joined_things_collection_id() {
  std::lock_guard lock(subscribed_mu_);
  if (subscribed_.empty()) return std::nullopt;
  return *subscribed_.begin();
}

async::Task<void> SyncEngine::forget_awaiting_ack(std::string normalized_envelope_id) {
  // Both changes happen under one lock, so a pass cannot find the row in neither set and push it
  // again while the acknowledgement is still being written. The id must already be in normal form.
  std::lock_guard lock(awaiting_mu_);
  awaiting_.erase(normalized_envelope_id);
  acking_.insert(std::move(normalized_envelope_id));
  co_return;
}

async::Task<void> SyncEngine::on_push_error(std::string envelope_id, std::string message) {
  {
    std::lock_guard lock(awaiting_mu_);
    awaiting_.erase(relay::normalize_envelope_id(envelope_id));
  }
  // Unlike a broken link, a refusal by the relay is recorded as an attempt and so brings the row
  // nearer to kAttemptLimit. If the record fails, this is only logged and the row remains in the
  // outbox.
  auto record = outbox_->record_attempt(envelope_id, message, now_rfc3339(*env_));
  if (Result<void> r = co_await std::move(record); !r) {
    trace::warn(kTarget, "record_attempt after relay push error failed",
                {{"envelope_id", envelope_id}, {"err", r.error().message}});
  }
  trace::warn(kTarget, "relay rejected push", {{"envelope_id", envelope_id}, {"message", message}});
  wake();
}

async::Task<Result<void>> SyncEngine::mark_relay_acked(std::string envelope_id, std::string relay_ts) {
  const std::string key = relay::normalize_envelope_id(envelope_id);
  auto mark = outbox_->mark_relay_acked(envelope_id, std::move(relay_ts));
  Result<void> marked = co_await std::move(mark);
  {
    std::lock_guard lock(awaiting_mu_);
    // An id not in normal form that found no row is tried again in normal
    // form: the row stays held until that try ends.
    if (marked || key == envelope_id) acking_.erase(key);
    // A running pass may hold a list read before this write, in which the row still looks pending.
    // The entry makes it skip the row, and is dropped just before the next pass reads its list.
    if (marked) acked_since_list_.insert(key);
  }
  co_return marked;
}

async::Task<Result<std::optional<relay::AckedExportRow>>> SyncEngine::get_by_envelope_id(std::string envelope_id) {
  {
    // The fields read back never change once a row is queued.
    std::lock_guard lock(awaiting_mu_);
    const std::string key = relay::normalize_envelope_id(envelope_id);
    // Keys are in normal form, but the copy is used only when the id matches exactly as queued;
    // any other spelling is left for the outbox to look up.
    if (auto held = in_flight_rows_.find(key);
        held != in_flight_rows_.end() && held->second.envelope_id == envelope_id) {
      // Taken out, not copied: the copy serves one acknowledgement, and a second call for the same
      // id reads the outbox.
      auto row = in_flight_rows_.extract(held);
      co_return std::optional<relay::AckedExportRow>(std::move(row.mapped().row));
    }
  }
  auto get = outbox_->get_by_envelope_id(std::move(envelope_id));
  auto row = co_await std::move(get);
  if (!row) co_return fail(std::move(row.error()));
  if (!*row) co_return std::optional<relay::AckedExportRow>();
  co_return std::optional<relay::AckedExportRow>(
      relay::AckedExportRow{(*row)->thing_id, (*row)->things_collection_id, (*row)->payload_json});
}

void SyncEngine::maybe_emit_chat_ack(const relay::AckedExportRow& row, std::string_view relay_ts) {
  auto envelope = SyncEnvelope::from_json(row.payload_json);
  // Rows of other event types and payloads that do not parse are passed over in silence, so this
  // can be called for any acknowledged row.
  if (!envelope || envelope->event_type != "ChatMessageSent" || !event_sink_) return;
  host::emit_event(*event_sink_, "chat:ack", relay::ChatAckPayload{envelope->envelope_id, std::string(relay_ts)});
}

void SyncEngine::maybe_spawn_photo_blob_upload(const relay::AckedExportRow& row) {
  auto envelope = SyncEnvelope::from_json(row.payload_json);
  if (!envelope || envelope->event_type != "PhotoBlobLinked") return;
  auto event = read_domain_event_text(envelope->payload_json);
  if (!event) return;
  const auto* linked = event->get_if<PhotoBlobLinked>();
  if (!linked) return;
  std::shared_ptr<AppState> state;
  {
    std::lock_guard lock(app_state_mu_);
    // Locked under the mutex because bind_app_state may replace the pointer at the same time. An
    // application state that is already gone means no upload is started.
    state = app_state_.lock();
  }
  if (!state) return;
  photo_uploads_->spawn_upload_photo_blob_with_retries(std::move(state), row.things_collection_id,
                                                       linked->content_hash, linked->thing_id);
}

void SyncEngine::emit_for_export_ack(std::string_view thing_id) {
  if (delivery_engine_) delivery_engine_->emit_for_export_ack(thing_id);
}

async::Task<std::vector<std::string>> SyncEngine::on_own_push_filed(std::string things_collection_id,
                                                                    std::string inbox_install_id,
                                                                    std::uint64_t sequence_id,
                                                                    std::string envelope_id) {
  std::vector<relay::RelayToClient::PushAck> one;
  // The last field stays empty because the batch walk does not read it.
  one.push_back(relay::RelayToClient::PushAck{std::move(things_collection_id), std::move(envelope_id),
                                              std::move(inbox_install_id), sequence_id, ""});
  auto filed = on_own_pushes_filed(std::move(one));
  co_return co_await std::move(filed);
}

async::Task<std::vector<Result<void>>> SyncEngine::mark_relay_acked_batch(
    std::vector<std::pair<std::string, std::string>> acks) {
  // The ids are copied first, since the acknowledgements are moved into the outbox and the results
  // still have to be matched to them.
  std::vector<std::string> ids;
  ids.reserve(acks.size());
  for (const auto& a : acks) ids.push_back(a.first);
  auto mark = outbox_->mark_relay_acked_batch(std::move(acks));
  auto found = co_await std::move(mark);
  std::vector<Result<void>> out;
  out.reserve(ids.size());
  std::lock_guard lock(awaiting_mu_);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Result<void> marked;
    // Result i belongs to acknowledgement i. A failed batch fails all of them, while an id without
    // a row fails alone.
    if (!found) marked = fail(found.error());
    else if (!(*found)[i]) marked = fail(fmt::format("db open error: no export row for envelope {}", ids[i]));
    const std::string key = relay::normalize_envelope_id(ids[i]);
    // As mark_relay_acked: an id not in normal form that found no row stays
    // held for its retry in normal form.
    if (marked || key == ids[i]) acking_.erase(key);
    if (marked) acked_since_list_.insert(key);
    out.push_back(std::move(marked));
  }
  co_return out;
}

// Moves room cursors over this device's own pushes and returns the collections that need a
// catch-up instead. With the cursor at 41, acknowledgements 42, 43 and 45 move it to 43 and then
// stop at the gap: 43 is still written, and the collection is returned once.
async::Task<std::vector<std::string>> SyncEngine::on_own_pushes_filed(std::vector<relay::RelayToClient::PushAck> acks) {
  // The relay marks its room-stream entries with the nil install id.
  constexpr std::string_view kRoomInbox = "00000000-0000-0000-0000-000000000000";
  std::vector<std::string> behind;
  if (!stream_cursors_) co_return behind;
  struct Walk {
    // Taken before the read: a reset of the collection meanwhile refuses the write.
    CursorFence fence;
    Result<CursorState> state;
    std::optional<std::pair<std::uint64_t, std::string>> to_write;
    // The store seq the next own push must lie above; read once, then the
    // last push taken.
    std::optional<Result<std::optional<std::int64_t>>> anchor;
    bool stopped = false;  // a catch-up is asked for: nothing more moves it
  };
  // One entry for each collection, so a batch costs one cursor read and at most one cursor write
  // per room, however many pushes it holds.
  std::map<std::string, Walk> walks;
  auto ask_catch_up = [&](const std::string& tc, Walk& w, std::string_view why, std::uint64_t seq) {
    w.stopped = true;
    device_log::push("catch-up", fmt::format("own push {} room={} seq={}; scheduling catch-up", why, tc, seq));
    behind.push_back(tc);
  };
  for (const auto& a : acks) {
    if (a.inbox_install_id != kRoomInbox || a.sequence_id == 0) continue;
    auto it = walks.find(a.things_collection_id);
    if (it == walks.end()) {
      const CursorFence fence = stream_cursors_->fence();
      it = walks
               .emplace(a.things_collection_id,
                        Walk{fence, stream_cursors_->get_cursor_state(a.things_collection_id, ROOM_STREAM_INSTALL_ID),
                             std::nullopt, std::nullopt, false})
               .first;
    }
    Walk& w = it->second;
    // If the cursor could not be read, the collection is left as it is: neither moved nor
    // returned.
    if (w.stopped || !w.state) continue;
    CursorState& c = *w.state;
    // Skips repeats and positions already passed. The test for the largest value keeps the + 1
    // below from wrapping to 0.
    if (c.last_sequence_id == std::numeric_limits<std::uint64_t>::max() || a.sequence_id <= c.last_sequence_id) {
      continue;
    }
    if (!c.is_validated) {
      ask_catch_up(a.things_collection_id, w, "filed while the stream is not validated", a.sequence_id);
      continue;
    }
    if (a.sequence_id != c.last_sequence_id + 1) {
      ask_catch_up(a.things_collection_id, w, "filed past a gap", a.sequence_id);
      continue;
    }
    if (event_store_) {
      if (!w.anchor) {
        // Looked up from the cursor as it stood before this batch, since a push that passes
        // replaces the anchor itself.
        auto lookup = room_order_anchor(event_store_, c, c.last_sequence_id);
        w.anchor = co_await std::move(lookup);
      }
      auto lookup = event_store_->local_seq_for_event_id(a.envelope_id);
      auto seq = co_await std::move(lookup);
      if (!*w.anchor || !seq) {
        trace::warn(kTarget, "own push order check failed", {{"envelope_id", a.envelope_id}});
        ask_catch_up(a.things_collection_id, w, "order unknown", a.sequence_id);
        continue;
      }
      // An event the local store does not have is not checked and leaves the anchor alone.
      // Otherwise the order must rise: after a push at store seq 9, one at 8 asks for a catch-up.
      if (seq->has_value()) {
        if (!keeps_room_order(**w.anchor, **seq)) {
          ask_catch_up(a.things_collection_id, w, "out of store order", a.sequence_id);
          continue;
        }
        *w.anchor = std::optional<std::int64_t>(**seq);
      }
    }
    // Moved in memory only, so that the next acknowledgement is compared with this one; the last
    // position reached is written after the loop.
    c.last_sequence_id = a.sequence_id;
    c.last_validated_sequence = a.sequence_id;
    c.last_validated_event_id = a.envelope_id;
    w.to_write.emplace(a.sequence_id, a.envelope_id);
  }
  for (const auto& [tc, w] : walks) {
    if (!w.to_write) continue;
    // Forward only: a catch-up that went further meanwhile keeps its position.
    if (auto r = stream_cursors_->mark_validated_tuple(tc, ROOM_STREAM_INSTALL_ID, w.to_write->first,
                                                       w.to_write->second, w.fence);
        !r) {
      trace::warn(kTarget, "own push cursor update failed",
                  {{"envelope_id", w.to_write->second}, {"err", r.error().message}});
    }
  }
  co_return behind;
}

async::Task<Result<std::uint32_t>> SyncEngine::retry_pending_for_things_collection(
    std::optional<std::string> things_collection_id) {
  // Passed as a copy here, because the same filter is needed for the requeue below, where it is
  // moved.
  auto reset = outbox_->reset_pending_attempts(things_collection_id);
  auto n = co_await std::move(reset);
  if (!n) co_return fail(std::move(n.error()));
  // Rows the drain loop gave up on are this device's work the relay never
  // had: a retry sends them too.
  auto requeue = outbox_->requeue_failed(std::move(things_collection_id));
  auto failed = co_await std::move(requeue);
  if (!failed) co_return fail(std::move(failed.error()));
  clear_awaiting();
  wake();
  co_return *n + *failed;
}

void SyncEngine::emit_export_failed(std::string_view envelope_id, std::string_view message) {
  if (!event_sink_) return;
  json::Tree payload = json::Tree::object();
  payload["envelopeId"] = std::string(envelope_id);
  payload["message"] = std::string(message);
  event_sink_->emit_json("sync:export-failed", payload);
}

// The two sets are read under separate locks, one after the other, so they may show slightly
// different moments.
SyncEngineDebugSnapshot SyncEngine::debug_snapshot() {
  SyncEngineDebugSnapshot out;
  {
    std::lock_guard lock(subscribed_mu_);
    out.subscribed_things_collection_ids.assign(subscribed_.begin(), subscribed_.end());
  }
  if (!out.subscribed_things_collection_ids.empty()) {
    out.joined_things_collection_id = out.subscribed_things_collection_ids.front();
  }
  std::lock_guard lock(awaiting_mu_);
  for (const auto& [key, at] : awaiting_) out.awaiting_push_ack_keys.push_back(key);
  return out;
}

async::Task<void> SyncEngine::expire_awaiting_push_acks() {
  const auto now = env_->monotonic_now();
  // Collected first and handled afterwards, because recording suspends the task and must not
  // happen under the lock or while the map is being walked.
  std::vector<std::string> expired;
  {
    std::lock_guard lock(awaiting_mu_);
    for (const auto& [key, at] : awaiting_) {
      if (now - at >= kAckTimeout) expired.push_back(key);
    }
  }
  if (expired.empty()) co_return;
  const std::string at = now_rfc3339(*env_);
  for (const auto& key : expired) {
    {
      std::lock_guard lock(awaiting_mu_);
      awaiting_.erase(key);
      in_flight_rows_.erase(key);
    }
    // This text has none of the phrases of a link failure, so a row carrying it as its last error
    // backs off exponentially: at attempt count 3 it waits 8 s.
    auto record = outbox_->record_attempt(key, "pushAck timeout", at);
    if (Result<void> r = co_await std::move(record); !r) {
      trace::warn(kTarget, "record_attempt after pushAck timeout failed",
                  {{"envelope_id", key}, {"err", r.error().message}});
    }
  }
}

async::Task<void> SyncEngine::log_outbox_pace_deferred(std::uint32_t sent, const std::vector<ExportRow>& rows) {
  const auto now = env_->monotonic_now();
  if (pace_log_at_ && now - *pace_log_at_ < kPaceLogInterval) co_return;
  // Set before the reads below, so the interval runs from here even if they fail.
  pace_log_at_ = now;
  auto list = outbox_->list_pending(kListLimit);
  auto listed = co_await std::move(list);
  // When the fresh read fails, the breakdown covers the rows the pass had already listed.
  const std::vector<ExportRow>& pending_rows = listed ? *listed : rows;
  const auto counts = export_pending_event_type_counts(pending_rows);
  auto stats = outbox_->queue_stats();
  auto got = co_await std::move(stats);
  // The fallback counts listed rows and so may be lower than the real backlog, as a list ends at
  // its limit.
  const std::int64_t pending = got ? got->pending : static_cast<std::int64_t>(pending_rows.size());
  device_log::push("outbox-pace", fmt::format("deferring push-out (sent {} this round, {} pending): {}", sent,
                                              pending, format_export_pending_breakdown(counts)));
}

async::Task<void> SyncEngine::drain_once() {
  auto expire = expire_awaiting_push_acks();
  co_await std::move(expire);
  std::set<std::string> subscribed;
  {
    std::lock_guard lock(subscribed_mu_);
    // Copied so that the whole pass works with one set while it suspends; a change made meanwhile
    // takes effect in the next pass.
    subscribed = subscribed_;
  }
  if (subscribed.empty()) co_return;
  {
    std::lock_guard lock(pace_mu_);
    if (rate_hold_ && env_->monotonic_now() < rate_hold_->hold_until) {
      // Tells run_loop to come back when the hold ends instead of after a full period.
      reopen_at_ = rate_hold_->hold_until;
      co_return;
    }
  }
  std::uint32_t sent = 0;
  std::shared_ptr<const ThingIndex> index;  // taken once, when a row needs it
  // The oldest rows first: enough for a full pass past the pushes in flight;
  // only a pass those rows cannot fill reads the rest (up to kListLimit), so
  // a long backlog is not read whole for every ten pushes.
  std::int64_t limit = 0;
  {
    std::lock_guard lock(awaiting_mu_);
    // Cleared before the list is read, not after: rows marked by now are no longer pending in the
    // store, whereas one marked after the read has to stay in the set to be skipped.
    acked_since_list_.clear();
    // Makes room for rows that will be passed over: with 4 awaiting and 1 acking, kPushesPerPass +
    // 5 + kListSlack rows are read.
    limit = static_cast<std::int64_t>(kPushesPerPass + awaiting_.size() + acking_.size()) + kListSlack;
  }
  std::unordered_set<std::string> considered;
  // The pass's pushes, queued in outbox order and settled together at its end.
  std::vector<QueuedPush> queued;
  bool stop = false;
  for (int round = 0; round < 2 && !stop; ++round) {
    if (round == 1) limit = kListLimit;
    auto list = outbox_->list_pending(limit);
    auto rows = co_await std::move(list);
    if (!rows) {
      trace::warn(kTarget, "list_pending failed", {{"err", rows.error().message}});
      break;
    }
    // Fewer rows than asked for means the list was complete, so a second round could find nothing
    // new.
    const bool more = static_cast<std::int64_t>(rows->size()) >= limit;
    for (const ExportRow& row : *rows) {
      if (sent >= kPushesPerPass) {
        stop = true;
        break;
      }
      // The second round lists again from the oldest row, so those already looked at in the first
      // are skipped here.
      if (!considered.insert(row.envelope_id).second) continue;
      const std::string key = relay::normalize_envelope_id(row.envelope_id);
      // A row in flight is passed over before its payload is read: it was
      // read when it was pushed, and its attempts do not change meanwhile.
      {
        std::lock_guard lock(awaiting_mu_);
        // The three sets follow each other through a push: sent, acknowledgement being written,
        // acknowledged since the list was read.
        if (awaiting_.contains(key) || acking_.contains(key) || acked_since_list_.contains(key)) continue;
      }
      auto envelope = SyncEnvelope::from_json(row.payload_json);
      if (!envelope) {
        const std::string text = "invalid envelope: " + envelope.error().message;
        auto mark = outbox_->mark_failed(row.envelope_id, text, now_rfc3339(*env_));
        (void)co_await std::move(mark);
        emit_export_failed(row.envelope_id, text);
        continue;
      }
      if (!subscribed.contains(envelope->things_collection_id)) {
        if (!thing_index_) continue;
        if (!index) index = thing_index_->get();
        auto root = resolve_things_collection_root_from_index(*index, envelope->thing_id);
        if (!root || !subscribed.contains(*root)) continue;
        // Changes the envelope to be sent, not the row: the push goes out under the root found in
        // the index, while the outbox keeps the collection id it was queued with.
        envelope->things_collection_id = std::move(*root);
      }
      // Tested after the subscription filter, so a row whose collection is not subscribed is not
      // given up here. The 50 in the text is written by hand and does not follow kAttemptLimit.
      if (row.attempt_count >= kAttemptLimit) {
        const std::string text = "max send attempts (50)";
        auto mark = outbox_->mark_failed(row.envelope_id, text, now_rfc3339(*env_));
        if (Result<void> r = co_await std::move(mark); r) {
          emit_export_failed(row.envelope_id, text);
        } else {
          trace::warn(kTarget, "mark_failed", {{"envelope_id", row.envelope_id}, {"err", r.error().message}});
        }
        continue;
      }
      // A row still backing off is passed over without ending the pass, so it does not block the
      // rows behind it.
      if (!should_attempt_now(row, env_->now())) continue;
      bool deferred = false;
      {
        std::unique_lock lock(pace_mu_);
        const auto now = env_->monotonic_now();
        async::Clock::duration window = kPaceWindow;
        // This limit counts pushes per window and hides the outer one, which counts rows to list.
        std::uint32_t limit = kPaceLimit;
        if (rate_hold_ && now < rate_hold_->calm_at) {
          window = rate_hold_->window;
          // The relay's figure can lower the pace but not raise it above kPaceLimit.
          limit = std::min(limit, rate_hold_->frames);
        } else if (rate_hold_) {
          // Once calm, the hold is forgotten, so a later refusal starts a new streak at 1.
          rate_hold_.reset();
        }
        if (now - window_start_ > window) {
          window_start_ = now;
          window_count_ = 0;
        }
        if (window_count_ >= limit) {
          deferred = true;
          // The window reopens only when more than its length has passed, so the wake is set one
          // nanosecond later; at exactly the full length the row would be deferred again.
          reopen_at_ = window_start_ + window + std::chrono::nanoseconds(1);
        } else {
          // Counted before the hand-over, so a push that then fails has still used its place in
          // the window. This is what bounds retries over a dead link, which have no backoff.
          ++window_count_;
        }
      }
      if (deferred) {
        trace::event(trace::Level::Debug, kTarget, "relay push pace limit; deferring remaining outbox");
        // Only the drain task paces and logs, one pass at a time: the pace
        // state needs no lock held across the log's outbox reads.
        auto log = log_outbox_pace_deferred(sent, *rows);
        co_await std::move(log);
        stop = true;
        break;
      }
      // Awaited from before the hand-over: an acknowledgement that comes
      // before the pass has seen the push's outcome finds it.
      {
        std::lock_guard lock(awaiting_mu_);
        awaiting_[key] = env_->monotonic_now();
        // Rows whose acknowledgement never came are let go in bulk.
        if (in_flight_rows_.size() >= kInFlightRowsMax) in_flight_rows_.clear();
        // Lets get_by_envelope_id answer the acknowledgement without a store read. Losing the
        // entry costs just that read, since the outbox still has the row.
        in_flight_rows_[key] = InFlightRow{
            row.envelope_id, relay::AckedExportRow{row.thing_id, row.things_collection_id, row.payload_json}};
      }
      // Awaiting the hand-over before going on keeps the pushes in outbox order. The inner task is
      // awaited after this envelope is gone, so a transport must not let it refer to the envelope;
      // the tasks returned above take what they need by value.
      auto queue = transport_->queue_push(*envelope);
      auto outcome = co_await std::move(queue);
      queued.push_back(QueuedPush{row.envelope_id, key, envelope->event_type, envelope->thing_id,
                                  envelope->things_collection_id, std::move(outcome)});
      ++sent;
    }
    if (!more || sent >= kPushesPerPass) break;
  }
  // Reached by all the ways out of the loop, so pushes queued before a pace stop or a failed list
  // are settled too.
  auto settle = settle_pushes(std::move(queued));
  const std::uint32_t written = co_await std::move(settle);
  // A pass that wrote something starts the next at once, so a backlog drains pass after pass until
  // one writes nothing.
  if (written > 0) wake();
}

async::Task<std::uint32_t> SyncEngine::settle_pushes(std::vector<QueuedPush> queued) {
  std::uint32_t written = 0;
  bool connection_error = false;
  for (QueuedPush& push : queued) {
    Result<void> pushed = co_await std::move(push.outcome);
    if (pushed) {
      trace::event(trace::Level::Debug, kTarget, "push frame written", {{"envelope_id", push.envelope_id}});
      device_log::push("push-out", fmt::format("sent event={} envelope={} thing={} room={}", push.event_type,
                                               push.envelope_id, push.thing_id, push.things_collection_id));
      // Counts frames written, not acknowledged: the row stays in awaiting_, and the timeout
      // covers an acknowledgement that does not come.
      ++written;
      continue;
    }
    {
      std::lock_guard lock(awaiting_mu_);
      // Taken out before the failure is recorded; otherwise the key would keep the row from being
      // sent again until the timeout.
      awaiting_.erase(push.key);
      in_flight_rows_.erase(push.key);
    }
    const std::string e = pushed.error().message;
    // A frame the link could not carry says nothing about the row: it does
    // not count towards the attempt limit, or a cut the session has not
    // noticed yet would fail rows within seconds (the pace limit still
    // bounds how often they are tried).
    const bool link_down = is_connection_error(e);
    auto record = link_down ? outbox_->record_unsent(push.envelope_id, e, now_rfc3339(*env_))
                            : outbox_->record_attempt(push.envelope_id, e, now_rfc3339(*env_));
    if (Result<void> r = co_await std::move(record); !r) {
      trace::warn(kTarget, "record_attempt failed", {{"envelope_id", push.envelope_id}, {"rec", r.error().message}});
    }
    connection_error = connection_error || link_down;
  }
  // One wake after the loop instead of one for each failure. Link failures have no backoff, so the
  // next pass may try these rows straight away.
  if (connection_error) wake();
  co_return written;
}

}  // namespace orvane::sync
