#pragma once
// The local search engine: answers SearchLocal over one set of immutable
// snapshots (the thing index, the governed state and collection attention,
// the people tree and the chat messages, each kept current from the log),
// with the haystacks built once per snapshot. No lock of the thing index is
// held while searching.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/people/local_search.hpp"
#include "core/people/people_engine.hpp"
#include "core/queries/query_engine.hpp"

namespace orvane {
namespace governed {
class GovernedLog;
}
namespace projection {
template <class Fold>
class LiveLogFold;
}
}  // namespace orvane

namespace orvane::people {

class SearchEngine final : public QueryEngine {
 public:
  // `governed` may be null: titles are then display labels and no
  // collection counts as archived.
  SearchEngine(std::shared_ptr<EventStore> store, std::string local_install_id, std::shared_ptr<PeopleEngine> people,
               std::shared_ptr<governed::GovernedLog> governed);
  ~SearchEngine() override;

  // The snapshots a search over the given thing index reads.
  async::Task<Result<SearchInputs>> inputs(std::shared_ptr<const ThingIndex> index);
  // The hits of a search as {"hits": [...]}.
  async::Task<Result<json::Tree>> search(std::shared_ptr<const ThingIndex> index, SearchRequest request);

  bool answers(std::size_t kind) const override;
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override;

 private:
  std::string local_install_id_;
  std::shared_ptr<PeopleEngine> people_;
  std::shared_ptr<governed::GovernedLog> governed_;
  std::unique_ptr<projection::LiveLogFold<ChatFold>> chat_;
  SearchCorpusCache cache_;
  // The archived set of the latest attention map, rebuilt when it changes.
  std::mutex archived_mu_;
  const void* archived_from_ = nullptr;
  std::shared_ptr<const void> archived_source_;
  std::shared_ptr<const std::unordered_set<std::string>> archived_;
};

// Makes the engine over the state's store, install id, people engine and
// the governed engine's log, and adds it to `state.query_engines`.
std::shared_ptr<SearchEngine> install_search_engine(AppState& state, std::shared_ptr<PeopleEngine> people,
                                                    std::shared_ptr<governed::GovernedLog> governed);

}  // namespace orvane::people
