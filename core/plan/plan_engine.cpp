/*
 * Carries out the time budget and document commands and answers the plan and document queries.
 * PlanEngine picks a coroutine by the variant a request holds: commands check their input, build
 * events and append them, while queries read a fold from PlanLog and, for plans and renders, also
 * the thing index and the Me installs through plan_inputs. One engine object serves both sides,
 * and Deps hands its log and caches to the queries. The caches are keyed by what an answer depends
 * on, so commands do not have to clear them.
 */
#include "core/plan/plan_engine.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include "core/dto/kind_index.hpp"
#include "core/commands/command_support.hpp"
#include "core/commands/rank_placement.hpp"
#include "core/dto/command.hpp"
#include "core/plan/document_projection.hpp"
#include "core/plan/document_spec.hpp"
#include "core/plan/plan_projection.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/queries/query_context.hpp"
#include "core/things/thing_color.hpp"

namespace orvane::plan {
namespace {

using commands::CommandEnv;
using commands::Reply;

// A coroutine, so a refusal is awaited like any other reply. It holds only a view of the name: the
// command or query must live until the task is done, which it does as a parameter of the awaiting
// coroutine.
async::Task<Reply> missing(std::string_view name) { co_return fail(not_available_in_build(name)); }

// --- time budgets ---

async::Task<Reply> create_time_budget(CommandEnv env, cmd::CreateTimeBudget c) {
  // Checked before an id is drawn or an event built, so a bad definition leaves no trace in the
  // log.
  if (auto problem = validate_definition(c.definition)) co_return fail(std::move(*problem));
  // The budget's own id, which the reply returns; the event gets a separate one below.
  std::string budget_id = env.new_id();
  std::string text;
  write_time_budget_definition(text, c.definition);
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  auto append = commands::append_event(env, TimeBudgetCreated{.id = env.new_id(),
                                                              .budget_id = budget_id,
                                                              .definition_json = std::move(text),
                                                              .install_id = env.install_id(),
                                                              .timestamp = std::move(*ts)});
  auto appended = co_await std::move(append);
  if (!appended) co_return fail(std::move(appended.error()));
  json::Tree out = json::Tree::object();
  out["budgetId"] = std::move(budget_id);
  co_return out;
}

async::Task<Reply> update_time_budget(CommandEnv env, std::shared_ptr<PlanLog> log, cmd::UpdateTimeBudget c) {
  if (auto problem = validate_definition(c.definition)) co_return fail(std::move(*problem));
  auto snap_task = log->current();
  auto snap = co_await std::move(snap_task);
  if (!snap) co_return fail(std::move(snap.error()));
  // Looked up in the current fold, so a definition is never appended for a budget the log does not
  // know.
  if (!(*snap)->budgets->by_id().contains(c.budget_id)) co_return fail("Time budget not found");
  std::string text;
  // The whole definition is written again; the event carries the full text and not a difference
  // from the old one.
  write_time_budget_definition(text, c.definition);
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  auto task = commands::reply_null_after(commands::append_event(env, TimeBudgetDefinitionSet{
                                                                         .id = env.new_id(),
                                                                         .budget_id = std::move(c.budget_id),
                                                                         .definition_json = std::move(text),
                                                                         .set_by = env.install_id(),
                                                                         .timestamp = std::move(*ts)}));
  co_return co_await std::move(task);
}

// Appends without reading the log: the id is not looked up, and archiving twice appends a second
// event.
async::Task<Reply> archive_time_budget(CommandEnv env, cmd::ArchiveTimeBudget c) {
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  auto task = commands::reply_null_after(commands::append_event(env, TimeBudgetArchived{
                                                                         .id = env.new_id(),
                                                                         .budget_id = std::move(c.budget_id),
                                                                         .archived_by = env.install_id(),
                                                                         .timestamp = std::move(*ts)}));
  co_return co_await std::move(task);
}

// --- documents ---

// A new document thing under `parent_id`: its creation, its spec and its
// place among its siblings as one batch, so a document is never stored
// without its spec. Placed under the parent's placement key, the one
// AddThing and reorders take, so no concurrent creation there picks the
// same ordering key.
async::Task<Result<std::string>> append_new_document(CommandEnv env, std::string parent_id, std::string label,
                                                     std::string spec_json, bool place_at_bottom, bool with_indicator,
                                                     bool inherit_color) {
  // Drawn up front, because the placement and each event of the batch refer to it.
  std::string thing_id = env.new_id();
  // Awaited before the lock is taken, so other creations under this parent do not wait for it.
  auto locale_task = commands::local_content_locale(env);
  std::string locale = co_await std::move(locale_task);
  auto lock_task = env.state->command_locks.acquire("order:" + parent_id);
  // The guard lives to the end of the coroutine and so covers the append as well. Released
  // earlier, it would let another creation compute its place from siblings that lack this one.
  auto guard = co_await std::move(lock_task);
  // Having waited for the lock means that another holder may just have changed the siblings, so
  // the snapshot is told about it. Callers that take no lock pass false.
  auto snapshot_task = env.snapshots->snapshot(guard.waited());
  std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);
  // The precise time goes into the creation event and the placement, which must agree on it; the
  // events after it carry the plain one.
  auto created_ts = env.now_rfc3339_precise();
  if (!created_ts) co_return fail(std::move(created_ts.error()));
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  commands::ChildRankPlacement placement =
      commands::new_child_rank_placement(*index, parent_id, thing_id, place_at_bottom, *created_ts);

