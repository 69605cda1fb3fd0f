/*
 * Routes a query to the code that answers it, in a plain and a shared form that use the same path.
 * The entry points run a dispatch inside a guard that traces the query and turns exceptions into
 * failure replies. The dispatch asks the context's engines for kinds listed in kNotBuilt and
 * visits the variant for the rest, where overload resolution picks the handler by query type. The
 * shared form reuses the plain handlers and wraps their result, except for the two thing lists,
 * which have a shared form of their own.
 */
#include "core/queries/handle_query.hpp"

#include <exception>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "core/base/not_available.hpp"
#include "core/queries/query_engine.hpp"
#include "core/queries/status_queries.hpp"
#include "core/queries/thing_queries.hpp"

namespace orvane {
namespace {

// Kinds answered by engines outside the query layer (time budgets, people
// and local search, relay, sync diagnostics, photo blobs, datasets,
// definitions): offered to the context's engines, "not available in this
// build" when none answers. A kind must be either answered below or listed
// here.
template <class T>
constexpr bool kNotBuilt = std::disjunction_v<
    std::is_same<T, qry::ListTimeBudgets>, std::is_same<T, qry::GetTimeBudget>,
    std::is_same<T, qry::GetThingsCollectionActivity>, std::is_same<T, qry::GetMessages>,
    std::is_same<T, qry::GetThingMessages>, std::is_same<T, qry::GetConnectionStatus>,
    std::is_same<T, qry::GetPeople>, std::is_same<T, qry::GetDeviceClaimGraph>,
    std::is_same<T, qry::GetInstallRecentActivity>, std::is_same<T, qry::GetThingsCollectionAttention>,
    std::is_same<T, qry::GetThingsCollectionDefinitionAvailability>, std::is_same<T, qry::GetCollectionInventory>,
    std::is_same<T, qry::GetCommunityCommodityPackAdoptionStatus>,
    std::is_same<T, qry::ListBundledDefinitionPackStatuses>, std::is_same<T, qry::GetMyPlan>,
    std::is_same<T, qry::GetScheduledPlan>, std::is_same<T, qry::GetDocumentSpec>,
    std::is_same<T, qry::GetDocumentRender>, std::is_same<T, qry::MarketplaceListingsNear>,
    std::is_same<T, qry::MarketplaceListingsBySubject>, std::is_same<T, qry::GetExportQueueStats>,
    std::is_same<T, qry::GetSyncMailboxDebug>, std::is_same<T, qry::GetChatDeliveryState>,
    std::is_same<T, qry::GetSyncEventDump>, std::is_same<T, qry::GetRelayDebugLogs>,
    std::is_same<T, qry::GetPhotoBlob>, std::is_same<T, qry::ReadPhotoBlobChunk>,
    std::is_same<T, qry::ListRegistryDefinitions>, std::is_same<T, qry::ListExternalThingDefinitions>,
    std::is_same<T, qry::SyncPublishedDefinitions>, std::is_same<T, qry::ListDefinitionUpgradeCandidates>,
    std::is_same<T, qry::GetThingDefinition>, std::is_same<T, qry::GetDefinitionSource>,
    std::is_same<T, qry::GetGovernedThing>, std::is_same<T, qry::ListThingsByLifecycleStage>,
    std::is_same<T, qry::GetUnitSymbols>, std::is_same<T, qry::GetNextForm>, std::is_same<T, qry::GetDefinitionForm>,
    std::is_same<T, qry::SearchLocal>>;

using Ctx = std::shared_ptr<QueryContext>;

// Handlers that cannot fail, lifted to a reply.
async::Task<QueryReply> ok(async::Task<json::Tree> task) { co_return co_await std::move(task); }
// For answers computed on the spot, with nothing to await.
async::Task<QueryReply> ready(json::Tree value) { co_return value; }

// One overload per built-in kind. A new kind that has neither an overload here nor an entry in
// kNotBuilt does not compile, because the dispatch instantiates a call for each alternative of the
// query variant.
async::Task<QueryReply> answer(Ctx, qry::GetAppVersion) { return ready(std::string(queries::kAppVersion)); }
// The last argument is all that separates this from GetDeletedThings; the shared overloads below
// must pass the same flags.
async::Task<QueryReply> answer(Ctx c, qry::GetThings q) { return queries::get_things(c, std::move(q.parent_id), false); }
async::Task<QueryReply> answer(Ctx c, qry::GetThing q) { return queries::get_thing(c, std::move(q.thing_id)); }
async::Task<QueryReply> answer(Ctx c, qry::GetDeletedThings q) {
  return queries::get_things(c, std::move(q.parent_id), true);
}
// This query yields a bare json::Tree, so it goes through ok(); those that can fail, such as
// get_thing, already yield a QueryReply and are returned as they are.
async::Task<QueryReply> answer(Ctx c, qry::GetThingDescendantCount q) {
  return ok(queries::get_thing_descendant_count(c, std::move(q.thing_id)));
}
async::Task<QueryReply> answer(Ctx c, qry::GetThingDescendantIds q) {
  return ok(queries::get_thing_descendant_ids(c, std::move(q.thing_id)));
}
async::Task<QueryReply> answer(Ctx c, qry::GetThingsSubtree q) {
  return ok(queries::get_things_subtree(c, std::move(q.root_id)));
}
async::Task<QueryReply> answer(Ctx c, qry::CountThingsReferencingTimeBudget q) {
  return ok(queries::count_things_referencing_time_budget(c, std::move(q.budget_id)));
}
async::Task<QueryReply> answer(Ctx c, qry::GetThingActivity q) {
  return queries::get_thing_activity(c, std::move(q.thing_id));
}
async::Task<QueryReply> answer(Ctx c, qry::GetThingDoDate q) {
  return ok(queries::get_thing_do_date(c, std::move(q.thing_id)));
}
async::Task<QueryReply> answer(Ctx c, qry::GetThingColor q) {
  return ok(queries::get_thing_color(c, std::move(q.thing_id)));
}
async::Task<QueryReply> answer(Ctx c, qry::GetDomainEventsSince q) {
  return queries::get_domain_events_since(c, q.since_seq, q.limit);
}
async::Task<QueryReply> answer(Ctx c, qry::GetInstallId) { return ready(std::string(c->install_id())); }
async::Task<QueryReply> answer(Ctx c, qry::GetWelcomeFirstRunSeen) {
  return ready(queries::welcome_first_run_seen(*c));
}
async::Task<QueryReply> answer(Ctx c, qry::GetPresenceThingsCollectionId) {
  return ready(queries::presence_things_collection_id(c->install_id()));
}
async::Task<QueryReply> answer(Ctx c, qry::GetThingsNear q) {
  return queries::get_things_near(c, q.center_lat, q.center_lng, q.radius_km, std::move(q.include_collections));
}
async::Task<QueryReply> answer(Ctx c, qry::GetThingsCollectionChatPreview q) {
  return queries::get_things_collection_chat_preview(c, std::move(q.things_collection_thing_id), q.limit);
}
async::Task<QueryReply> answer(Ctx c, qry::GetSiblingPhotos q) {
  return ok(queries::get_sibling_photos(c, std::move(q.thing_id)));
}
async::Task<QueryReply> answer(Ctx c, qry::WaitForThingIndexReady q) {
  return ok(queries::wait_for_thing_index_ready(c, q.timeout_ms));
}

// The shared form of a built-in answer: by default the answer moved into a
// shared value; a kind whose replies are kept with the snapshot hands out
// the kept one.
template <class T>
async::Task<SharedQueryReply> answer_shared(Ctx c, T q) {
  // Overload resolution on the type of `q` finds the plain handler, so a kind added there gets its
  // shared form without further code.
  auto task = answer(std::move(c), std::move(q));
  auto reply = co_await std::move(task);
  // The error is passed on unchanged, which keeps the failure text the same in both forms.
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::make_shared<const QueryAnswer>(std::move(*reply));
}
// A non-template overload wins over the template above for an exact match, so this kind skips the
// plain handler and its wrapping.
async::Task<SharedQueryReply> answer_shared(Ctx c, qry::GetThings q) {
  return queries::get_things_shared(std::move(c), std::move(q.parent_id), false);
}
async::Task<SharedQueryReply> answer_shared(Ctx c, qry::GetDeletedThings q) {
  return queries::get_things_shared(std::move(c), std::move(q.parent_id), true);
}

// Reads the same trait that the dispatch tests at compile time, so the run-time choice and the
// compiled branches cannot disagree.
bool is_built_in(const Query& query) {
  return std::visit([](const auto& q) { return !kNotBuilt<std::remove_cvref_t<decltype(q)>>; }, query.value);
}

// Gives the visitor a body for the kinds in kNotBuilt, which have no answer overload. The dispatch
// returns before its visit for those kinds, so this does not run in practice.
template <class Reply>
async::Task<Reply> unreachable_kind(std::string_view name) {
  co_return fail(not_available_in_build(name));
}

// Engines answer the kinds the query layer has no case of.
async::Task<QueryReply> ask_engine(const std::shared_ptr<QueryEngine>& engine, Ctx ctx, Query query) {
  return engine->answer(std::move(ctx), std::move(query));
}
// The engine is taken by value: the coroutine frame then owns a reference and keeps the engine
// alive until its answer has arrived.
async::Task<SharedQueryReply> ask_engine_shared(std::shared_ptr<QueryEngine> engine, Ctx ctx, Query query) {
  auto task = engine->answer_shared(std::move(ctx), std::move(query));
  co_return co_await std::move(task);
}

// One dispatch for both forms: `shared` picks answer_shared (and the
// engines' answer_shared) over answer.
template <bool shared>
async::Task<std::conditional_t<shared, SharedQueryReply, QueryReply>> dispatch(Ctx ctx, Query query) {
  using Reply = std::conditional_t<shared, SharedQueryReply, QueryReply>;
  // Engines are asked only for kinds in kNotBuilt, so one that claims a built-in kind is not
  // consulted.
  if (!is_built_in(query)) {
    for (const auto& engine : ctx->query_engines()) {
      // Null entries are skipped. The first engine that claims the kind decides the reply, even if
      // it fails; later ones are not tried. Moving the query inside the loop is fine because both
      // branches return at once.
      if (engine && engine->answers(query.kind())) {
        if constexpr (shared) {
          auto task = ask_engine_shared(engine, ctx, std::move(query));
          co_return co_await std::move(task);
        } else {
          auto task = ask_engine(engine, ctx, std::move(query));
          co_return co_await std::move(task);
        }
      }
    }
    // Reached only when no engine took the query, so it has not been moved from and its name is
    // still readable.
    co_return fail(not_available_in_build(query.name()));
  }
  // std::visit needs one return type for all alternatives, hence the explicit Task<Reply>. The
  // handler takes its query by value, moved out of the variant.
  auto task = std::visit(
      [&](auto& q) -> async::Task<Reply> {
        using T = std::remove_cvref_t<decltype(q)>;
        // Must be a compile-time test: with a plain `if`, the calls below would have to compile
        // for kinds that have no handler.
        if constexpr (kNotBuilt<T>) {
          return unreachable_kind<Reply>(T::kind_name);
        } else if constexpr (shared) {
          return answer_shared(ctx, std::move(q));
        } else {
          return answer(ctx, std::move(q));
        }
      },
      query.value);
  co_return co_await std::move(task);
}

// Runs one dispatch with the query traced and any exception turned into
// "<Kind> failed: ...".
template <class Reply>
async::Task<Reply> guarded(QueryContext& ctx, Query query, async::Task<Reply> (*run)(Ctx, Query)) {
  // Tracing comes before the query is moved into the dispatch.
  trace_query(query);
  // An own copy of the name, because the handlers below need it after `query` has been moved away.
  // The context pointer that follows is built from an empty shared_ptr, so it counts no owners and
  // never deletes `ctx`.
  const std::string kind(query.name());
  // The handlers share the context; the caller keeps it alive for the task.
  const Ctx shared(std::shared_ptr<void>(), &ctx);
  // The await has to stay inside the try. Returning the task unawaited would leave the block
  // before the handler had finished, and its exceptions would miss the catches.
  try {
    auto task = run(shared, std::move(query));
    co_return co_await std::move(task);
  } catch (const std::exception& e) {
    // A bug in a case or an engine must not take the process down with it.
    co_return fail(fmt::format("{} failed: {}", kind, e.what()));
  } catch (...) {
    // A thrown value not derived from std::exception offers no text to quote.
    co_return fail(fmt::format("{} failed: unknown error", kind));
  }
}

}  // namespace

// The template argument of dispatch fixes the reply form, and Reply has to match it: <false>
// yields QueryReply, <true> SharedQueryReply.
async::Task<QueryReply> handle_query(QueryContext& ctx, Query query) {
  auto task = guarded<QueryReply>(ctx, std::move(query), &dispatch<false>);
  co_return co_await std::move(task);
}

async::Task<SharedQueryReply> handle_query_shared(QueryContext& ctx, Query query) {
  auto task = guarded<SharedQueryReply>(ctx, std::move(query), &dispatch<true>);
  co_return co_await std::move(task);
}

}  // namespace orvane
