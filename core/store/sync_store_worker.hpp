#pragma once
// What the outbox and the inbox share: a worker thread over their own
// connection to the event store's file, and the texts their operations
// answer ("worker thread closed", "db error: {}", "db open error: {}").

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/host/host.hpp"
#include "core/sqlite/sqlite_pragmas.hpp"
#include "core/sqlite/worker.hpp"

namespace orvane::sync::store_worker {

inline Error db_error(const sqlite::SqliteError& e) { return Error{"db error: " + e.display()}; }
inline Error worker_closed() { return Error{std::string(sqlite::kWorkerClosed)}; }

// Starts the worker; the file's folder is created and the file opened and
// migrated on the worker thread.
inline Result<std::unique_ptr<sqlite::Worker>> start(std::string thread_name, std::string label, std::string path,
                                                     sqlite::SqlResult<void> (*migrate)(sqlite::Connection&)) {
  auto opener = [path = std::move(path), migrate]() -> Result<sqlite::Connection> {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
      if (auto r = host::create_private_directories(parent); !r) return fail("db open error: " + r.error().message);
    }
    auto conn = sqlite_pragmas::open_and_migrate(path, migrate);
    if (!conn) return fail("db open error: " + conn.error().display());
    return std::move(*conn);
  };
  auto worker = sqlite::Worker::start(std::move(thread_name), std::move(label), std::move(opener));
  if (!worker) return fail("db open error: " + worker.error().message);
  return std::move(*worker);
}

// Runs `fn` (returning Result<T>) on the worker; "worker thread closed" when
// it no longer answers.
template <class F>
auto run(sqlite::Worker& worker, F fn) -> async::Task<std::invoke_result_t<F&, sqlite::Connection&>> {
  // Named first: g++ 12 destroys temporaries inside a co_await expression twice.
  auto task = worker.run(std::move(fn));
  auto reply = co_await std::move(task);
  if (!reply) co_return fail(worker_closed());
  co_return std::move(*reply);
}

// Runs one statement with text parameters ?1..?n to completion.
template <class... Texts>
Result<std::int64_t> exec_changes(sqlite::Connection& c, std::string_view sql, const Texts&... texts) {
  auto st = c.cached(sql);
  if (!st) return fail(db_error(st.error()));
  int i = 0;
  bool ok = true;
  sqlite::SqliteError bind_err;
  auto bind_one = [&](std::string_view t) {
    if (!ok) return;
    if (auto b = (*st)->bind(++i, t); !b) {
      ok = false;
      bind_err = b.error();
    }
  };
  (bind_one(texts), ...);
  (void)bind_one;
  if (!ok) return fail(db_error(bind_err));
  if (auto r = (*st)->run(); !r) return fail(db_error(r.error()));
  return c.changes();
}

// A text column that must not be NULL.
inline Result<std::string> text_column(const sqlite::Statement& st, int col) {
  if (st.column_is_null(col)) return fail("db error: Invalid column type Null at index: " + std::to_string(col));
  return std::string(st.column_text(col));
}

inline std::optional<std::string> opt_column(const sqlite::Statement& st, int col) {
  if (st.column_is_null(col)) return std::nullopt;
  return std::string(st.column_text(col));
}

// Runs a listing: `bind` binds its parameters, `map` reads each row; a row
// that cannot be read fails the whole listing.
template <class Bind, class Map>
auto list_rows(sqlite::Connection& c, const std::string& sql, Bind bind, Map map)
    -> Result<std::vector<typename std::invoke_result_t<Map&, const sqlite::Statement&>::value_type>> {
  using Row = typename std::invoke_result_t<Map&, const sqlite::Statement&>::value_type;
  auto st = c.cached(sql);
  if (!st) return fail(db_error(st.error()));
  if (auto b = bind(**st); !b) return fail(db_error(b.error()));
  std::vector<Row> rows;
  while (true) {
    auto more = (*st)->step();
    if (!more) return fail(db_error(more.error()));
    if (!*more) break;
    auto row = map(**st);
    if (!row) return fail(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

// The counts of `SELECT state, COUNT(*) ... GROUP BY state`, each handed to
// `put(state, count)`.
template <class Put>
Result<void> count_by_state(sqlite::Connection& c, std::string_view sql, Put put) {
  auto st = c.cached(sql);
  if (!st) return fail(db_error(st.error()));
  while (true) {
    auto more = (*st)->step();
    if (!more) return fail(db_error(more.error()));
    if (!*more) return {};
    put((*st)->column_text(0), (*st)->column_int64(1));
  }
}

// A statement whose only result is success.
template <class... Texts>
Result<void> exec(sqlite::Connection& c, std::string_view sql, const Texts&... texts) {
  auto n = exec_changes(c, sql, texts...);
  if (!n) return fail(std::move(n.error()));
  return {};
}

}  // namespace orvane::sync::store_worker