  std::vector<DomainEvent> events;
  // The type text is what check_document_thing and set_document_spec later compare with; a
  // different one would make the new document unusable to both.
  events.emplace_back(ThingCreated{.id = thing_id,
                                   .parent_id = parent_id,
                                   .label = std::move(label),
                                   .creator = env.install_id(),
                                   .thing_type = "document",
                                   .thing_type_version = "",
                                   .content_locale = std::move(locale),
                                   .created_ts = *created_ts});
  events.emplace_back(DocumentSpecSet{.id = env.new_id(),
                                      .thing_id = thing_id,
                                      .spec_json = std::move(spec_json),
                                      .set_by = env.install_id(),
                                      .timestamp = *ts});
  std::optional<std::string> indicator;
  // The placement may bring an extra indicator, but only a caller that asks for it has it stored
  // with the rank.
  if (with_indicator) indicator = std::move(placement.extra_indicator);
  events.emplace_back(ThingRankSet{.id = env.new_id(),
                                   .thing_id = thing_id,
                                   .rank = std::move(placement.rank),
                                   .set_by = env.install_id(),
                                   .timestamp = *ts,
                                   .extra_indicator = std::move(indicator)});
  // The parent's effective colour is copied into an event of the child's own. A parent without a
  // colour, or an empty parent id, adds no event, so the batch holds three or four events.
  if (inherit_color && !parent_id.empty()) {
    if (auto color = thing_color::effective_thing_color(*index, parent_id)) {
      events.emplace_back(ThingColorSet{.id = env.new_id(),
                                        .thing_id = thing_id,
                                        .color = std::move(*color),
                                        .set_by = env.install_id(),
                                        .timestamp = *ts});
    }
  }
  index.reset();  // not held across the append
  auto append = commands::append_events(env, std::move(events));
  auto appended = co_await std::move(append);
  if (!appended) co_return fail(std::move(appended.error()));
  co_return thing_id;
}

async::Task<Reply> create_document(CommandEnv env, cmd::CreateDocument c) {
  auto snapshot_task = env.snapshots->snapshot(false);
  std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);
  // Resolved even when the caller brings its own spec, so a parent outside any collection is
  // refused before anything is appended.
  auto root = resolve_things_collection_root_from_index(*index, c.parent_id);
  if (!root) co_return fail("Could not resolve things collection for document parent");
  std::string spec;
  // A text of blanks alone counts as none. The initial spec is then scoped to the root found
  // above, with offset 0 when the command gives none, and this is the one place where the
  // command's kind is used.
  if (c.initial_spec_json && !commands::trimmed(*c.initial_spec_json).empty()) {
    spec = std::move(*c.initial_spec_json);
  } else {
    auto initial = build_initial_spec_json(c.kind, *root, c.utc_offset_minutes.value_or(0));
    if (!initial) co_return fail(std::move(initial.error()));
    spec = std::move(*initial);
  }
  // Let go before the append; append_new_document takes a snapshot of its own under the lock.
  index.reset();
  auto task = append_new_document(env, std::move(c.parent_id), std::move(c.label), std::move(spec), c.place_at_bottom,
                                  true, true);
  auto id = co_await std::move(task);
  if (!id) co_return fail(std::move(id.error()));
  json::Tree out = json::Tree::object();
  out["thingId"] = std::move(*id);
  co_return out;
}

