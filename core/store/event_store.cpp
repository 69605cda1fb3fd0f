#include "core/store/event_store.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <type_traits>
#include <variant>

#include "core/async/mpsc.hpp"
#include "core/base/device_log.hpp"
#include "core/base/trace.hpp"
#include "core/host/host.hpp"
#include "core/sqlite/worker.hpp"

namespace orvane {

using async::BroadcastReceiver;
using async::BroadcastSender;
using async::Task;
using sqlite::Connection;
using sqlite::SqliteError;
using sqlite::SqlResult;

std::string EventStoreError::message() const {
  switch (kind) {
    case Kind::WorkerClosed: return std::string(sqlite::kWorkerClosed);
    case Kind::DbOpen: return "db open error: " + detail;
    case Kind::Db: return "db error: " + detail;
    case Kind::Json: return "json error: " + detail;
  }
  return detail;
}

namespace {

constexpr std::string_view kInsertLocal =
    "INSERT OR IGNORE INTO domain_events( event_id, event_type, created_ts, thing_id, thing_type, creator, "
    "payload_json, locally_appended ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)";
constexpr std::string_view kInsertImported =
    "INSERT OR IGNORE INTO domain_events( event_id, event_type, created_ts, thing_id, thing_type, creator, "
    "payload_json, locally_appended ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)";
constexpr std::string_view kReadBack = "SELECT seq, payload_json FROM domain_events WHERE event_id = ?1";
constexpr std::string_view kPage =
    "SELECT seq, payload_json FROM domain_events WHERE seq > ?1 ORDER BY seq ASC LIMIT ?2";
constexpr std::string_view kLocalPage =
    "SELECT seq, payload_json FROM domain_events WHERE seq > ?1 AND locally_appended = 1 ORDER BY seq ASC LIMIT ?2";
constexpr std::string_view kByThing =
    "SELECT seq, payload_json FROM domain_events WHERE thing_id = ?1 ORDER BY seq ASC";
constexpr std::string_view kSeqOfId = "SELECT seq FROM domain_events WHERE event_id = ?1";
constexpr std::string_view kHead = "SELECT COALESCE(MAX(seq), 0) FROM domain_events";
// The total is the kept row count (counting the table at each start reads a
// whole index), and only the few rows after `seq` are walked: a range scan
// up to `seq` would read every row of the table.
constexpr std::string_view kRowsThrough =
    "SELECT COALESCE((SELECT rows FROM eventstore_row_count WHERE id = 1), (SELECT COUNT(*) FROM domain_events)) - "
    "(SELECT COUNT(*) FROM domain_events WHERE seq > ?1)";
// The row count of domain_events, kept by triggers so that every writer of
// the file (this store's worker, the side tables' connections, an older
// build of the application) keeps it.
constexpr const char* kRowCountTriggers =
    "CREATE TRIGGER IF NOT EXISTS domain_events_count_insert AFTER INSERT ON domain_events "
    "BEGIN UPDATE eventstore_row_count SET rows = rows + 1 WHERE id = 1; END;"
    "CREATE TRIGGER IF NOT EXISTS domain_events_count_delete AFTER DELETE ON domain_events "
    "BEGIN UPDATE eventstore_row_count SET rows = rows - 1 WHERE id = 1; END;";
constexpr const char* kDropRowCountTriggers =
    "DROP TRIGGER IF EXISTS domain_events_count_insert; DROP TRIGGER IF EXISTS domain_events_count_delete;";
constexpr std::string_view kDeleteOne = "DELETE FROM domain_events WHERE event_id = ?1";
constexpr std::string_view kMoveToEnd =
    "UPDATE domain_events SET seq = (SELECT MAX(seq) FROM domain_events) + 1 WHERE event_id = ?1";
constexpr const char* kRaiseSequence =
    "UPDATE sqlite_sequence SET seq = (SELECT MAX(seq) FROM domain_events) "
    "WHERE name = 'domain_events' AND seq < (SELECT MAX(seq) FROM domain_events)";

EventStoreError db_error(const SqliteError& e) { return EventStoreError{EventStoreError::Kind::Db, e.display()}; }
EventStoreError worker_closed() { return EventStoreError{EventStoreError::Kind::WorkerClosed, {}}; }

// What the worker publishes through; the handle holds copies of the same
// senders, so the broadcasts close once both are gone.
struct WorkerContext {
  BroadcastSender<SharedStoredEvent> stored;
  BroadcastSender<SharedStoredEvent> local_appends;
  BroadcastSender<EventStoreInvalidation> invalidation;
  PurgeSelector purge_selector;
  // Rows left out of reads because they could not be read as events.
  std::atomic<std::uint64_t> rows_skipped{0};
};

// Rolls back a transaction that a failed step leaves open.
class Transaction {
 public:
  explicit Transaction(Connection& c) : c_(c) {}
  ~Transaction() {
    if (!committed_) c_.rollback_if_open();
  }
  SqlResult<void> begin() { return c_.begin_deferred(); }
  SqlResult<void> commit() {
    committed_ = true;
    return c_.commit();
  }

