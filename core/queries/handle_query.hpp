#pragma once
// handle_query: the read side of the IPC boundary. Traces the query, runs the
// one case of its kind and answers with a JSON value (objects keyed in
// ascending byte order) or a message text. No case appends events or emits
// UI events.
//
// Kinds the query layer has no case of go to the context's QueryEngines
// (query_engine.hpp); one that no engine answers is
// "<Kind> is not available in this build", the same text the command
// dispatcher gives for its commands. An exception escaping a case or an
// engine answers "<Kind> failed: <what>"; it never reaches the caller.
//
// Thread-safe as far as the context is; `ctx` must outlive the task.

#include <memory>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/dto/query.hpp"
#include "core/json/tree.hpp"
#include "core/queries/query_answer.hpp"
#include "core/queries/query_context.hpp"

namespace orvane {

using QueryReply = Result<json::Tree>;
// An answer shared as an immutable value (an engine's kept reply is not
// copied, a kept thing list is not written again); what the IPC boundary
// sends as its text().
using SharedQueryReply = Result<std::shared_ptr<const QueryAnswer>>;

async::Task<QueryReply> handle_query(QueryContext& ctx, Query query);
// The same answer, the same tracing and the same failure texts as
// handle_query, with engines asked through QueryEngine::answer_shared.
async::Task<SharedQueryReply> handle_query_shared(QueryContext& ctx, Query query);

}  // namespace orvane