async::Task<Reply> set_document_spec(CommandEnv env, cmd::SetDocumentSpec c) {
  auto snapshot_task = env.snapshots->snapshot(false);
  std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);
  // Points into the index, which the shared pointer keeps alive while the record is used.
  const ThingRecord* r = index->record(c.document_id);
  if (!r) co_return fail("Document not found: " + c.document_id);
  if (r->thing_type != "document") co_return fail("Thing is not a document: " + c.document_id);
  // Parsed only to refuse a bad spec. What is stored is the caller's text, unchanged, with its
  // spacing and any unknown keys.
  if (auto parsed = parse_document_spec(c.spec_json); !parsed) co_return fail(std::move(parsed.error()));
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  auto task = commands::reply_null_after(commands::append_event(env, DocumentSpecSet{.id = env.new_id(),
                                                                                     .thing_id = c.document_id,
                                                                                     .spec_json = std::move(c.spec_json),
                                                                                     .set_by = env.install_id(),
                                                                                     .timestamp = std::move(*ts)}));
  co_return co_await std::move(task);
}

async::Task<Reply> create_document_snapshot(CommandEnv env, std::shared_ptr<PlanLog> log,
                                            cmd::CreateDocumentSnapshot c) {
  auto snap_task = log->current();
  auto snap = co_await std::move(snap_task);
  if (!snap) co_return fail(std::move(snap.error()));
  // The cut and the spec come from the same fold, so the snapshot pins the log exactly as it was
  // when the spec was read. The events appended below get later numbers and stay outside the cut.
  const std::int64_t as_of = (*snap)->last_seq;
  auto spec = resolve_document_spec(c.source_document_id, *(*snap)->documents);
  if (!spec) co_return fail(std::move(spec.error()));
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  // The source may be live or itself a snapshot; either way its mode is replaced by the new cut.
  auto text = spec_to_json(snapshot_spec_from(std::move(*spec), as_of, std::move(*ts)));
  if (!text) co_return fail(std::move(text.error()));
  // Unlike create_document, this asks for neither an extra indicator nor the parent's colour.
  auto task = append_new_document(env, std::move(c.parent_id), std::move(c.label), std::move(*text),
                                  c.place_at_bottom, false, false);
  auto id = co_await std::move(task);
  if (!id) co_return fail(std::move(id.error()));
  json::Tree out = json::Tree::object();
  out["thingId"] = std::move(*id);
  out["asOfSeq"] = as_of;
  co_return out;
}

// --- queries ---

}  // namespace

