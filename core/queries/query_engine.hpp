#pragma once
// QueryEngine: how an engine that is not built into the query layer (people,
// time budgets, governed things, the registry, sync diagnostics ...) answers
// query kinds. handle_query answers its own kinds first and offers every
// other kind to the context's engines in order; the first that answers it
// answers the call. Adding an engine edits neither handle_query nor
// QueryContext: the composition root puts it in AppState::query_engines.
//
// The shape matches CommandEngine, so one object can be both. Thread-safe:
// any number of queries may be answered at once.
//
// An engine that keeps built replies hands them out through answer_shared as
// immutable shared answers, so the IPC boundary sends them without a copy,
// and their text is written once (or given by the engine as text).

#include <cstddef>
#include <memory>
#include <utility>
#include <type_traits>
#include <variant>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/dto/kind_index.hpp"
#include "core/dto/query.hpp"
#include "core/json/tree.hpp"
#include "core/queries/query_answer.hpp"

namespace orvane {

class QueryContext;

// The kind index (Query::kind()) of the query type T, for answers().
template <class T>
inline constexpr std::size_t query_kind_of = detail::VariantIndexOf<T, QueryVariant>::value;

class QueryEngine {
 public:
  virtual ~QueryEngine() = default;
  // Whether this engine answers the query kind of index `kind` (Query::kind()).
  virtual bool answers(std::size_t kind) const = 0;
  // Answers one query of such a kind. `ctx` is the context handle_query was
  // given (thing index, event log, install id, host folders); it outlives
  // the task. The answer is the call's answer; an exception becomes the
  // message "{Kind} failed: {what}".
  virtual async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) = 0;
  // The same answer as an immutable shared one; by default `answer`'s,
  // moved into one.
  virtual async::Task<Result<std::shared_ptr<const QueryAnswer>>> answer_shared(std::shared_ptr<QueryContext> ctx,
                                                                              Query query) {
    auto task = answer(std::move(ctx), std::move(query));
    auto reply = co_await std::move(task);
    if (!reply) co_return fail(std::move(reply.error()));
    co_return std::make_shared<const QueryAnswer>(std::move(*reply));
  }
};

}  // namespace orvane
