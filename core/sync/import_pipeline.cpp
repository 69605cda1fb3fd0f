/*
 * Takes envelopes sent by other installs, judges them, stores the accepted events and runs what
 * follows from them. A batch passes two stages: prepare_batch parses and checks the rows against
 * the thing index and the stock ledger, then ingest_prepared_stored imports the accepted events,
 * records the rows in the inbox and calls apply_effects for the accepted ones in turn. Refused
 * rows stay in the inbox as rejected, and replay_rejected_now_allowed sends them through the same
 * two stages later. Receipts for chat messages are written at once for live rows, while those of a
 * catch-up wait for ack_undelivered_remote_chats_after_catch_up.
 */
#include "core/sync/import_pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/base/device_log.hpp"
#include "core/base/redaction.hpp"
#include "core/base/trace.hpp"
#include "core/events/domain_catalog.hpp"
#include "core/projection/replication_allow_list.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/relay/relay_events.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/envelope.hpp"
#include "core/sync/sync_engine.hpp"

namespace orvane::sync {

namespace {

constexpr std::string_view kTarget = "orvane_core::sync::import_pipeline";

// The default when the options carry no photo blob sync: it only traces the ids, so apply_effects
// can call photo_blobs_ without a null check.
class TracingPhotoBlobSync final : public PhotoBlobSync {
 public:
  void spawn_sync_photo_blob_for_thing(std::shared_ptr<AppState>, std::string things_collection_id,
                                       std::string content_hash, std::string thing_id) override {
    trace::event(trace::Level::Debug, kTarget, "photo blob sync skipped: not part of this build",
                 {{"things_collection_id", things_collection_id},
                  {"content_hash", content_hash},
                  {"thing_id", thing_id}});
  }
};

// The key the people commands hold while they check and append.
constexpr std::string_view kPeopleLock = "people";

// The default planner answers an empty plan, which apply_grouping_claim takes as nothing to append
// and nobody to wake.
class TracingGroupingClaimPlanner final : public GroupingClaimPlanner {
 public:
  Result<std::vector<DomainEvent>> plan_people_updates_for_grouping_claim(const DomainEvent& claim, std::string_view,
                                                                          const PeopleTreeView*) override {
    trace::event(trace::Level::Debug, kTarget, "grouping claim people updates skipped: not part of this build",
                 {{"event_id", std::string(id(claim))}});
    return std::vector<DomainEvent>{};
  }
};

// The ids of the other things an event names beside its own (a new parent,
// a relation's target, a process's context, a collection), from the kind's
// fields: those whose key is "parent_id", "things_collection_id" or ends in
// "thing_id".
std::vector<std::string_view> other_thing_references(const DomainEvent& event) {
  // The views point into the strings of `event`, so the result must not outlive it.
  std::vector<std::string_view> out;
  const KindDescriptor& kind = kind_descriptor(event.kind());
  const void* base = event_struct(event);
  for (std::size_t i = 0; i < kind.fields.size(); ++i) {
    // The event's own thing is left out because forged_reason checks it separately, with the extra
    // case of a thing that is only now being created.
    if (static_cast<int>(i) == kind.thing_field) continue;
    const FieldDescriptor& f = kind.fields[i];
    if (f.key != "parent_id" && f.key != "things_collection_id" && !f.key.ends_with("thing_id")) continue;
    // The struct is reached through a void pointer, so the descriptor's type has to choose the
    // type the field is read as. An empty id names nothing and is dropped, such as the parent_id
    // of a new collection.
    if (f.type == FieldType::Text) {
      const auto& v = field_ref<std::string>(base, f);
      if (!v.empty()) out.push_back(v);
    } else if (f.type == FieldType::OptText) {
      const auto& v = field_ref<std::optional<std::string>>(base, f);
      if (v && !v->empty()) out.push_back(*v);
    }
  }
  return out;
}

// Keeps the first error of independent steps.
struct FirstError {
  std::optional<Error> error;
  // Each failure is traced under its step name, but only the first is kept, so later steps still
  // run and the caller sees the earliest cause.
  void note(std::string_view step, Result<void> r) {
    if (r) return;
    trace::warn(kTarget, "import effect failed", {{"step", std::string(step)}, {"err", r.error().message}});
    if (!error) error = std::move(r.error());
  }
  // Moves the error out, so it is called once, on an object that is given up.
  Result<void> result() && {
    if (error) return fail(std::move(*error));
    return {};
  }
};

}  // namespace

std::shared_ptr<PhotoBlobSync> placeholder_photo_blob_sync() { return std::make_shared<TracingPhotoBlobSync>(); }
std::shared_ptr<GroupingClaimPlanner> placeholder_grouping_claim_planner() {
  return std::make_shared<TracingGroupingClaimPlanner>();
}

// A refusal is told from a failure of the device by its message prefix alone. The first four must
// match the texts built in prepare_batch and forged_reason: "forged event: envelope e1 carries
// event e2" is a refusal, while a store error passed through unchanged is not. Rewording a message
// there without changing this list would turn its refusals into ordinary failures.
bool is_import_refusal(const Error& error) {
  constexpr std::string_view kRefusals[] = {"invalid envelope json: ", "event type not allowed: ",
                                            "invalid domain event json: ", "forged event: ", "stock out of range: "};
  for (std::string_view prefix : kRefusals) {
    if (error.message.starts_with(prefix)) return true;
  }
  return false;
}

json::Tree to_json_tree(const ReplayRejectedStats& s) {
  return json::Tree{{"scanned", s.scanned},
                    {"imported", s.imported},
                    {"skippedDisallowed", s.skipped_disallowed},
                    {"failed", s.failed}};
}

// The default chat log is built from the member event_store_, and chat_history_ from chat_log_.
// Members are initialised in the order the class declares them, not in the order of this list, so
// that declaration order has to be kept.
ImportPipeline::ImportPipeline(ImportPipelineOptions o)
    : install_id_(std::move(o.install_id)),
      inbox_(std::move(o.inbox)),
      event_store_(std::move(o.event_store)),
      notifier_(std::move(o.domain_import_notifier)),
      event_sink_(std::move(o.event_sink)),
      sync_engine_(std::move(o.sync_engine)),
      export_projection_(std::move(o.export_projection)),
      stream_cursors_(std::move(o.stream_cursors)),
      thing_index_(std::move(o.thing_index)),
      stock_lines_(std::move(o.stock_lines)),
      env_(o.env ? std::move(o.env) : system_env()),
      photo_blobs_(o.photo_blobs ? std::move(o.photo_blobs) : placeholder_photo_blob_sync()),
      grouping_claims_(o.grouping_claims ? std::move(o.grouping_claims) : placeholder_grouping_claim_planner()),
      chat_log_(o.chat_log ? std::move(o.chat_log) : std::make_shared<ChatLog>(event_store_)),
      chat_history_(chat_log_) {}

// Held weakly, so the pipeline does not keep the app state alive.
void ImportPipeline::bind_app_state(std::weak_ptr<AppState> state) {
  std::lock_guard lock(app_state_mu_);
  app_state_ = std::move(state);
}

// prepare_batch calls the function while it holds this mutex, so a replacement waits for a running
// call to return. With an empty function stock adjustments are not range checked.
void ImportPipeline::set_stock_lines(std::function<std::shared_ptr<const views::StockLedger>()> stock_lines) {
  std::lock_guard lock(stock_lines_mu_);
  stock_lines_ = std::move(stock_lines);
}

// Null when nothing was bound or the state is gone; callers then skip the effects that need it.
// The shared pointer they get keeps the state alive across their awaits.
std::shared_ptr<AppState> ImportPipeline::app_state() {
  std::lock_guard lock(app_state_mu_);
  return app_state_.lock();
}

// The notifier owns the bulk state. Without one, begin and end do nothing and this stays false, so
// only a row's delivery kind decides whether apply_effects writes its receipt at once.
bool ImportPipeline::catch_up_bulk_active() const { return notifier_ && notifier_->is_bulk(); }
void ImportPipeline::begin_catch_up_batch() {
  if (notifier_) notifier_->begin_bulk();
}
void ImportPipeline::end_catch_up_batch() {
  if (notifier_) notifier_->end_bulk();
}

// Finds envelopes the inbox has marked imported but whose event the store lacks, and deletes their
// inbox rows. With a, b and c marked and only a and c held, b is deleted and the answer is 1. A
// failed delete ends the run with its error; rows deleted before it stay deleted.
async::Task<Result<std::uint32_t>> ImportPipeline::repair_imported_missing_from_store(
    std::string things_collection_id) {
  // One visit to each store: a row-by-row lookup queued every one behind
  // the store's other work, and a run of a large collection spent most of
  // its time here.
  auto list = inbox_->imported_among_recent(things_collection_id, 10000);
  auto imported = co_await std::move(list);
  if (!imported) co_return fail(std::move(imported.error()));
  auto lookup = event_store_->held_among(*imported);
  auto held = co_await std::move(lookup);
  if (!held) co_return fail(held.error().message());
  std::uint32_t forgot = 0;
  for (const auto& envelope_id : *imported) {
    // The inbox's envelope ids are looked up as event ids: an envelope is filed under the id of
    // the event it carries.
    if (held->contains(envelope_id)) continue;
    auto remove = inbox_->delete_envelope(envelope_id);
    if (Result<void> r = co_await std::move(remove); !r) co_return fail(std::move(r.error()));
    ++forgot;
  }
  if (forgot > 0) {
    device_log::push("catch-up", fmt::format("repaired missing imported events room={} forgotEnvelopes={}",
                                             things_collection_id, forgot));
  }
  co_return forgot;
}

// Answers false without cursors or when no state comes back, so a doubtful stream holds receipts
// back and does not fail the import. Both receipt writers ask this first.
async::Task<bool> ImportPipeline::room_stream_validated(std::string things_collection_id) {
  if (!stream_cursors_) co_return false;
  auto state = stream_cursors_->get_cursor_state(things_collection_id, ROOM_STREAM_INSTALL_ID);
  co_return state && state->is_validated;
}

// Asks for the current chat state at each call; the acknowledging loop relies on that to notice
// receipts written after its own first read.
async::Task<Result<bool>> ImportPipeline::has_delivery_for_install(std::string thing_id, std::string message_id,
                                                                   std::string install_id) {
  auto read = chat_log_->current();
  auto chat = co_await std::move(read);
  if (!chat) co_return fail(std::move(chat.error()));
  co_return (*chat)->has_receipt(thing_id, message_id, install_id);
}

// Neither looks for an earlier receipt nor wakes the sync engine: callers do both. The receipt
// goes in through append and not import_batch, since it is this install's own event and has to be
// exported.
async::Task<Result<void>> ImportPipeline::write_receipt(std::string thing_id, std::string message_id) {
  DomainEvent receipt = MessageDelivered{env_->new_uuid(), std::move(message_id), std::move(thing_id), install_id_,
                                         now_rfc3339(*env_)};
  auto append = event_store_->append(std::move(receipt));
  auto r = co_await std::move(append);
  if (!r) co_return fail(r.error().message());
  co_return Result<void>{};
}

// Writes at most one receipt for a message this install has not acknowledged, so calling it again
// for a duplicate adds nothing. An event of another kind, an unvalidated stream and an existing
// receipt all count as success.
async::Task<Result<void>> ImportPipeline::maybe_append_message_delivered(std::string things_collection_id,
                                                                         DomainEvent event) {
  // `chat` points into `event`, which is taken by value so that the pointer stays good across the
  // awaits below.
  const auto* chat = event.get_if<ChatMessageSent>();
  if (!chat) co_return Result<void>{};
  auto validated = room_stream_validated(things_collection_id);
  // Without a validated room stream the message simply stays unacknowledged; the pass after a
  // catch-up finds it again by its lacking receipt.
  if (!co_await std::move(validated)) co_return Result<void>{};
  auto has = has_delivery_for_install(chat->thing_id, chat->message_id, install_id_);
  auto found = co_await std::move(has);
  if (!found) co_return fail(std::move(found.error()));
  if (*found) co_return Result<void>{};
  auto write = write_receipt(chat->thing_id, chat->message_id);
  if (Result<void> r = co_await std::move(write); !r) co_return r;
  if (sync_engine_) sync_engine_->wake();
  co_return Result<void>{};
}

// Works in two passes: it collects the owed messages from one chat state, then writes the receipts
// one by one. If a write fails, the receipts before it stay stored and a later call skips them.
// The answer counts only receipts written here.
async::Task<Result<std::uint32_t>> ImportPipeline::ack_undelivered_remote_chats_after_catch_up(
    std::string things_collection_id) {
  auto validated = room_stream_validated(things_collection_id);
  if (!co_await std::move(validated)) co_return 0u;
  auto read = chat_log_->current();
  auto chat = co_await std::move(read);
  if (!chat) co_return fail(std::move(chat.error()));
  // Others' messages of the collection still lacking our receipt, in log order.
  std::vector<std::shared_ptr<const ChatMessageRecord>> owed;
  (*chat)->for_each_thing([&](const std::string& id, const ThingChat& t) {
    // The cheap test comes first, so a thing without messages costs no walk up to its collection
    // root.
    if (t.messages.empty()) return;
    auto root = (*chat)->collection_root(id);
    if (!root || *root != things_collection_id) return;
    for (const auto& m : t.messages) {
      // This install's own messages get no receipt from itself.
      if (m->message.from == install_id_) continue;
      if (!t.receipts.contains(std::make_pair(m->message.message_id, install_id_))) owed.push_back(m);
    }
  });
  // The walk goes thing by thing, not by time: messages at seq 5 and 9 in one thing and 7 in
  // another are collected as 5, 9, 7 and acknowledged as 5, 7, 9.
  std::ranges::sort(owed, {}, &ChatMessageRecord::seq);
  std::uint32_t count = 0;
  for (const auto& m : owed) {
    // A receipt stored since (a live import, an earlier duplicate) is not written twice.
    auto has = has_delivery_for_install(m->message.thing_id, m->message.message_id, install_id_);
    auto found = co_await std::move(has);
    if (!found) co_return fail(std::move(found.error()));
    if (*found) continue;
    auto write = write_receipt(m->message.thing_id, m->message.message_id);
    if (Result<void> r = co_await std::move(write); !r) co_return fail(std::move(r.error()));
    ++count;
  }
  // One wake serves the whole run, after the last receipt is stored.
  if (count > 0 && sync_engine_) sync_engine_->wake();
  co_return count;
}

// Answers why the row must be refused, or nothing. Who sent it is checked first, as that needs no
// index; then where its things belong. A thing with no known root is let through, because its
// creation may not have arrived yet. `created` carries the roots of things made by earlier rows of
// the batch, and a passing creation adds its own.
std::optional<std::string> ImportPipeline::forged_reason(const DomainEvent& event,
                                                         const std::string& things_collection_id,
                                                         const std::string& from_install_id,
                                                         const std::string& envelope_from, const ThingIndex* index,
                                                         std::unordered_map<std::string, std::string>& created) {
  if (envelope_from != from_install_id) {
    return fmt::format("forged event: envelope from {} is not the sending install {}", envelope_from,
                       from_install_id);
  }
  // An event whose kind names no author passes this check.
  if (auto author = event_authoring_install_id(event); author && *author != from_install_id) {
    return fmt::format("forged event: {} names author {}, not the sending install {}", event_type(event), *author,
                       from_install_id);
  }
  // Without an index only the sender checks above apply.
  if (!index) return std::nullopt;
  // The index wins over the batch's own creations. No answer means unknown, which the comparisons
  // below do not treat as a mismatch.
  auto root_of = [&](std::string_view id) -> std::optional<std::string> {
    if (auto root = known_things_collection_root(*index, id)) return root;
    if (auto it = created.find(std::string(id)); it != created.end()) return it->second;
    return std::nullopt;
  };
  const std::string_view tid = thing_id(event);
  std::optional<std::string> root = tid.empty() ? std::nullopt : root_of(tid);
  const auto* new_thing = event.get_if<ThingCreated>();
  // For a new thing n under parent p with root c1, the root is c1, so a row claiming collection c2
  // is refused. A new thing with no parent is its own root, so collection c9 may only be created
  // in stream c9. If the parent is unknown too, the root stays open.
  if (!root && new_thing) {
    // A new thing: its parent's collection, or itself for a new collection.
    root = new_thing->parent_id.empty() ? std::optional<std::string>(new_thing->id) : root_of(new_thing->parent_id);
  }
  if (root && *root != things_collection_id) {
    return fmt::format("forged event: thing {} belongs to Things collection {}, not {}", tid, *root,
                       things_collection_id);
  }
  // Whatever else it names must be of the same collection, or unknown here:
  // a move under a thing of another collection would carry it out of its own.
  for (std::string_view other : other_thing_references(event)) {
    if (auto other_root = root_of(other); other_root && *other_root != things_collection_id) {
      return fmt::format("forged event: {} names thing {} of Things collection {}, not {}", event_type(event), other,
                         *other_root, things_collection_id);
    }
  }
  if (tid.empty()) return std::nullopt;
  // Later rows of the batch see where this thing belongs.
  if (new_thing && !known_things_collection_root(*index, tid)) {
    // If a batch creates f under the known collection c1 and then a thing under f, the index knows
    // neither; this entry lets the second row resolve to c1. A root that is still unknown is taken
    // to be the collection the row came in. emplace keeps the first entry when an id is created
    // twice.
    created.emplace(std::string(tid), root.value_or(things_collection_id));
  }
  return std::nullopt;
}

// Needs event_sink_, which the caller has checked. The facts are looked up before anything is
// emitted, so a failed lookup means no notice at all. A missing relay_ts goes out as empty text,
// and the people tree may be null.
async::Task<Result<void>> ImportPipeline::emit_chat_received(std::string things_collection_id,
                                                             ChatMessageSent message) {
  auto state = app_state();
  std::shared_ptr<const PeopleTree> people = state ? state->people_tree : nullptr;
  auto lookup = chat_history_.facts(message.message_id, install_id_, message.from, std::move(people));
  auto facts = co_await std::move(lookup);
  if (!facts) co_return fail(std::move(facts.error()));
  relay::ChatReceivedPayload payload{message.message_id,   std::move(things_collection_id), message.thing_id,
                                     message.from,         message.text,                     message.created_ts,
                                     message.relay_ts.value_or(""), facts->is_mine,          facts->attached_thing_id};
  host::emit_event(*event_sink_, "chat:received", payload);
  co_return Result<void>{};
}

async::Task<Result<void>> ImportPipeline::apply_grouping_claim(DomainEvent claim) {
  auto state = app_state();
  // Planned and appended under the people commands' lock, so that a people
  // command or another claim cannot act on the same tree in between.
  std::optional<async::KeyedLock::Guard> turn;
  // The guard lives until the coroutine ends and so covers the planning and each append. Without
  // an app state there is no lock to take and the planner gets no people view.
  if (state) {
    auto acquire = state->command_locks.acquire(std::string(kPeopleLock));
    turn.emplace(co_await std::move(acquire));
  }
  // The folded tree, not a read of the whole log per claim.
  std::shared_ptr<const PeopleTreeView> people;
  if (state && state->people_tree) {
    auto current = state->people_tree->current();
    auto view = co_await std::move(current);
    if (!view) co_return fail(std::move(view.error()));
    people = std::move(*view);
  }
  auto plan = grouping_claims_->plan_people_updates_for_grouping_claim(claim, install_id_, people.get());
  if (!plan) co_return fail(std::move(plan.error()));
  // The appends are separate: a failure ends the claim with an error, and the events before it
  // stay stored.
  for (auto& e : *plan) {
    auto append = event_store_->append(std::move(e));
    if (auto r = co_await std::move(append); !r) co_return fail(r.error().message());
  }
  // The loop moved the events out but not the elements, so the plan's size still tells whether
  // there was anything to append.
  if (!plan->empty() && sync_engine_) sync_engine_->wake();
  co_return Result<void>{};
}

// A batch of one. The front element exists because ingest_prepared_stored answers one outcome per
// row.
async::Task<Result<void>> ImportPipeline::ingest_push(std::string things_collection_id, std::string from_install_id,
                                                      std::string envelope_id, std::string thing_id_arg,
                                                      std::string payload, ImportDelivery delivery) {
  std::vector<IncomingEnvelope> one;
  one.push_back(IncomingEnvelope{std::move(things_collection_id), std::move(from_install_id), std::move(envelope_id),
                                 std::move(thing_id_arg), std::move(payload), delivery});
  auto batch = ingest_batch(std::move(one));
  std::vector<Result<void>> results = co_await std::move(batch);
  co_return std::move(results.front());
}

// Answers one row per item in the same order, each with either a refusal or a parsed event;
// refused rows are kept because the inbox records them too. The index and the ledger are read once
// for the whole batch, so what earlier rows change is carried in `created` and `adjusted`.
PreparedImport ImportPipeline::prepare_batch(std::vector<IncomingEnvelope> items) {
  PreparedImport out;
  out.rows_.reserve(items.size());
  const auto index = thing_index_ ? thing_index_() : nullptr;
  std::unordered_map<std::string, std::string> created;
  std::shared_ptr<const views::StockLedger> ledger;
  {
    std::lock_guard lock(stock_lines_mu_);
    if (stock_lines_) ledger = stock_lines_();
  }
  // The lines as the batch's earlier adjustments leave them.
  std::map<std::pair<std::string, std::string>, views::StockLine> adjusted;
  // Judges an adjustment on the line that the batch's earlier ones leave, falling back to the
  // ledger's. Two adjustments of the same commodity in one batch are therefore added up, where
  // each alone might be in range. The line is null when neither source has it. A refused
  // adjustment leaves `adjusted` as it was.
  const auto stock_refusal = [&](const CollectionStockAdjusted& e) -> std::optional<std::string> {
    if (!ledger) return std::nullopt;
    auto key = std::make_pair(e.things_collection_thing_id, e.commodity_thing_id);
    const views::StockLine* line = nullptr;
    if (auto it = adjusted.find(key); it != adjusted.end()) {
      line = &it->second;
    } else if (auto lines = ledger->find(e.things_collection_thing_id); lines != ledger->end() && lines->second) {
      if (auto held = lines->second->find(e.commodity_thing_id); held != lines->second->end()) line = &held->second;
    }
    if (auto reason = views::stock_adjustment_out_of_range(line, e)) return reason;
    // Computed before the map is written, because `line` may point at the very entry that is
    // replaced.
    views::StockLine next = views::adjusted_line(line, e);
    adjusted.insert_or_assign(std::move(key), std::move(next));
    return std::nullopt;
  };
  for (auto& item : items) {
    auto& row = out.rows_.emplace_back();
    row.in = std::move(item);
    auto envelope = SyncEnvelope::from_json(row.in.payload);
    if (!envelope) {
      row.refusal = Error{"invalid envelope json: " + envelope.error().message};
      continue;
    }
    row.event_type = envelope->event_type;
    std::string refused_type;
    // The type is checked twice, on the envelope and on the parsed event: an envelope naming an
    // allowed type could carry an event of another. If the envelope's type already fails, the
    // payload is not parsed and row.event stays unset, which is why the id comparison below runs
    // only while refused_type is empty.
    if (!is_event_type_sync_allowed(envelope->event_type)) {
      refused_type = envelope->event_type;
    } else {
      auto read = read_domain_event_text(envelope->payload_json);
      if (!read) {
        // The device log gets the type name and the reader's message through redact; the refusal
        // keeps the message as it is.
        row.log_line = fmt::format("rejected domain event json type={}: {}", redact::outside_name(envelope->event_type),
                                   redact::reader_message(read.error().message));
        row.refusal = Error{"invalid domain event json: " + read.error().message};
        continue;
      }
      row.event = std::move(*read);
      if (!is_event_type_sync_allowed(event_type(row.event))) refused_type = std::string(event_type(row.event));
    }
    if (refused_type.empty() && envelope->envelope_id != id(row.event)) {
      // The envelope is what acknowledgements, the inbox and the store's
      // order are keyed by: it must be its event's.
      std::string reason =
          fmt::format("forged event: envelope {} carries event {}", envelope->envelope_id, id(row.event));
      row.log_line = fmt::format("rejected envelope={}: {}", row.in.envelope_id, reason);
      row.refusal = Error{std::move(reason)};
      continue;
    }
    if (!refused_type.empty()) {
      row.log_line = fmt::format("rejected event type not allowed: {}", redact::outside_name(refused_type));
      row.refusal = Error{fmt::format("event type not allowed: {}", refused_type)};
      continue;
    }
    // Runs after the parse, id and type checks because it can add to `created`: a row refused by
    // those must not tell later rows where a thing belongs.
    if (auto forged = forged_reason(row.event, row.in.things_collection_id, row.in.from_install_id,
                                    envelope->from_install_id, index.get(), created)) {
      row.log_line = fmt::format("rejected envelope={}: {}", row.in.envelope_id, *forged);
      trace::warn(kTarget, "rejected forged event", {{"envelope_id", row.in.envelope_id}, {"reason", *forged}});
      row.refusal = Error{std::move(*forged)};
      continue;
    }
    // Stock is judged last, so only an adjustment that passed the other checks moves the running
    // line for the rows after it.
    if (const auto* stock = row.event.get_if<CollectionStockAdjusted>()) {
      if (auto out_of_range = stock_refusal(*stock)) {
        row.log_line = fmt::format("rejected envelope={}: {}", row.in.envelope_id, *out_of_range);
        trace::warn(kTarget, "rejected stock adjustment",
                    {{"envelope_id", row.in.envelope_id}, {"reason", *out_of_range}});
        row.refusal = Error{std::move(*out_of_range)};
      }
    }
  }
  return out;
}

async::Task<std::vector<Result<void>>> ImportPipeline::ingest_batch(std::vector<IncomingEnvelope> items) {
  auto run = ingest_prepared(prepare_batch(std::move(items)));
  co_return co_await std::move(run);
}

// Drops the seq and the newly_stored flag, which only the replay of rejected rows needs.
async::Task<std::vector<Result<void>>> ImportPipeline::ingest_prepared(PreparedImport batch) {
  auto run = ingest_prepared_stored(std::move(batch));
  std::vector<StoredOutcome> outcomes = co_await std::move(run);
  std::vector<Result<void>> results;
  results.reserve(outcomes.size());
  for (auto& o : outcomes) results.push_back(std::move(o.result));
  co_return results;
}

// Answers one outcome per row, in row order. The steps run as import, inbox record, device log,
// effects; a failure in the import or the inbox becomes the result of the accepted rows and keeps
// their effects from running.
async::Task<std::vector<ImportPipeline::StoredOutcome>> ImportPipeline::ingest_prepared_stored(PreparedImport batch) {
  auto& rows = batch.rows_;
  std::vector<StoredOutcome> results(rows.size());
  if (rows.empty()) co_return results;
  // A refused row keeps its own refusal, so callers can still tell it from a row that was fine but
  // could not be stored.
  auto fail_accepted = [&](const Error& error) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      results[i].result = rows[i].refusal ? fail(*rows[i].refusal) : fail(error);
    }
  };

  // Every row is recorded, the refused ones as rejected: a refusal is kept
  // for a later replay even when the import fails. The accepted events are
  // imported first, and the rows recorded and marked in one transaction
  // after: an event stored before its row is only a duplicate when it comes
  // again, and two inbox transactions a batch would halve a catch-up.
  const std::string received_at = now_rfc3339(*env_);
  std::vector<ImportInboxRow> arrivals;
  arrivals.reserve(rows.size());
  for (const auto& r : rows) {
    // Accepted rows go in as Pending and are turned to Imported by the marks of the same call.
    // When the import failed there are no marks, and they stay Pending.
    arrivals.push_back(ImportInboxRow{r.in.envelope_id, r.in.things_collection_id, r.in.thing_id,
                                      r.in.from_install_id, r.in.payload, received_at,
                                      r.refusal ? ImportState::Rejected : ImportState::Pending});
  }
  // Maps the import results back to rows: with the second of three rows refused, accepted is {0,
  // 2} and the import's result 1 belongs to row 2.
  std::vector<std::size_t> accepted;
  std::vector<DomainEvent> events;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].refusal) continue;
    accepted.push_back(i);
    // Copied, not moved: apply_effects still needs the event after the import.
    events.push_back(rows[i].event);
  }
  // Starts as an empty success, so a batch of refusals alone skips the store but is still recorded
  // in the inbox.
  Result<std::vector<ImportResult>> imported = std::vector<ImportResult>{};
  if (!accepted.empty()) {
    auto import = event_store_->import_batch(std::move(events));
    auto stored = co_await std::move(import);
    if (!stored) {
      imported = fail(stored.error().message());
    } else {
      imported = std::move(*stored);
    }
  }
  // The marks in arrival order, so that an envelope id given twice ends as
  // its last row decided; a refusal is only repeated for such an id.
  std::vector<std::pair<std::string, ImportState>> marks;
  // If e1 comes first accepted and then refused, the marks are Imported, then Rejected, and e1
  // ends rejected. A refused id with no accepted row needs no mark, as its arrival is already
  // Rejected.
  if (imported) {
    std::unordered_set<std::string> accepted_ids;
    for (std::size_t i : accepted) accepted_ids.insert(rows[i].in.envelope_id);
    for (const auto& r : rows) {
      if (!r.refusal) marks.emplace_back(r.in.envelope_id, ImportState::Imported);
      else if (accepted_ids.contains(r.in.envelope_id)) marks.emplace_back(r.in.envelope_id, ImportState::Rejected);
    }
  }
  auto record = inbox_->record_and_mark(std::move(arrivals), std::move(marks));
  // An inbox failure becomes the result of every row, the refused ones included, since their
  // refusals were not recorded either.
  if (Result<void> r = co_await std::move(record); !r) {
    for (auto& res : results) res.result = fail(r.error());
    co_return results;
  }
  for (const auto& r : rows) {
    if (r.log_line) device_log::push("push-in", *r.log_line);
  }
  if (!imported) {
    fail_accepted(imported.error());
    co_return results;
  }
  // With nothing accepted each row has a refusal, so the dereference holds.
  if (accepted.empty()) {
    for (std::size_t i = 0; i < rows.size(); ++i) results[i].result = fail(*rows[i].refusal);
    co_return results;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].refusal) results[i].result = fail(*rows[i].refusal);
  }
  // Effects are awaited one row at a time in arrival order, so chat notices and receipts follow
  // the order of the batch.
  for (std::size_t k = 0; k < accepted.size(); ++k) {
    auto& row = rows[accepted[k]];
    const ImportResult stored = (*imported)[k];
    results[accepted[k]].seq = stored.seq;
    results[accepted[k]].newly_stored = stored.kind == ImportResult::Kind::Imported;
    // `row.in` and the type are passed by reference; they live in this frame's batch, which
    // outlasts the await.
    auto effects = apply_effects(row.in, row.event_type, std::move(row.event), stored);
    results[accepted[k]].result = co_await std::move(effects);
  }
  co_return results;
}

