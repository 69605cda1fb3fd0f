#pragma once
// BlockStore ("blocked_installs.sqlite3"): the installs this device refuses
// contact from (`blocked_install_ids`) and the abuse reports the person
// files about contacts (`contact_abuse_reports`, kept on the device only;
// nothing reads them back or sends them anywhere). There is no unblock and
// no deletion of a report.
//
// Callers treat a failed is_blocked as blocked: contact traffic is refused
// rather than let through when the list cannot be read.
//
// Thread-safe: one connection behind one mutex (side_store.hpp). Errors:
// "db: {}", "create dir: {}", "lock poisoned", "install_id required".

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contacts/side_store.hpp"
#include "core/json/tree.hpp"

namespace orvane::contacts {

inline constexpr std::string_view kBlockedInstallsFileName = "blocked_installs.sqlite3";

struct BlockedInstall {
  std::string install_id;
  std::optional<std::string> reason;
  std::string blocked_at;
  bool operator==(const BlockedInstall&) const = default;
};

// {"installId", "reason" (or null), "blockedAt"}.
json::Tree to_json(const BlockedInstall& blocked);

struct AbuseReportRecord {
  std::string id;
  std::optional<std::string> target_install_id;
  std::optional<std::string> things_collection_thing_id;
  std::optional<std::string> pending_id;
  std::optional<std::string> note;
  std::string created_at;
};

using BlockStoreError = SideStoreError;

class BlockStore {
 public:
  static SideResult<std::shared_ptr<BlockStore>> open(const std::filesystem::path& path);

  // The id is kept as given (not trimmed); blocking again replaces the
  // reason (a none clears it) and the time. A blank id: "install_id required".
  SideResult<void> block(std::string_view install_id, const std::optional<std::string>& reason,
                         std::string_view blocked_at);
  // Exact, case-sensitive comparison.
  SideResult<bool> is_blocked(std::string_view install_id);
  // The most recently blocked first.
  SideResult<std::vector<BlockedInstall>> list();
  // A report id already stored fails with the database's text.
  SideResult<void> record_abuse_report(const AbuseReportRecord& report);
  // Every report, oldest first (for tests and diagnostics).
  SideResult<std::vector<AbuseReportRecord>> abuse_reports();

  GuardedConnection& connection_for_test() { return conn_; }

 private:
  explicit BlockStore(sqlite::Connection conn) : conn_(std::move(conn)) {}
  GuardedConnection conn_;
};

}  // namespace orvane::contacts
