#pragma once
// ActingAsStore ("acting_as.sqlite3"): the identities under which the person
// on this device deals with contacts (private, work, on behalf of someone),
// and which one is focused. Contact requests and relationships carry these
// handle ids rather than the person's name. Opening guarantees one handle:
// an empty store gets a default "Private" handle, focused. Handles are
// never renamed or deleted.
//
// Thread-safe: one connection behind one mutex (side_store.hpp); each
// operation holds it for its own statements only. Errors: "db: {}",
// "create dir: {}", "lock poisoned", "label required", "acting-as id already
// exists", "unknown acting-as handle", "no acting-as handles", "unknown
// acting-as kind: {}".

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base/error.hpp"
#include "core/contacts/side_store.hpp"
#include "core/json/tree.hpp"

namespace orvane::contacts {

inline constexpr std::string_view kActingAsFileName = "acting_as.sqlite3";

enum class ActingAsKind { Private, Work, OnBehalfOf };

std::string_view to_text(ActingAsKind kind);
// Exact, case-sensitive, untrimmed: "unknown acting-as kind: {}".
Result<ActingAsKind> parse_acting_as_kind(std::string_view text);

struct ActingAsHandle {
  std::string id;
  std::string label;
  ActingAsKind kind = ActingAsKind::Private;
  bool operator==(const ActingAsHandle&) const = default;
};

// {"id", "label", "kind"}.
json::Tree to_json(const ActingAsHandle& handle);

// The relationship key of two handles, the same whichever side computes it:
// the smaller id (byte order), "|", the other; with the two ids in order.
struct OrderedPair {
  std::string key;
  std::string first;
  std::string second;
  bool operator==(const OrderedPair&) const = default;
};
OrderedPair ordered_pair(std::string_view a, std::string_view b);

using ActingAsError = SideStoreError;

class ActingAsStore {
 public:
  // `new_id` makes the ids of new handles (UUID v4 texts).
  static SideResult<std::shared_ptr<ActingAsStore>> open(const std::filesystem::path& path,
                                                         std::function<std::string()> new_id);

  SideResult<void> ensure_default_private();
  // By kind text, then label, both in byte order.
  SideResult<std::vector<ActingAsHandle>> list();
  // None when unset or unreadable; fails only with "lock poisoned".
  SideResult<std::optional<std::string>> focused_id();
  SideResult<void> set_focused(std::string_view id);
  // The focused handle, else the first private one, else the first.
  SideResult<ActingAsHandle> resolve_focused_or_default();
  // The label and a given id are trimmed; a blank id gets a new one.
  SideResult<ActingAsHandle> create(std::string_view label, ActingAsKind kind, const std::optional<std::string>& id);

  GuardedConnection& connection_for_test() { return conn_; }

 private:
  ActingAsStore(sqlite::Connection conn, std::function<std::string()> new_id)
      : conn_(std::move(conn)), new_id_(std::move(new_id)) {}
  GuardedConnection conn_;
  std::function<std::string()> new_id_;
};

}  // namespace orvane::contacts