// What a plan reply is a function of: the fold and the thing index (held, so
// neither is reused for another state while the entry lives), who is me and
// the query's window.
struct PlanReplyKey {
  std::shared_ptr<const PlanSnapshot> log;
  std::shared_ptr<const ThingIndex> index;
  InstallSet me;
  std::string start;
  std::string end;
  std::int32_t utc_offset_minutes = 0;
  // The scheduled plan's present, to the minute: placement starts there.
  std::string now;
  // The log and the index are compared by address, so an equal state that was built anew counts as
  // different. These cheap tests come before the texts and the install set.
  bool same_as(const PlanReplyKey& o) const {
    return log == o.log && index == o.index && utc_offset_minutes == o.utc_offset_minutes && start == o.start &&
           end == o.end && me == o.me && now == o.now;
  }
};

// The last reply of each plan query, built once while the log, the index
// and the Me installs stand still (the UI asks again on every change it
// shows). A reply built from a newer index drops the other query's entry, so
// the cache holds one index at most beside the published one.
class PlanReplyCache {
 public:
  // kSlots is the array's length and no slot, so it has to stay last.
  enum Slot { kMyPlan, kScheduledPlan, kSlots };

  std::shared_ptr<const QueryAnswer> find(Slot slot, const PlanReplyKey& key) {
    std::lock_guard lock(mu_);
    const Entry& e = entries_[slot];
    // An entry without a key was never filled or has been dropped, and is a miss. The reply leaves
    // as a shared pointer, so it stays valid for the caller even if a later put replaces the
    // entry.
    return e.key && e.key->same_as(key) ? e.reply : nullptr;
  }
  void put(Slot slot, PlanReplyKey key, std::shared_ptr<const QueryAnswer> reply) {
    std::lock_guard lock(mu_);
    // Clears what was built from another log or index, in either slot. A slow query may still put
    // an older state last and drop a newer entry; that costs a rebuild but gives no wrong answer,
    // since find compares the full key.
    for (Entry& e : entries_) {
      if (e.key && (e.key->index != key.index || e.key->log != key.log)) e = Entry{};
    }
    entries_[slot] = Entry{std::move(key), std::move(reply)};
  }

 private:
  struct Entry {
    std::optional<PlanReplyKey> key;
    std::shared_ptr<const QueryAnswer> reply;
  };
  std::mutex mu_;
  Entry entries_[kSlots];
};

// The renders of snapshot documents. A snapshot renders from a fixed prefix
// of the log, so its render changes only with its spec (a new text), with
// the day (the grid is today's), or when the log was folded anew (a wipe or
// a purge): each is kept for the day it was made for, and the render time
// is set on every answer. Only the renders are kept, never the prefix's
// index, which can be as large as the whole one.
class SnapshotRenders {
 public:
  struct Key {
    std::string spec_text;
    std::uint64_t fold_id = 0;
    std::int64_t day = 0;
    // Part of the key because the Me installs of the prefix are worked out for this install.
    std::string install_id;
    bool operator==(const Key&) const = default;
  };

  std::optional<json::Tree> find(const std::string& document_id, const Key& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(document_id);
    if (it == entries_.end() || !(it->second.key == key)) return std::nullopt;
    // Handed out as a copy, so the caller can set its render time without touching the kept one.
    return it->second.render;
  }
  void put(const std::string& document_id, Key key, json::Tree render) {
    std::lock_guard lock(mu_);
    // At 32 documents a new one pushes out the entry with the smallest id, which is the map's
    // first and not the oldest. A document already kept is overwritten and pushes nothing out.
    if (entries_.size() >= kMaxDocuments && !entries_.contains(document_id)) entries_.erase(entries_.begin());
    entries_.insert_or_assign(document_id, Entry{std::move(key), std::move(render)});
  }

