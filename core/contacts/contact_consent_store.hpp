#pragma once
// ContactConsentStore ("contact_consent.sqlite3", table `contact_consent`):
// for each coordination Things collection shared with a contact, the local
// record of the contact request behind it: pending, accepted or refused,
// whether this device is the publisher or the requester, and the hints that
// identify the request. A side store written directly (not event-sourced)
// by the ping application, the consent fold and the contact commands.
//
// upsert merges: an optional value once stored is never cleared by a later
// upsert, except the listing subject hint when a different listing arrives;
// `first_seen_at` restarts only then. Rows are never deleted.
//
// Thread-safe: one connection behind one mutex (side_store.hpp), each
// operation holding it for its statements only. Errors: "db: {}",
// "create dir: {}", "lock poisoned".

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/contacts/side_store.hpp"
#include "core/json/tree.hpp"

namespace orvane::contacts {

inline constexpr std::string_view kContactConsentFileName = "contact_consent.sqlite3";

enum class ContactConsentState { Pending, Accepted, Refused };
enum class ContactRole { Publisher, Requester };

std::string_view to_text(ContactConsentState state);
std::string_view to_text(ContactRole role);
// Exact, case-sensitive, untrimmed: "unknown contact consent state: {}",
// "unknown contact role: {}".
Result<ContactConsentState> parse_consent_state(std::string_view text);
Result<ContactRole> parse_contact_role(std::string_view text);

struct ContactConsentRecord {
  std::string things_collection_thing_id;
  ContactConsentState consent_state = ContactConsentState::Pending;
  ContactRole role = ContactRole::Requester;
  std::optional<std::string> pending_id;
  std::optional<std::string> listing_id;
  std::optional<std::string> listing_subject_hint;
  std::optional<std::string> redeemer_acting_as;
  std::optional<std::string> publisher_acting_as;
  std::optional<std::string> redeemer_public_name_hint;
  std::optional<std::string> counterparty_install_id;
  std::string first_seen_at;
  std::string updated_at;
  bool operator==(const ContactConsentRecord&) const = default;
};

// All twelve keys, an absent value as null.
json::Tree to_json(const ContactConsentRecord& record);

using ContactConsentError = SideStoreError;

class ContactConsentStore {
 public:
  // Creates and migrates: a table made without `first_seen_at` gets it,
  // filled from `updated_at`, as do rows whose `first_seen_at` is empty.
  static SideResult<std::shared_ptr<ContactConsentStore>> open(const std::filesystem::path& path);

  SideResult<std::optional<ContactConsentRecord>> get(std::string_view things_collection_thing_id);
  SideResult<void> upsert(const ContactConsentRecord& record);
  // Pending rows with role publisher, the newest `first_seen_at` first.
  SideResult<std::vector<ContactConsentRecord>> list_pending_publisher();

  GuardedConnection& connection_for_test() { return conn_; }

 private:
  explicit ContactConsentStore(sqlite::Connection conn) : conn_(std::move(conn)) {}
  GuardedConnection conn_;
};

}  // namespace orvane::contacts
