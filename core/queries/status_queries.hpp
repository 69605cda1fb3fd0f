#pragma once
// Queries about the installation and the raw log: version, install id,
// welcome flag, presence collection id, pages of stored events, the wait
// for the thing index, the history of one thing and the chat preview of a
// Things collection.
//
// Coroutines; the context must outlive each task.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/json/tree.hpp"
#include "core/queries/query_context.hpp"

namespace orvane::queries {

inline constexpr std::string_view kAppVersion = "0.1.0";

// The presence Things collection of an install: the version 5 UUID of
// "https://orvane.invalid/presence/<install id>" in the URL namespace. The
// prefix is fixed for good: it decides every installation's id.
std::string presence_things_collection_id(std::string_view install_id);

// The welcome flag of "ui_prefs.json" in the data directory; false when the
// host knows no data directory or the file does not read.
bool welcome_first_run_seen(const QueryContext& ctx);

// Array of stored events after `since_seq`; a limit beyond the signed range
// is clamped to it (never taken as "no limit").
async::Task<Result<json::Tree>> get_domain_events_since(std::shared_ptr<QueryContext> ctx, std::int64_t since_seq,
                                                        std::uint64_t limit);

// Waits between 100 ms and 30 s for the index to apply every stored event;
// {"ready", "lastAppliedSeq"}.
std::chrono::milliseconds clamp_index_wait(std::uint64_t timeout_ms);
async::Task<json::Tree> wait_for_thing_index_ready(std::shared_ptr<QueryContext> ctx, std::uint64_t timeout_ms);

// Array of `ThingActivity`, one per event filed under the thing.
async::Task<Result<json::Tree>> get_thing_activity(std::shared_ptr<QueryContext> ctx, std::string thing_id);

// The earliest `limit` (1..200, 40 when none) non-blank messages of the
// collection's room and its direct children, joined with single spaces;
// none for an unknown or blank collection.
std::optional<std::string> collection_chat_preview_text(std::span<const StoredDomainEvent> events,
                                                        std::string_view collection_id, std::size_t limit);
async::Task<Result<json::Tree>> get_things_collection_chat_preview(std::shared_ptr<QueryContext> ctx,
                                                                   std::string collection_id,
                                                                   std::optional<std::uint64_t> limit);

}  // namespace orvane::queries