// Runs what follows from one stored event. `in` and `type` are references, so the caller must keep
// them alive until the task is done.
async::Task<Result<void>> ImportPipeline::apply_effects(const IncomingEnvelope& in, const std::string& type,
                                                        DomainEvent event, ImportResult imported) {
  const std::string& things_collection_id = in.things_collection_id;
  const ImportDelivery delivery = in.delivery;
  // An own event coming back needs no effects here, and no receipt to oneself.
  if (in.from_install_id == install_id_) co_return Result<void>{};
  // A duplicate was already announced when it was first stored. Only its receipt may still be
  // owed, and the call below writes that if it is lacking.
  if (imported.kind == ImportResult::Kind::AlreadyPresent) {
    auto receipt = maybe_append_message_delivered(things_collection_id, std::move(event));
    co_return co_await std::move(receipt);
  }

  // From here on a failing step is noted and the next ones still run; the first error becomes the
  // row's result.
  FirstError first;
  // Every message new to this device is shown, however it came: one that
  // arrived by a catch-up (sent while this device was offline) would
  // otherwise not appear in an open chat until it is read again.
  if (const auto* chat = event.get_if<ChatMessageSent>(); chat && event_sink_) {
    auto notice = emit_chat_received(things_collection_id, *chat);
    first.note("chat:received", co_await std::move(notice));
  }
  // The receipts of a catch-up are written at its end, for the whole run.
  if (delivery == ImportDelivery::Live && !catch_up_bulk_active()) {
    // The event is copied into the call, because the steps below still read it.
    auto receipt = maybe_append_message_delivered(things_collection_id, event);
    first.note("receipt", co_await std::move(receipt));
  }
  // The notice is filed under the event's store seq. Only a ThingStatusSet carries a status; for
  // other kinds it stays empty.
  if (notifier_) {
    SyncDomainImportedPayload notice{things_collection_id, in.thing_id, type, imported.seq, std::nullopt};
    if (const auto* status = event.get_if<ThingStatusSet>()) notice.status = status->status;
    notifier_->register_notice(imported.seq, std::move(notice), delivery == ImportDelivery::Live);
  }
  if (const auto* linked = event.get_if<PhotoBlobLinked>()) {
    if (auto state = app_state()) {
      photo_blobs_->spawn_sync_photo_blob_for_thing(std::move(state), things_collection_id, linked->content_hash,
                                                    linked->thing_id);
    }
  } else if (const auto* deleted = event.get_if<ThingDeleted>()) {
    if (auto state = app_state(); state && state->listing_plane) {
      auto withdraw = state->listing_plane->enqueue_withdraw_for_deleted_thing(deleted->thing_id, deleted->timestamp);
      // Only traced and not noted in `first`: the import counts as a success even if the listing
      // could not be withdrawn.
      if (auto withdrawn = co_await std::move(withdraw); !withdrawn) {
        trace::warn(trace::kTarget, "listing of a deleted thing not withdrawn",
                    {{"thing_id", deleted->thing_id}, {"err", withdrawn.error().message}});
      }
    }
  } else if (event.get_if<InstallGroupingClaimed>() || event.get_if<InstallGroupingClaimCorrected>()) {
    auto claim = apply_grouping_claim(event);
    first.note("grouping claim", co_await std::move(claim));
  }
  co_return std::move(first).result();
}

