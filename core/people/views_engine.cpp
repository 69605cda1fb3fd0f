/*
 * Answers three query kinds by joining rows folded from the event log with the thing index at the
 * moment of the query. install_views_engine() builds the engine from the state and adds it to the
 * state's query engines; answers() tells which kinds it takes, and answer() awaits the current
 * rows and the index, picks the matching branch and returns JSON.
 */
#include "core/people/views_engine.hpp"

#include <algorithm>

#include "core/projection/live_log_fold.hpp"
#include "core/queries/query_context.hpp"
#include "core/store/event_store.hpp"

namespace orvane::people {

ViewsEngine::ViewsEngine(std::shared_ptr<EventStore> store, std::string local_install_id, std::shared_ptr<Env> env)
    : local_install_id_(std::move(local_install_id)),
      env_(std::move(env)),
      rows_(std::make_unique<projection::LiveLogFold<ViewRowsFold>>(std::move(store), [] { return ViewRowsFold(); })) {}

ViewsEngine::~ViewsEngine() = default;

// These kinds must match the branches of answer(): a kind listed here without a branch ends in its
// final failure.
bool ViewsEngine::answers(std::size_t kind) const {
  return kind == query_kind_of<qry::GetInstallRecentActivity> || kind == query_kind_of<qry::GetThingsCollectionActivity> ||
         kind == query_kind_of<qry::GetDeviceClaimGraph>;
}

async::Task<Result<json::Tree>> ViewsEngine::answer(std::shared_ptr<QueryContext> ctx, Query query) {
  auto rows_task = rows_->current();
  auto rows = co_await std::move(rows_task);
  if (!rows) co_return fail(std::move(rows.error()));
  auto index_task = ctx->thing_index();
  const std::shared_ptr<const ThingIndex> index = co_await std::move(index_task);
  // Used when the context yields no index, so the query is still answered from the rows.
  const ThingIndex empty;
  const ThingIndex& at = index ? *index : empty;
  // Whole seconds, as the age limits count them.
  const std::int64_t now_ms = env_->now().unix_seconds * 1000;
  if (const auto* q = std::get_if<qry::GetInstallRecentActivity>(&query.value)) {
    // A limit of 0 becomes 1 and 250 becomes 100; a missing one means 20.
    const std::size_t limit = q->limit ? static_cast<std::size_t>(std::clamp<std::uint64_t>(*q->limit, 1, 100)) : 20;
    // A negative age counts as 0; without one the window is 604,800,000 ms, that is 7 days.
    const std::int64_t max_age = q->max_age_ms ? std::max<std::int64_t>(*q->max_age_ms, 0) : 604'800'000;
    co_return install_activity_json(
        build_install_recent_activity(**rows, at, q->install_id, q->things_collection_id, limit, max_age, now_ms));
  }
  if (const auto* q = std::get_if<qry::GetThingsCollectionActivity>(&query.value)) {
    co_return collection_activity_json(build_things_collection_activity(**rows, at, q->things_collection_thing_id, now_ms));
  }
  if (const auto* q = std::get_if<qry::GetDeviceClaimGraph>(&query.value)) {
    co_return device_claim_graph_json(**rows, at, local_install_id_, q->things_collection_id);
  }
  co_return fail("query kind not answered here");
}

std::shared_ptr<ViewsEngine> install_views_engine(AppState& state) {
  auto engine = std::make_shared<ViewsEngine>(state.event_store, state.install_id, state.env);
  state.query_engines.push_back(engine);
  return engine;
}

}  // namespace orvane::people
