#pragma once
// What the contact side stores (consent, block list, acting-as handles)
// share: one SQLite connection behind one blocking mutex, used directly by
// the command handlers, and one error shape.
//
// An operation that ends by an exception while it holds the connection
// leaves it poisoned: the statement sequence may have stopped half way, so
// every later operation fails with "lock poisoned" and touches nothing.
//
// Thread-safe.

#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <string>

#include "core/sqlite/connection.hpp"

namespace orvane::contacts {

struct SideStoreError {
  enum class Kind {
    Db,       // "db: " and the database's own text
    Message,  // the message itself
  };
  Kind kind = Kind::Message;
  std::string text;

  std::string display() const { return kind == Kind::Db ? "db: " + text : text; }
  bool operator==(const SideStoreError&) const = default;

  static SideStoreError db(const sqlite::SqliteError& e) { return {Kind::Db, e.display()}; }
  static SideStoreError message(std::string text) { return {Kind::Message, std::move(text)}; }
};

template <class T>
using SideResult = std::expected<T, SideStoreError>;

// Creates the parent folder ("create dir: {}"), opens the file, applies the
// shared connection settings and runs `migrate` (a busy file is retried).
SideResult<sqlite::Connection> open_side_store(
    const std::filesystem::path& path, const std::function<sqlite::SqlResult<void>(sqlite::Connection&)>& migrate);

class GuardedConnection {
 public:
  explicit GuardedConnection(sqlite::Connection conn) : conn_(std::move(conn)) {}

  // Runs fn(connection) under the mutex; fn answers a SideResult.
  template <class F>
  auto with(F&& fn) -> decltype(fn(std::declval<sqlite::Connection&>())) {
    std::lock_guard lock(mu_);
    if (poisoned_) return std::unexpected(SideStoreError::message("lock poisoned"));
    try {
      return fn(conn_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // For tests of the poisoned state.
  void poison_for_test() {
    std::lock_guard lock(mu_);
    poisoned_ = true;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  sqlite::Connection conn_;
};

// Binds an optional text, NULL when none.
sqlite::SqlResult<void> bind_opt(sqlite::Statement& st, int index, const std::optional<std::string>& value);
std::optional<std::string> opt_column(const sqlite::Statement& st, int col);

}  // namespace orvane::contacts
