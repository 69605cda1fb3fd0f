#pragma once
// QueryContext: everything the query handlers read, behind one narrow
// interface, so that the handlers depend neither on the composition of the
// application state nor on the engines that are not part of a build. The
// application state provides the real one; tests provide one in memory.
//
// Implementations must be safe to call from several query tasks at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/queries/chat_preview_index.hpp"
#include "core/queries/event_log_cache.hpp"
#include "core/queries/thing_dto.hpp"
#include "core/queries/thing_view.hpp"
#include "core/things/thing_index.hpp"

namespace orvane {

// One page of the log: the readable events of the rows covered, how many
// rows it covered and the highest seq among them (the page's start when it
// covered none). A page that covered `limit` rows may be followed by more.
struct LogPage {
  std::vector<StoredDomainEvent> events;
  std::int64_t rows_scanned = 0;
  std::int64_t last_scanned_seq = 0;
};

class QueryEngine;

class QueryContext {
 public:
  virtual ~QueryContext() = default;

  // The engines that answer the kinds handle_query has no case of, asked in
  // order (query_engine.hpp). None by default.
  virtual std::span<const std::shared_ptr<QueryEngine>> query_engines() const { return {}; }

  // This installation's install id.
  virtual std::string_view install_id() const = 0;

  // --- event store; errors carry the store's display text ---
  // Events with seq above `after_seq`, ascending, at most `limit`.
  virtual async::Task<Result<std::vector<StoredDomainEvent>>> read_after_sequence(std::int64_t after_seq,
                                                                                  std::int64_t limit) = 0;
  virtual async::Task<Result<LogPage>> read_log_page(std::int64_t after_seq, std::int64_t limit) = 0;
  virtual async::Task<Result<std::vector<StoredDomainEvent>>> read_by_thing_id(std::string thing_id) = 0;
  // Changes whenever stored events are removed (wipe, purge); read before
  // the events it covers.
  virtual std::uint64_t log_generation() = 0;
  // The parsed events cached between queries.
  virtual EventLogCache& event_log_cache() = 0;
  // Where each room's messages sit in the cached log.
  virtual ChatPreviewIndex& chat_preview_index() = 0;

  // --- thing index projection ---
  // The current index; does not wait for events not yet applied.
  virtual async::Task<std::shared_ptr<const ThingIndex>> thing_index() = 0;
  virtual std::int64_t last_applied_seq() const = 0;
  virtual async::Task<bool> wait_until_caught_up(std::chrono::milliseconds limit) = 0;
  // The view of the latest snapshot, kept between queries.
  virtual ThingViewCache& thing_view_cache() = 0;

  // --- host and other engines ---
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual const BlobPresence& blobs() const = 0;
  // Appearance lines of the things governed now, from the governed-thing
  // engine's fold of the log; null when no such engine is part of this
  // build, the store's text when the log cannot be read.
  virtual async::Task<Result<std::unique_ptr<AppearanceSource>>> governed_appearance() = 0;
};

// How a context reaches the governed-thing engine's appearance lines.
using GovernedAppearanceFn = std::function<async::Task<Result<std::unique_ptr<AppearanceSource>>>()>;

// Every stored event in ascending sequence order, read through the cache:
// only the rows stored since the last call are read (in pages of 50,000; an
// unreadable row is skipped without ending the log),
// and a new log generation drops the cache first. Fails with the store's
// message.
async::Task<Result<EventLogSnapshot>> load_domain_events(QueryContext& ctx);

// Events per store read while loading the log.
inline constexpr std::int64_t kLoadPageSize = 50'000;

}  // namespace orvane
