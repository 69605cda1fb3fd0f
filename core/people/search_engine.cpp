/*
 * Answers a local search by gathering immutable snapshots, turning them into a searchable corpus
 * and returning the hits as JSON. A query enters through answer, which fetches the thing index and
 * passes it to search; search collects the remaining snapshots through inputs, and the first
 * failure ends the call. Calls share the corpus cache and the archived set, which is rebuilt under
 * a mutex.
 */
#include "core/people/search_engine.hpp"

#include <mutex>

#include "core/governed/governed_log.hpp"
#include "core/projection/live_log_fold.hpp"
#include "core/queries/query_context.hpp"
#include "core/store/event_store.hpp"
#include "core/views/collection_settings.hpp"

namespace orvane::people {

SearchEngine::SearchEngine(std::shared_ptr<EventStore> store, std::string local_install_id,
                           std::shared_ptr<PeopleEngine> people, std::shared_ptr<governed::GovernedLog> governed)
    : local_install_id_(std::move(local_install_id)),
      people_(std::move(people)),
      governed_(std::move(governed)),
      chat_(std::make_unique<projection::LiveLogFold<ChatFold>>(std::move(store), [] { return ChatFold(); })) {}

// Defined here because the header only forward-declares LiveLogFold, and destroying the unique_ptr
// needs the complete type.
SearchEngine::~SearchEngine() = default;

// The snapshots are awaited one after another, so they may stand at different log positions.
// Without a governed log, the governed and archived inputs keep their defaults.
async::Task<Result<SearchInputs>> SearchEngine::inputs(std::shared_ptr<const ThingIndex> index) {
  SearchInputs in;
  in.index = std::move(index);
  auto people_task = people_->snapshot();
  auto people = co_await std::move(people_task);
  if (!people) co_return fail(std::move(people.error()));
  in.people = std::move(*people);
  auto chat_task = chat_->current();
  auto chat = co_await std::move(chat_task);
  if (!chat) co_return fail(std::move(chat.error()));
  in.chat = std::move(*chat);
  if (governed_) {
    auto governed_task = governed_->current();
    auto governed = co_await std::move(governed_task);
    if (!governed) co_return fail(std::move(governed.error()));
    const auto& snap = *governed;
    // Points at the state inside the snapshot while sharing ownership of the whole snapshot, so
    // nothing is copied.
    in.governed = std::shared_ptr<const GovernedState>(snap, &snap->state);
    // Taken after the last await, so the mutex is never held across a suspension.
    std::lock_guard lock(archived_mu_);
    if (archived_from_ != snap->attention.get()) {
      auto set = std::make_shared<std::unordered_set<std::string>>();
      if (snap->attention) {
        for (const auto& row : views::attention_rows(*snap->attention, local_install_id_)) {
          if (row.state == ThingsCollectionAttentionState::Archived) set->insert(row.things_collection_thing_id);
        }
      }
      // Replaces the set instead of editing it, since earlier inputs may still be reading the old
      // one.
      archived_ = std::move(set);
      archived_from_ = snap->attention.get();
      // Keeps the compared map alive, so a new map cannot reuse its address and pass for
      // unchanged.
      archived_source_ = snap->attention;
    }
    in.archived = archived_;
  }
  co_return in;
}

async::Task<Result<json::Tree>> SearchEngine::search(std::shared_ptr<const ThingIndex> index, SearchRequest request) {
  auto inputs_task = inputs(std::move(index));
  auto in = co_await std::move(inputs_task);
  if (!in) co_return fail(std::move(in.error()));
  const auto corpus = cache_.corpus(*in);
  json::Tree hits = json::Tree::array();
  for (const auto& hit : search_local(*corpus, request)) hits.push_back(search_hit_json(hit));
  co_return json::Tree{{"hits", std::move(hits)}};
}

bool SearchEngine::answers(std::size_t kind) const { return kind == query_kind_of<qry::SearchLocal>; }

async::Task<Result<json::Tree>> SearchEngine::answer(std::shared_ptr<QueryContext> ctx, Query query) {
  // Points into the coroutine's own copy of the query, so it stays valid across the await below.
  const auto* q = std::get_if<qry::SearchLocal>(&query.value);
  if (q == nullptr) co_return fail("SearchLocal expected");
  auto index_task = ctx->thing_index();
  auto index = co_await std::move(index_task);
  auto task = search(std::move(index), search_request(*q));
  co_return co_await std::move(task);
}

std::shared_ptr<SearchEngine> install_search_engine(AppState& state, std::shared_ptr<PeopleEngine> people,
                                                    std::shared_ptr<governed::GovernedLog> governed) {
  auto engine = std::make_shared<SearchEngine>(state.event_store, state.install_id, std::move(people),
                                               std::move(governed));
  state.query_engines.push_back(engine);
  return engine;
}

}  // namespace orvane::people