 private:
  static constexpr std::size_t kMaxDocuments = 32;
  struct Entry {
    Key key;
    json::Tree render;
  };
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

namespace {

// Passed by value into each query coroutine, which then holds its own references and does not
// depend on the engine staying alive while it is suspended.
struct Deps {
  std::shared_ptr<PlanLog> log;
  std::shared_ptr<Env> env;
  MeInstalls me;
  std::shared_ptr<PlanReplyCache> replies;
  std::shared_ptr<SnapshotRenders> snapshots;
};

async::Task<Reply> list_time_budgets(Deps d, qry::ListTimeBudgets q) {
  auto snap_task = d.log->current();
  auto snap = co_await std::move(snap_task);
  if (!snap) co_return fail(std::move(snap.error()));
  json::Tree out = json::Tree::array();
  for (const auto& r : (*snap)->budgets->sorted()) {
    // Archived budgets stay in the fold, so they are left out here unless the query asks for them.
    if (r.archived && !q.include_archived) continue;
    out.push_back(record_to_tree(r));
  }
  co_return out;
}

async::Task<Reply> get_time_budget(Deps d, qry::GetTimeBudget q) {
  auto snap_task = d.log->current();
  auto snap = co_await std::move(snap_task);
  if (!snap) co_return fail(std::move(snap.error()));
  const auto& by_id = (*snap)->budgets->by_id();
  auto it = by_id.find(q.budget_id);
  // An unknown id is answered with null, not with an error.
  co_return it == by_id.end() ? json::Tree(nullptr) : record_to_tree(it->second);
}

// What the plan queries read: the fold, the thing index and who is me.
struct Inputs {
  std::shared_ptr<const PlanSnapshot> log;
  std::shared_ptr<const ThingIndex> index;
  InstallSet me;
};

// Awaits the fold, the index and the Me installs one after another and returns them together, held
// by shared pointers. The reply keys rely on this: an address in a key cannot be reused while the
// key holds the object.
async::Task<Result<Inputs>> plan_inputs(Deps d, std::shared_ptr<QueryContext> ctx) {
  auto snap_task = d.log->current();
  auto snap = co_await std::move(snap_task);
  if (!snap) co_return fail(std::move(snap.error()));
  auto index_task = ctx->thing_index();
  auto index = co_await std::move(index_task);
  // The id is copied into a string of its own, since the call may suspend.
  auto me_task = d.me.current(std::string(ctx->install_id()));
  auto me = co_await std::move(me_task);
  if (!me) co_return fail(std::move(me.error()));
  co_return Inputs{std::move(*snap), std::move(index), std::move(*me)};
}

using SharedReply = Result<std::shared_ptr<const QueryAnswer>>;

// The plan replies are kept and handed out shared: a caller that holds one
// sees it unchanged, and the next change builds a new one. Each is written
// as text once; GetMyPlan's is written as text from the start (the IPC
// boundary sends only its text; its tree is read from it if asked).
async::Task<SharedReply> get_my_plan(Deps d, std::shared_ptr<QueryContext> ctx, qry::GetMyPlan q) {
  auto inputs_task = plan_inputs(d, ctx);
  auto in = co_await std::move(inputs_task);
  if (!in) co_return fail(std::move(in.error()));
  // The last member, the present minute, stays empty, because this plan does not take the time as
  // an input.
  PlanReplyKey key{in->log, in->index, std::move(in->me), q.today_start_iso, q.today_end_iso, q.utc_offset_minutes, {}};
  // No lock is held between this lookup and the put below, so two queries at once may both build
  // the reply; the later put then simply replaces an equal one.
  if (auto cached = d.replies->find(PlanReplyCache::kMyPlan, key)) co_return cached;
  auto reply = std::make_shared<const QueryAnswer>(QueryAnswer::Text{
      write_my_plan(*key.index, key.me, *key.log, key.start, key.end, key.utc_offset_minutes)});
  d.replies->put(PlanReplyCache::kMyPlan, std::move(key), reply);
  co_return reply;
}

async::Task<SharedReply> get_scheduled_plan(Deps d, std::shared_ptr<QueryContext> ctx, qry::GetScheduledPlan q) {
  auto inputs_task = plan_inputs(d, ctx);
  auto in = co_await std::move(inputs_task);
  if (!in) co_return fail(std::move(in.error()));
  auto now = d.env->now_rfc3339();
  if (!now) co_return fail(std::move(now.error()));
  // Whole minutes: the reply stays the same within one.
  std::string minute = now->size() >= 16 ? now->substr(0, 16) + ":00Z" : *now;
  // For a time ending in "T10:15:42Z" the first 16 characters stop after "10:15", and the minute
  // ends in "T10:15:00Z". Queries within that minute therefore share one entry, and the plan is
  // computed from the same rounded time.
  PlanReplyKey key{in->log, in->index, std::move(in->me), q.start_iso, q.end_iso, q.utc_offset_minutes, std::move(minute)};
  if (auto cached = d.replies->find(PlanReplyCache::kScheduledPlan, key)) co_return cached;
  auto plan = build_scheduled_plan(*key.index, key.me, *key.log->budgets, key.start, key.end, key.utc_offset_minutes,
                                   key.now);
  // A failure returns before the put, so it is not cached and the next query tries again.
  if (!plan) co_return fail(std::move(plan.error()));
  auto reply = std::make_shared<const QueryAnswer>(to_tree(*plan));
  d.replies->put(PlanReplyCache::kScheduledPlan, std::move(key), reply);
  co_return reply;
}

// A shared reply as a value of its own.
async::Task<Reply> copied(async::Task<SharedReply> task) {
  auto reply = co_await std::move(task);
  if (!reply) co_return fail(std::move(reply.error()));
  // value() is returned as the coroutine's own tree, so a caller that changes it leaves the cached
  // reply alone.
  co_return (*reply)->value();
}

async::Task<Reply> get_document_spec(Deps d, qry::GetDocumentSpec q) {
  auto snap_task = d.log->current();
  auto snap = co_await std::move(snap_task);
  if (!snap) co_return fail(std::move(snap.error()));
  // Looked up directly and not through resolve_document_spec, which would fail on a text it cannot
  // parse; this query still shows such a text.
  auto it = (*snap)->documents->find(q.document_id);
  if (it == (*snap)->documents->end()) co_return fail("Document spec not found: " + q.document_id);
  co_return document_spec_dto(q.document_id, it->second);
}

async::Task<Reply> get_document_render(Deps d, std::shared_ptr<QueryContext> ctx, qry::GetDocumentRender q) {
  auto inputs_task = plan_inputs(d, ctx);
  auto in = co_await std::move(inputs_task);
  if (!in) co_return fail(std::move(in.error()));
  // The spec and the document check use the current log even for a snapshot. The cut decides only
  // what is scheduled, so a document hidden since then is refused.
  auto spec = resolve_document_spec(q.document_id, *in->log->documents);
  if (!spec) co_return fail(std::move(spec.error()));
  if (auto checked = check_document_thing(*in->index, q.document_id); !checked) {
    co_return fail(std::move(checked.error()));
  }
  const Timestamp now = d.env->now();
  auto rendered_at = d.env->now_rfc3339_precise();
  if (!rendered_at) co_return fail(std::move(rendered_at.error()));
  if (spec->kind != "schedule") co_return fail("Unsupported document kind: " + spec->kind);
  // A live document is rendered from the current inputs each time and is not kept.
  if (!spec->mode.snapshot) {
    co_return render_schedule_document(q.document_id, *spec, ScheduleSource{*in->index, in->me, *in->log->budgets},
                                       now, *rendered_at);
  }
  // The local day the grid shows, at the spec's offset (a bad offset is
  // refused by the render itself).
  const std::int64_t offset_seconds = std::int64_t{spec->structure.utc_offset_minutes.value_or(0)} * 60;
  const std::int64_t shifted = now.unix_seconds + offset_seconds;
  // The day is rounded down for times before 1970 too: shifted = -1 gives 0 - 1 = -1, while -86400
  // has no remainder and stays at -1. It has to agree with the midnight the render computes, or a
  // kept grid could be shown on the wrong day.
  SnapshotRenders::Key key{in->log->documents->at(q.document_id), in->log->fold_id,
                           shifted / 86400 - (shifted % 86400 < 0 ? 1 : 0), std::string(ctx->install_id())};
  // A hit skips loading and folding the log. Only the render time is replaced, in the copy that
  // find returned.
  if (auto kept = d.snapshots->find(q.document_id, key)) {
    (*kept)["renderedAt"] = *rendered_at;
    co_return std::move(*kept);
  }
  // The log as it stood at the cut: the cached events before it, folded.
  auto events_task = load_domain_events(*ctx);
  auto events = co_await std::move(events_task);
  if (!events) co_return fail(std::move(events.error()));
  // A view into the loaded events, not a copy, so events has to outlive it.
  const auto prefix = events->events().first(events_for_render(events->events(), spec->mode));
  // Index, budgets and Me are all derived from the same prefix, so nothing that came after the cut
  // reaches the render.
  const ThingIndex index = build_thing_index_silent(prefix);
  const auto folded = fold_plan(prefix);
  const InstallSet me = d.me.of_events(prefix, ctx->install_id());
  // The time passed is the real present: the grid is today's, filled with things as they stood at
  // the cut.
  auto render = render_schedule_document(q.document_id, *spec, ScheduleSource{index, me, *folded->budgets}, now,
                                         *rendered_at);
  // Only a successful render is kept. Its renderedAt is stored with it but overwritten on each
  // hit.
  if (render) d.snapshots->put(q.document_id, std::move(key), *render);
  co_return render;
}

async::Task<Result<InstallSet>> only_result(std::string local_install_id) {
  co_return InstallSet{std::move(local_install_id)};
}

}  // namespace

// Stands for the simplest answer to who is me: the local install alone, whatever the events say.
MeInstalls this_install_only() {
  return MeInstalls{
      .current = [](std::string id) { return only_result(std::move(id)); },
      .of_events = [](std::span<const StoredDomainEvent>,
                      std::string_view id) { return InstallSet{std::string(id)}; },
  };
}

// The log gets a factory for an empty PlanFold, from which it can start folding. Both caches start
// empty and are shared pointers, so running queries can hold on to them.
PlanEngine::PlanEngine(std::shared_ptr<EventStore> store, std::shared_ptr<Env> env, MeInstalls me)
    : log_(std::make_shared<PlanLog>(std::move(store), [] { return PlanFold(); })),
      env_(std::move(env)),
      me_(std::move(me)),
      replies_(std::make_shared<PlanReplyCache>()),
      snapshot_renders_(std::make_shared<SnapshotRenders>()) {}

// Must name the same commands as the branches in handle; a kind listed here without a branch there
// would end in the not-available reply.
bool PlanEngine::handles(std::size_t kind) const {
  return kind == command_kind_of<cmd::CreateTimeBudget> || kind == command_kind_of<cmd::UpdateTimeBudget> ||
         kind == command_kind_of<cmd::ArchiveTimeBudget> || kind == command_kind_of<cmd::CreateDocument> ||
         kind == command_kind_of<cmd::SetDocumentSpec> || kind == command_kind_of<cmd::CreateDocumentSnapshot>;
}

async::Task<Result<json::Tree>> PlanEngine::handle(std::shared_ptr<AppState> state, Command command) {
  // Without an index or a store no command can do its work, so each is refused before an
  // environment is built.
  if (!state->thing_index || !state->event_store) {
    auto task = missing(command.name());
    co_return co_await std::move(task);
  }
  // Taken from the state before the next line moves it away.
  auto snapshots = commands::projection_snapshots(state);
  CommandEnv env{std::move(state), std::move(snapshots)};
  // The pointer leads into command, which stays in this frame; its content is moved out only in
  // the branch that matches.
  if (auto* c = std::get_if<cmd::CreateTimeBudget>(&command.value)) {
    auto task = create_time_budget(std::move(env), std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::UpdateTimeBudget>(&command.value)) {
    auto task = update_time_budget(std::move(env), log_, std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::ArchiveTimeBudget>(&command.value)) {
    auto task = archive_time_budget(std::move(env), std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::CreateDocument>(&command.value)) {
    auto task = create_document(std::move(env), std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::SetDocumentSpec>(&command.value)) {
    auto task = set_document_spec(std::move(env), std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::CreateDocumentSnapshot>(&command.value)) {
    auto task = create_document_snapshot(std::move(env), log_, std::move(*c));
    co_return co_await std::move(task);
  }
  auto task = missing(command.name());
  co_return co_await std::move(task);
}

// The counterpart of handles for queries, to be kept in step with the branches in answer.
bool PlanEngine::answers(std::size_t kind) const {
  return kind == query_kind_of<qry::ListTimeBudgets> || kind == query_kind_of<qry::GetTimeBudget> ||
         kind == query_kind_of<qry::GetMyPlan> || kind == query_kind_of<qry::GetScheduledPlan> ||
         kind == query_kind_of<qry::GetDocumentSpec> || kind == query_kind_of<qry::GetDocumentRender>;
}

async::Task<Result<json::Tree>> PlanEngine::answer(std::shared_ptr<QueryContext> ctx, Query query) {
  // Copies of the shared pointers: each query works on the engine's one log and caches.
  Deps d{log_, env_, me_, replies_, snapshot_renders_};
  if (auto* q = std::get_if<qry::ListTimeBudgets>(&query.value)) {
    auto task = list_time_budgets(std::move(d), std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetTimeBudget>(&query.value)) {
    auto task = get_time_budget(std::move(d), std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetMyPlan>(&query.value)) {
    // Goes through the same cached path as answer_shared and then copies the tree, so both ways of
    // asking fill and use the same entries.
    auto task = copied(get_my_plan(std::move(d), std::move(ctx), std::move(*q)));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetScheduledPlan>(&query.value)) {
    auto task = copied(get_scheduled_plan(std::move(d), std::move(ctx), std::move(*q)));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetDocumentSpec>(&query.value)) {
    auto task = get_document_spec(std::move(d), std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetDocumentRender>(&query.value)) {
    auto task = get_document_render(std::move(d), std::move(ctx), std::move(*q));
    co_return co_await std::move(task);
  }
  auto task = missing(query.name());
  co_return co_await std::move(task);
}

// The two plan queries hand out the cached object itself, without a copy. Other queries go through
// answer, and their value is wrapped in a new shared reply.
async::Task<Result<std::shared_ptr<const QueryAnswer>>> PlanEngine::answer_shared(std::shared_ptr<QueryContext> ctx,
                                                                                  Query query) {
  Deps d{log_, env_, me_, replies_, snapshot_renders_};
  if (auto* q = std::get_if<qry::GetMyPlan>(&query.value)) {
    auto task = get_my_plan(std::move(d), std::move(ctx), std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetScheduledPlan>(&query.value)) {
    auto task = get_scheduled_plan(std::move(d), std::move(ctx), std::move(*q));
    co_return co_await std::move(task);
  }
  // Reached by queries that are not shared; the query is still whole here, because the branches
  // above move out of it only when they match.
  auto task = answer(std::move(ctx), std::move(query));
  auto reply = co_await std::move(task);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::make_shared<const QueryAnswer>(std::move(*reply));
}

// One object goes into both lists, so commands and queries use the same PlanLog. The store and the
// environment are taken from the state at this moment and must be set before the call; replacing
// them in the state later does not reach the engine.
void install_plan_engine(AppState& state, MeInstalls me) {
  auto engine = std::make_shared<PlanEngine>(state.event_store, state.env, std::move(me));
  state.command_engines.push_back(engine);
  state.query_engines.push_back(engine);
}

}  // namespace orvane::plan