 private:
  Connection& c_;
  bool committed_ = false;
};

struct RowValues {
  std::string_view event_id, event_type, created_ts, thing_id, thing_type, creator, payload;
};

// The row of `ev`; its text is written into `payload`, scratch space that a
// batch reuses from one event to the next.
StoreResult<RowValues> row_values(const DomainEvent& ev, std::string& payload) {
  RowValues v{id(ev), event_type(ev), created_ts(ev), thing_id(ev), {}, {}, {}};
  if (const auto* created = ev.get_if<ThingCreated>()) {
    v.thing_type = created->thing_type;
    v.creator = created->creator;
  }
  payload.clear();
  if (auto r = write_event_json(ev, payload); !r) {
    return std::unexpected(EventStoreError{EventStoreError::Kind::Json, r.error().message});
  }
  v.payload = payload;
  return v;
}

// Executes the INSERT OR IGNORE; the number of rows it stored (0 or 1).
SqlResult<std::int64_t> insert_row(Connection& c, const RowValues& v, bool local) {
  auto st = c.cached(local ? kInsertLocal : kInsertImported);
  if (!st) return std::unexpected(st.error());
  std::string_view texts[] = {v.event_id, v.event_type, v.created_ts, v.thing_id, v.thing_type, v.creator, v.payload};
  for (int i = 0; i < 7; ++i) {
    if (auto r = (*st)->bind(i + 1, texts[i]); !r) return std::unexpected(r.error());
  }
  if (auto r = (*st)->run(); !r) return std::unexpected(r.error());
  return c.changes();
}

SqlResult<std::optional<StoredDomainEvent>> fetch_stored_by_event_id(Connection& c, std::string_view event_id) {
  auto st = c.cached(kReadBack);
  if (!st) return std::unexpected(st.error());
  if (auto r = (*st)->bind(1, event_id); !r) return std::unexpected(r.error());
  auto row = (*st)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<StoredDomainEvent>();
  std::int64_t seq = (*st)->column_int64(0);
  auto ev = parse_domain_event_json((*st)->column_text(1));
  if (!ev) return std::optional<StoredDomainEvent>();
  return std::optional<StoredDomainEvent>(StoredDomainEvent{seq, std::move(*ev)});
}

// Stores one event inside the caller's transaction: the read-back event and
// whether the row is new.
StoreResult<std::pair<StoredDomainEvent, bool>> store_one(Connection& c, const DomainEvent& ev, bool local,
                                                          std::string& payload) {
  auto values = row_values(ev, payload);
  if (!values) return std::unexpected(values.error());
  auto n = insert_row(c, *values, local);
  if (!n) return std::unexpected(db_error(n.error()));
  if (*n == 1) {
    // A new row holds exactly the text just bound, under the rowid SQLite
    // just gave it; reading it back by id would return the same two values.
    // The text is still read as stored events are, so an event that could
    // not be read back is refused here rather than stored.
    auto back = parse_domain_event_json(payload);
    if (!back) return std::unexpected(db_error(sqlite::no_row_error()));
    return std::pair{StoredDomainEvent{c.last_insert_rowid(), std::move(*back)}, true};
  }
  auto back = fetch_stored_by_event_id(c, values->event_id);
  if (!back) return std::unexpected(db_error(back.error()));
  if (!*back) return std::unexpected(db_error(sqlite::no_row_error()));
  return std::pair{std::move(**back), false};
}

// Publishes to a broadcast only when someone listens: a value sent without
// receivers is dropped anyway.
template <class T>
void publish(BroadcastSender<T>& to, const T& value) {
  if (to.receiver_count() > 0) to.send(value);
}

// One shared event for both broadcasts.
void publish_stored(WorkerContext& ctx, const SharedStoredEvent& stored, bool local) {
  publish(ctx.stored, stored);
  if (local) publish(ctx.local_appends, stored);
}

// A committed batch goes out whole on each broadcast: a reader that drains
// what was published (a live fold) must not see a thing's creation without
// the events stored with it.
void publish_stored_batch(WorkerContext& ctx, const std::vector<SharedStoredEvent>& batch, bool local) {
  if (ctx.stored.receiver_count() > 0) ctx.stored.send_all(batch);
  if (local && ctx.local_appends.receiver_count() > 0) ctx.local_appends.send_all(batch);
}

StoreResult<AppendResult> do_append(Connection& c, WorkerContext& ctx, const DomainEvent& ev) {
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return std::unexpected(db_error(r.error()));
  std::string payload;
  auto stored = store_one(c, ev, true, payload);
  if (!stored) return std::unexpected(stored.error());
  if (auto r = tx.commit(); !r) return std::unexpected(db_error(r.error()));
  auto& [back, is_new] = *stored;
  AppendResult result{is_new ? AppendResult::Kind::Appended : AppendResult::Kind::AlreadyPresent, back.seq};
  if (!is_new) {
    trace::append_result("append", back.event, result);
    return result;
  }
  auto shared = std::make_shared<const StoredDomainEvent>(std::move(back));
  publish_stored(ctx, shared, true);
  trace::append_result("append", shared->event, result);
  return result;
}

StoreResult<ImportResult> do_import(Connection& c, WorkerContext& ctx, const DomainEvent& ev) {
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return std::unexpected(db_error(r.error()));
  std::string payload;
  auto stored = store_one(c, ev, false, payload);
  if (!stored) return std::unexpected(stored.error());
  if (auto r = tx.commit(); !r) return std::unexpected(db_error(r.error()));
  auto& [back, is_new] = *stored;
  ImportResult result{is_new ? ImportResult::Kind::Imported : ImportResult::Kind::AlreadyPresent, back.seq};
  if (!is_new) {
    trace::import_result("import", back.event, result);
    return result;
  }
  auto shared = std::make_shared<const StoredDomainEvent>(std::move(back));
  publish_stored(ctx, shared, false);
  trace::import_result("import", shared->event, result);
  return result;
}

// Stores `events` in one transaction, telling `each` of every stored event
// and whether it is new; the new ones are returned, to publish once committed.
template <class Each>
StoreResult<std::vector<SharedStoredEvent>> store_all(Connection& c, const std::vector<DomainEvent>& events,
                                                      bool local, Each each) {
  std::vector<SharedStoredEvent> fresh;
  std::string payload;
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return std::unexpected(db_error(r.error()));
  for (const auto& ev : events) {
    auto stored = store_one(c, ev, local, payload);
    if (!stored) return std::unexpected(stored.error());
    auto& [back, is_new] = *stored;
    each(back, is_new);
    if (is_new) fresh.push_back(std::make_shared<const StoredDomainEvent>(std::move(back)));
  }
  if (auto r = tx.commit(); !r) return std::unexpected(db_error(r.error()));
  return fresh;
}

StoreResult<std::vector<AppendResult>> do_append_batch(Connection& c, WorkerContext& ctx,
                                                       const std::vector<DomainEvent>& events) {
  std::vector<AppendResult> results;
  if (events.empty()) return results;
  results.reserve(events.size());
  auto fresh = store_all(c, events, true, [&](const StoredDomainEvent& back, bool is_new) {
    AppendResult result{is_new ? AppendResult::Kind::Appended : AppendResult::Kind::AlreadyPresent, back.seq};
    trace::append_result("append_batch", back.event, result);
    results.push_back(result);
  });
  if (!fresh) return std::unexpected(fresh.error());
  publish_stored_batch(ctx, *fresh, true);
  return results;
}

StoreResult<std::vector<ImportResult>> do_import_batch(Connection& c, WorkerContext& ctx,
                                                       const std::vector<DomainEvent>& events) {
  std::vector<ImportResult> results;
  if (events.empty()) return results;
  results.reserve(events.size());
  auto fresh = store_all(c, events, false, [&](const StoredDomainEvent& back, bool is_new) {
    ImportResult result{is_new ? ImportResult::Kind::Imported : ImportResult::Kind::AlreadyPresent, back.seq};
    trace::import_result("import_batch", back.event, result);
    results.push_back(result);
  });
  if (!fresh) return std::unexpected(fresh.error());
  publish_stored_batch(ctx, *fresh, false);
  return results;
}

// Reads are split between the two threads: the worker steps SQLite and
// copies the rows out as stored, the caller parses them. So the events are
// built, and later freed, on the thread that uses them, and parsing one
// stretch of rows overlaps with stepping through the next.

// A stretch of rows (seq, payload_json) as stored: the payloads back to back
// in `text`, each row's seq with the end of its payload.
struct StoredRows {
  struct Row {
    std::int64_t seq;
    std::size_t end;
  };
  std::string text;
  std::vector<Row> rows;
};

// Rows per stretch sent to the caller: few enough that parsing starts early,
// enough that the hand-overs cost nothing next to the rows.
constexpr std::size_t kStretchRows = 512;

// Copies up to `max_rows` rows of `st` into `out`; false once `st` is done.
SqlResult<bool> copy_rows(sqlite::Statement& st, StoredRows& out, std::size_t max_rows) {
  while (out.rows.size() < max_rows) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    std::int64_t seq = st.column_int64(0);
    out.text.append(st.column_text(1));
    out.rows.push_back({seq, out.text.size()});
  }
  return true;
}

// Appends the events of `stretch` to `page`, skipping the rows the parser
// cannot read (it traces each), and counts its rows as scanned.
template <class Event>
void parse_rows(const StoredRows& stretch, BasicEventPage<Event>& page) {
  std::string_view text = stretch.text;
  std::size_t begin = 0;
  for (const auto& row : stretch.rows) {
    if (auto ev = parse_domain_event_json(text.substr(begin, row.end - begin))) {
      if constexpr (std::is_same_v<Event, SharedStoredEvent>) {
        page.events.push_back(std::make_shared<const StoredDomainEvent>(row.seq, std::move(*ev)));
      } else {
        page.events.emplace_back(row.seq, std::move(*ev));
      }
    } else if (page.rows_skipped++ == 0) {
      page.first_skipped_seq = row.seq;
    }
    begin = row.end;
  }
  page.rows_scanned += static_cast<std::int64_t>(stretch.rows.size());
  if (!stretch.rows.empty()) page.last_scanned_seq = stretch.rows.back().seq;
}

// One device-log line per read that had to leave rows out, so a log that
// cannot be read in full shows in the diagnostics and not only in traces.
template <class Event>
void report_skipped(const BasicEventPage<Event>& page, std::atomic<std::uint64_t>& counter) {
  if (page.rows_skipped == 0) return;
  counter.fetch_add(static_cast<std::uint64_t>(page.rows_skipped));
  device_log::push("event-store",
                   fmt::format("skipped {} unreadable stored event{} (first at seq {})", page.rows_skipped,
                               page.rows_skipped == 1 ? "" : "s", page.first_skipped_seq));
}

// What a read sends its caller: stretches of rows, then its outcome.
using RowsMessage = std::variant<StoredRows, StoreResult<void>>;
using RowsSender = async::UnboundedSender<RowsMessage>;

// Sends the rows of the statement `st` in stretches, then the outcome. Stops
// once the caller is gone: a read does nothing that outlives its answer.
void send_rows(SqlResult<sqlite::StatementLease> st, RowsSender& out) {
  if (!st) return (void)out.send(StoreResult<void>(std::unexpected(db_error(st.error()))));
  std::size_t text_size = 0;  // of the last stretch, as a guess for the next
  while (true) {
    StoredRows stretch;
    stretch.rows.reserve(kStretchRows);
    stretch.text.reserve(text_size + text_size / 8);
    auto more = copy_rows(**st, stretch, kStretchRows);
    if (!more) return (void)out.send(StoreResult<void>(std::unexpected(db_error(more.error()))));
    text_size = stretch.text.size();
    if (!stretch.rows.empty() && !out.send(std::move(stretch))) return;
    if (!*more) return (void)out.send(StoreResult<void>());
  }
}

// The page query, bound.
SqlResult<sqlite::StatementLease> page_statement(Connection& c, std::int64_t after_seq, std::int64_t limit,
                                                 bool only_local) {
  auto st = c.cached(only_local ? kLocalPage : kPage);
  if (!st) return st;
  if (auto r = (*st)->bind(1, after_seq); !r) return std::unexpected(r.error());
  if (auto r = (*st)->bind(2, limit); !r) return std::unexpected(r.error());
  return st;
}

SqlResult<sqlite::StatementLease> thing_statement(Connection& c, const std::string& thing) {
  auto st = c.cached(kByThing);
  if (!st) return st;
  if (auto r = (*st)->bind(1, thing); !r) return std::unexpected(r.error());
  return st;
}

// The whole log, parsed on the worker (for the purges, which run there).
StoreResult<EventPage> read_whole_log(Connection& c, std::atomic<std::uint64_t>& counter) {
  auto st = page_statement(c, 0, -1, false);
  if (!st) return std::unexpected(db_error(st.error()));
  StoredRows all;
  if (auto r = copy_rows(**st, all, SIZE_MAX); !r) return std::unexpected(db_error(r.error()));
  EventPage page;
  page.events.reserve(all.rows.size());
  parse_rows(all, page);
  report_skipped(page, counter);
  return page;
}

// The events of a page, for the reads that answer with events alone.
Task<StoreResult<std::vector<StoredDomainEvent>>> events_of(Task<StoreResult<EventPage>> read) {
  auto page = co_await std::move(read);
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return std::move(page->events);
}

StoreResult<std::optional<std::int64_t>> local_seq_for_event_id_inner(Connection& c, const std::string& event_id) {
  auto st = c.cached(kSeqOfId);
  if (!st) return std::unexpected(db_error(st.error()));
  if (auto r = (*st)->bind(1, event_id); !r) return std::unexpected(db_error(r.error()));
  auto row = (*st)->step();
  if (!row) return std::unexpected(db_error(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>((*st)->column_int64(0));
}

StoreResult<std::int64_t> head_seq_inner(Connection& c) {
  auto st = c.cached(kHead);
  if (!st) return std::unexpected(db_error(st.error()));
  auto row = (*st)->step();
  if (!row) return std::unexpected(db_error(row.error()));
  return *row ? (*st)->column_int64(0) : 0;
}

StoreResult<std::int64_t> count_rows_through_inner(Connection& c, std::int64_t seq) {
  auto st = c.cached(kRowsThrough);
  if (!st) return std::unexpected(db_error(st.error()));
  if (auto r = (*st)->bind(1, seq); !r) return std::unexpected(db_error(r.error()));
  auto row = (*st)->step();
  if (!row) return std::unexpected(db_error(row.error()));
  return *row ? (*st)->column_int64(0) : 0;
}

void emit_invalidation(WorkerContext& ctx, EventStoreInvalidation notice) { ctx.invalidation.send(std::move(notice)); }

StoreResult<void> do_wipe(Connection& c, WorkerContext& ctx) {
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return std::unexpected(db_error(r.error()));
  // Without the triggers the table is emptied at once rather than row by
  // row; the count is set, and the triggers put back, in the same
  // transaction.
  if (auto r = c.exec(kDropRowCountTriggers); !r) return std::unexpected(db_error(r.error()));
  if (auto r = c.exec("DELETE FROM domain_events"); !r) return std::unexpected(db_error(r.error()));
  if (auto r = c.exec("UPDATE eventstore_row_count SET rows = 0 WHERE id = 1"); !r) {
    return std::unexpected(db_error(r.error()));
  }
  if (auto r = c.exec(kRowCountTriggers); !r) return std::unexpected(db_error(r.error()));
  if (auto r = c.exec("DELETE FROM sqlite_sequence WHERE name = 'domain_events'"); !r) {
    return std::unexpected(db_error(r.error()));
  }
  if (auto r = tx.commit(); !r) return std::unexpected(db_error(r.error()));
  emit_invalidation(ctx, EventStoreInvalidation{EventStoreInvalidation::Kind::AllWiped, {}});
  return {};
}

StoreResult<std::vector<std::string>> purge_things_collection_after_seq_inner(
    Connection& c, WorkerContext& ctx, const std::string& collection_id, std::int64_t after_seq,
    const std::unordered_set<std::string>& excluded) {
  if (!ctx.purge_selector) {
    return std::unexpected(EventStoreError{EventStoreError::Kind::Db, "purge is not available in this store"});
  }
  auto all = read_whole_log(c, ctx.rows_skipped);
  if (!all) return std::unexpected(all.error());
  std::vector<std::string> ids = ctx.purge_selector(all->events, collection_id, after_seq, excluded);
  if (ids.empty()) return ids;
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return std::unexpected(db_error(r.error()));
  for (const auto& event_id : ids) {
    auto st = c.cached(kDeleteOne);
    if (!st) return std::unexpected(db_error(st.error()));
    if (auto r = (*st)->bind(1, event_id); !r) return std::unexpected(db_error(r.error()));
    if (auto r = (*st)->run(); !r) return std::unexpected(db_error(r.error()));
  }
  if (auto r = tx.commit(); !r) return std::unexpected(db_error(r.error()));
  emit_invalidation(ctx, EventStoreInvalidation{EventStoreInvalidation::Kind::ThingsCollectionPurged, collection_id});
  return ids;
}

StoreResult<std::vector<std::optional<std::int64_t>>> move_events_to_end_inner(Connection& c, WorkerContext& ctx,
                                                                               const std::string& collection_id,
                                                                               const std::vector<std::string>& ids) {
  std::vector<std::optional<std::int64_t>> seqs;
  seqs.reserve(ids.size());
  if (ids.empty()) return seqs;
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return std::unexpected(db_error(r.error()));
  bool moved = false;
  for (const auto& event_id : ids) {
    auto st = c.cached(kMoveToEnd);
    if (!st) return std::unexpected(db_error(st.error()));
    if (auto r = (*st)->bind(1, std::string_view(event_id)); !r) return std::unexpected(db_error(r.error()));
    if (auto r = (*st)->run(); !r) return std::unexpected(db_error(r.error()));
    if (c.changes() == 0) {
      seqs.emplace_back();
      continue;
    }
    auto head = head_seq_inner(c);
    if (!head) return std::unexpected(head.error());
    seqs.emplace_back(*head);
    moved = true;
  }
  // A seq given by an update does not raise AUTOINCREMENT's high mark: it is
  // raised here, so that no seq is given twice, even once the moved rows are
  // purged.
  if (moved) {
    if (auto r = c.exec(kRaiseSequence); !r) return std::unexpected(db_error(r.error()));
  }
  if (auto r = tx.commit(); !r) return std::unexpected(db_error(r.error()));
  if (moved) {
    emit_invalidation(ctx, EventStoreInvalidation{EventStoreInvalidation::Kind::ThingsCollectionPurged, collection_id});
  }
  return seqs;
}

// A decimal integer: optional sign, digits, within 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_duplicate_column(const SqliteError& e) { return e.display().starts_with("duplicate column name"); }

}  // namespace

SqlResult<void> event_store_migrate(Connection& conn) {
  auto r = conn.exec(
      "CREATE TABLE IF NOT EXISTS eventstore_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS domain_events("
      " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
      " event_id TEXT NOT NULL UNIQUE,"
      " event_type TEXT NOT NULL,"
      " created_ts TEXT NOT NULL,"
      " thing_id TEXT NOT NULL DEFAULT '',"
      " thing_type TEXT NOT NULL DEFAULT 'task',"
      " creator TEXT NOT NULL DEFAULT '',"
      " payload_json TEXT NOT NULL);"
      "CREATE INDEX IF NOT EXISTS domain_events_type_seq ON domain_events(event_type, seq);");
  if (!r) return r;
  // Files from before these columns existed gain them here. Only an existing
  // column is expected to fail; a busy or locked file must fail the attempt.
  for (const char* alter : {"ALTER TABLE domain_events ADD COLUMN thing_id TEXT NOT NULL DEFAULT ''",
                            "ALTER TABLE domain_events ADD COLUMN thing_type TEXT NOT NULL DEFAULT 'task'",
                            "ALTER TABLE domain_events ADD COLUMN creator TEXT NOT NULL DEFAULT ''",
                            "ALTER TABLE domain_events ADD COLUMN locally_appended INTEGER NOT NULL DEFAULT 0"}) {
    auto a = conn.exec(alter);
    if (!a && !is_duplicate_column(a.error())) return a;
  }
  if (r = conn.exec("CREATE INDEX IF NOT EXISTS domain_events_thing_id ON domain_events(thing_id)"); !r) return r;
  // A file from before the kept row count is counted once, here (a file that
  // has it is not counted again); the count and its triggers come in one
  // transaction, so that no row goes uncounted.
  {
    Transaction tx(conn);
    if (r = tx.begin(); !r) return r;
    if (r = conn.exec(
            "CREATE TABLE IF NOT EXISTS eventstore_row_count(id INTEGER PRIMARY KEY CHECK (id = 1),"
            " rows INTEGER NOT NULL);"
            "INSERT INTO eventstore_row_count(id, rows) SELECT 1, (SELECT COUNT(*) FROM domain_events)"
            " WHERE NOT EXISTS (SELECT 1 FROM eventstore_row_count);");
        !r) {
      return r;
    }
    if (r = conn.exec(kRowCountTriggers); !r) return r;
    if (r = tx.commit(); !r) return r;
  }
  auto st = conn.prepare("SELECT value FROM eventstore_meta WHERE key = 'stream_schema_version'");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (*row) {
    auto v = parse_i64(st->column_text(0));
    if (v && *v > 1) return {};
  }
  st->reset();
  auto ins = conn.prepare("INSERT OR REPLACE INTO eventstore_meta(key, value) VALUES('stream_schema_version', ?1)");
  if (!ins) return std::unexpected(ins.error());
  if (auto b = ins->bind(1, std::string_view("1")); !b) return b;
  return ins->run();
}

struct SqliteDomainEventStore::Impl {
  std::shared_ptr<WorkerContext> ctx;
  BroadcastSender<SharedStoredEvent> stored_tx;
  BroadcastSender<SharedStoredEvent> local_appends_tx;
  BroadcastSender<EventStoreInvalidation> invalidation_tx;
  // Last, so it is destroyed (and joined) first.
  std::unique_ptr<sqlite::Worker> worker;

  // Runs `fn(connection, context)` on the worker.
  template <class T, class F>
  Task<StoreResult<T>> call(F fn) {
    auto job = [ctx = ctx, fn = std::move(fn)](Connection& c) mutable -> StoreResult<T> { return fn(c, *ctx); };
    auto pending = worker->run(std::move(job));
    auto r = co_await std::move(pending);
    if (!r) co_return std::unexpected(worker_closed());
    co_return std::move(*r);
  }

  // Runs the read `open(connection)` on the worker and parses its rows into
  // `page` as they arrive.
  template <class Page, class F>
  Task<StoreResult<Page>> read_rows(Page page, F open) {
    const std::shared_ptr<WorkerContext> context = ctx;
    auto [tx, rx] = async::unbounded_channel<RowsMessage>();
    // A job the worker drops takes the sender with it, which ends the channel.
    worker->post([open = std::move(open), tx = std::move(tx)](Connection& c) mutable { send_rows(open(c), tx); });
    while (true) {
      auto task = rx.recv();
      auto message = co_await std::move(task);
      if (!message) co_return std::unexpected(worker_closed());
      if (auto* end = std::get_if<StoreResult<void>>(&*message)) {
        if (!*end) co_return std::unexpected(std::move(end->error()));
        report_skipped(page, context->rows_skipped);
        co_return std::move(page);
      }
      parse_rows(std::get<StoredRows>(*message), page);
    }
  }

  // One page of the log, in either form.
  template <class Page>
  Task<StoreResult<Page>> read_page(std::int64_t after_seq, std::int64_t limit, bool only_local) {
    Page page;
    page.last_scanned_seq = after_seq;
    if (limit > 0) page.events.reserve(static_cast<std::size_t>(std::min<std::int64_t>(limit, 65536)));
    return read_rows(std::move(page), [=](Connection& c) { return page_statement(c, after_seq, limit, only_local); });
  }
};

SqliteDomainEventStore::SqliteDomainEventStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SqliteDomainEventStore::~SqliteDomainEventStore() = default;

StoreResult<std::shared_ptr<SqliteDomainEventStore>> SqliteDomainEventStore::open(std::string path,
                                                                                  EventStoreOptions options) {
  auto impl = std::make_unique<Impl>();
  auto [stored_tx, stored_rx] = async::broadcast<SharedStoredEvent>(kStoredEventsCapacity);
  auto [local_tx, local_rx] = async::broadcast<SharedStoredEvent>(kLocalAppendsCapacity);
  auto [inval_tx, inval_rx] = async::broadcast<EventStoreInvalidation>(kInvalidationCapacity);
  impl->ctx = std::make_shared<WorkerContext>(stored_tx, local_tx, inval_tx, options.purge_selector);
  impl->stored_tx = std::move(stored_tx);
  impl->local_appends_tx = std::move(local_tx);
  impl->invalidation_tx = std::move(inval_tx);

  auto opener = [path = std::move(path), retry = std::move(options.retry)]() -> Result<Connection> {
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
      if (auto r = host::create_private_directories(parent); !r) return fail("db open error: " + r.error().message);
    }
    auto conn = sqlite_pragmas::open_and_migrate(path, event_store_migrate, retry);
    if (!conn) return fail("db open error: " + conn.error().display());
    // Appends answer without waiting for a checkpoint; the worker runs them
    // between requests.
    conn->defer_wal_checkpoints();
    return std::move(*conn);
  };
  auto worker = sqlite::Worker::start("sqlite-domain-event-store", "SqliteDomainEventStore", std::move(opener));
  if (!worker) return std::unexpected(EventStoreError{EventStoreError::Kind::DbOpen, worker.error().message});
  impl->worker = std::move(*worker);
  return std::shared_ptr<SqliteDomainEventStore>(new SqliteDomainEventStore(std::move(impl)));
}

Task<StoreResult<AppendResult>> SqliteDomainEventStore::append(DomainEvent event) {
  return impl_->call<AppendResult>(
      [event = std::move(event)](Connection& c, WorkerContext& ctx) { return do_append(c, ctx, event); });
}

Task<StoreResult<std::vector<AppendResult>>> SqliteDomainEventStore::append_batch(std::vector<DomainEvent> events) {
  return impl_->call<std::vector<AppendResult>>(
      [events = std::move(events)](Connection& c, WorkerContext& ctx) { return do_append_batch(c, ctx, events); });
}

Task<StoreResult<ImportResult>> SqliteDomainEventStore::import(DomainEvent event) {
  return impl_->call<ImportResult>(
      [event = std::move(event)](Connection& c, WorkerContext& ctx) { return do_import(c, ctx, event); });
}

Task<StoreResult<std::vector<ImportResult>>> SqliteDomainEventStore::import_batch(std::vector<DomainEvent> events) {
  return impl_->call<std::vector<ImportResult>>(
      [events = std::move(events)](Connection& c, WorkerContext& ctx) { return do_import_batch(c, ctx, events); });
}

Task<StoreResult<std::vector<ImportResult>>> EventStore::import_batch(std::vector<DomainEvent> events) {
  std::vector<ImportResult> results;
  results.reserve(events.size());
  for (auto& e : events) {
    auto one = import(std::move(e));
    auto r = co_await std::move(one);
    if (!r) co_return std::unexpected(std::move(r.error()));
    results.push_back(*r);
  }
  co_return results;
}

Task<StoreResult<EventPage>> SqliteDomainEventStore::read_page_after_sequence(std::int64_t after_seq,
                                                                             std::int64_t limit, bool only_local) {
  return impl_->read_page<EventPage>(after_seq, limit, only_local);
}

Task<StoreResult<SharedEventPage>> SqliteDomainEventStore::read_shared_page_after_sequence(std::int64_t after_seq,
                                                                                         std::int64_t limit,
                                                                                         bool only_local) {
  return impl_->read_page<SharedEventPage>(after_seq, limit, only_local);
}

Task<StoreResult<std::unordered_set<std::string>>> EventStore::held_among(std::vector<std::string> event_ids) {
  std::unordered_set<std::string> held;
  for (auto& event_id : event_ids) {
    auto lookup = local_seq_for_event_id(event_id);
    auto seq = co_await std::move(lookup);
    if (!seq) co_return std::unexpected(std::move(seq.error()));
    if (seq->has_value()) held.insert(std::move(event_id));
  }
  co_return held;
}

Task<StoreResult<SharedEventPage>> EventStore::read_shared_page_after_sequence(std::int64_t after_seq,
                                                                             std::int64_t limit, bool only_local) {
  auto read = read_page_after_sequence(after_seq, limit, only_local);
  auto page = co_await std::move(read);
  if (!page) co_return std::unexpected(std::move(page.error()));
  SharedEventPage shared{{}, page->rows_scanned, page->last_scanned_seq, page->rows_skipped, page->first_skipped_seq};
  shared.events.reserve(page->events.size());
  for (auto& e : page->events) shared.events.push_back(std::make_shared<const StoredDomainEvent>(std::move(e)));
  co_return shared;
}

Task<StoreResult<std::vector<StoredDomainEvent>>> SqliteDomainEventStore::read_after_sequence(std::int64_t after_seq,
                                                                                             std::int64_t limit) {
  return events_of(read_page_after_sequence(after_seq, limit, false));
}

Task<StoreResult<std::vector<StoredDomainEvent>>> SqliteDomainEventStore::read_locally_appended_after_sequence(
    std::int64_t after_seq, std::int64_t limit) {
  return events_of(read_page_after_sequence(after_seq, limit, true));
}

Task<StoreResult<std::vector<StoredDomainEvent>>> SqliteDomainEventStore::read_by_thing_id(std::string thing_id) {
  return events_of(impl_->read_rows(
      EventPage{}, [thing_id = std::move(thing_id)](Connection& c) { return thing_statement(c, thing_id); }));
}

Task<StoreResult<std::optional<std::int64_t>>> SqliteDomainEventStore::local_seq_for_event_id(std::string event_id) {
  return impl_->call<std::optional<std::int64_t>>([event_id = std::move(event_id)](Connection& c, WorkerContext&) {
    return local_seq_for_event_id_inner(c, event_id);
  });
}

Task<StoreResult<std::unordered_set<std::string>>> SqliteDomainEventStore::held_among(
    std::vector<std::string> event_ids) {
  return impl_->call<std::unordered_set<std::string>>(
      [ids = std::move(event_ids)](Connection& c, WorkerContext&) -> StoreResult<std::unordered_set<std::string>> {
        std::unordered_set<std::string> held;
        for (const auto& event_id : ids) {
          auto seq = local_seq_for_event_id_inner(c, event_id);
          if (!seq) return std::unexpected(std::move(seq.error()));
          if (seq->has_value()) held.insert(event_id);
        }
        return held;
      });
}

Task<StoreResult<std::int64_t>> SqliteDomainEventStore::head_seq() {
  return impl_->call<std::int64_t>([](Connection& c, WorkerContext&) { return head_seq_inner(c); });
}

Task<StoreResult<std::int64_t>> SqliteDomainEventStore::count_rows_through(std::int64_t seq) {
  return impl_->call<std::int64_t>([seq](Connection& c, WorkerContext&) { return count_rows_through_inner(c, seq); });
}

Task<StoreResult<void>> SqliteDomainEventStore::wipe_all() {
  return impl_->call<void>([](Connection& c, WorkerContext& ctx) { return do_wipe(c, ctx); });
}

Task<StoreResult<void>> SqliteDomainEventStore::purge_things_collection(std::string things_collection_id) {
  return purge_things_collection_after_seq(std::move(things_collection_id), 0);
}

Task<StoreResult<void>> SqliteDomainEventStore::purge_things_collection_after_seq(std::string things_collection_id,
                                                                                 std::int64_t after_seq) {
  return impl_->call<void>(
      [id = std::move(things_collection_id), after_seq](Connection& c, WorkerContext& ctx) -> StoreResult<void> {
        auto r = purge_things_collection_after_seq_inner(c, ctx, id, after_seq, {});
        if (!r) return std::unexpected(r.error());
        return {};
      });
}

Task<StoreResult<std::vector<std::string>>> SqliteDomainEventStore::purge_things_collection_after_seq_excluding(
    std::string things_collection_id, std::int64_t after_seq, std::unordered_set<std::string> excluded_event_ids) {
  return impl_->call<std::vector<std::string>>(
      [id = std::move(things_collection_id), after_seq, excluded = std::move(excluded_event_ids)](
          Connection& c, WorkerContext& ctx) {
        return purge_things_collection_after_seq_inner(c, ctx, id, after_seq, excluded);
      });
}

Task<StoreResult<std::vector<std::optional<std::int64_t>>>> SqliteDomainEventStore::move_events_to_end(
    std::string things_collection_id, std::vector<std::string> event_ids) {
  return impl_->call<std::vector<std::optional<std::int64_t>>>(
      [id = std::move(things_collection_id), ids = std::move(event_ids)](Connection& c, WorkerContext& ctx) {
        return move_events_to_end_inner(c, ctx, id, ids);
      });
}

std::uint64_t SqliteDomainEventStore::unreadable_rows_skipped() const { return impl_->ctx->rows_skipped.load(); }

BroadcastReceiver<SharedStoredEvent> SqliteDomainEventStore::subscribe() { return impl_->stored_tx.subscribe(); }

BroadcastReceiver<SharedStoredEvent> SqliteDomainEventStore::subscribe_local_appends() {
  return impl_->local_appends_tx.subscribe();
}

BroadcastReceiver<EventStoreInvalidation> SqliteDomainEventStore::subscribe_invalidation() {
  return impl_->invalidation_tx.subscribe();
}

namespace trace {

namespace {
void domain_event(std::string_view action, const DomainEvent& event, std::string_view result) {
  std::string rendering = diagnostic_text(event);
  orvane::trace::event(Level::Debug, kTarget, "domain event",
                       {{"action", action},
                        {"result", result},
                        {"event_type", event_type(event)},
                        {"event_id", id(event)},
                        {"event", rendering}});
}
}  // namespace

void append_result(std::string_view action, const DomainEvent& event, const AppendResult& result) {
  if (!debug_enabled()) return;
  domain_event(action, event,
               fmt::format("{} seq={}", result.kind == AppendResult::Kind::Appended ? "appended" : "already_present",
                           result.seq));
}

void import_result(std::string_view action, const DomainEvent& event, const ImportResult& result) {
  if (!debug_enabled()) return;
  domain_event(action, event,
               fmt::format("{} seq={}", result.kind == ImportResult::Kind::Imported ? "imported" : "already_present",
                           result.seq));
}

}  // namespace trace

}  // namespace orvane