// Tries the inbox's rejected rows again, at most 10000 a call, against the allow-list and checks
// as they are now. Each row ends in exactly one count, so 10 scanned with 6 imported and 3 still
// disallowed leaves 1 failed.
async::Task<Result<ReplayRejectedStats>> ImportPipeline::replay_rejected_now_allowed() {
  auto list = inbox_->list_rejected(10000);
  auto rows = co_await std::move(list);
  if (!rows) co_return fail(std::move(rows.error()));
  ReplayRejectedStats stats;
  stats.scanned = static_cast<std::uint32_t>(rows->size());
  std::set<std::string> reordered;  // collections a replayed event was stored into
  for (auto& row : *rows) {
    auto envelope = SyncEnvelope::from_json(row.payload_json);
    if (!envelope) {
      ++stats.failed;
      continue;
    }
    // Passed over before the ingest, so the row stays rejected in the inbox as it is and can be
    // tried by a later replay.
    if (!is_event_type_sync_allowed(envelope->event_type)) {
      ++stats.skipped_disallowed;
      continue;
    }
    // Each row is a batch of its own, so the index and ledger are read anew for it. Given as a
    // catch-up, a newly stored old message is not handled as a live arrival.
    std::vector<IncomingEnvelope> one;
    one.push_back(IncomingEnvelope{row.things_collection_id, row.from_install_id, row.envelope_id, row.thing_id,
                                   row.payload_json, ImportDelivery::CatchUp});
    auto ingest = ingest_prepared_stored(prepare_batch(std::move(one)));
    StoredOutcome outcome = std::move((co_await std::move(ingest)).front());
    if (outcome.result) {
      ++stats.imported;
    } else {
      ++stats.failed;
    }
    // Asks whether the event was stored, not whether the row succeeded: one whose effect failed
    // still lies at the end of the store, while a duplicate was not moved.
    if (outcome.newly_stored) reordered.insert(row.things_collection_id);
  }
  // A replayed event lies at the end of the store, after the events the
  // room stream placed after it, and the index lets the later one in the
  // store win: the collection's streams are read again from their start,
  // and that room pull moves the events after it behind it.
  for (const std::string& collection : reordered) {
    if (!stream_cursors_) break;
    // A failed reset is logged and only this collection is passed over; the replayed events stay
    // stored.
    if (auto r = stream_cursors_->delete_things_collection(collection); !r) {
      device_log::push("import-replay", fmt::format("cursor reset room={} failed: {}", collection, r.error().message));
      continue;
    }
    device_log::push("import-replay", fmt::format("replayed into room={}; its streams are read again", collection));
    auto state = app_state();
    // Without a connection nothing is asked for now. The cursors are already deleted, so the
    // request only hastens the new read, and its answer is discarded.
    if (state && state->relay_client && state->relay_client->is_connected()) {
      auto ask = state->relay_client->request_catch_up(collection);
      (void)co_await std::move(ask);
    }
  }
  // A run that only met types still not allowed writes no summary line.
  if (stats.imported > 0 || stats.failed > 0) {
    device_log::push("import-replay",
                     fmt::format("rejected replay scanned={} imported={} skipped_disallowed={} failed={}",
                                 stats.scanned, stats.imported, stats.skipped_disallowed, stats.failed));
  }
  co_return stats;
}

}  // namespace orvane::sync
