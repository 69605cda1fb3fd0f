#include "core/contacts/contact_consent_store.hpp"

#include <fmt/format.h>

#include "core/sqlite/sqlite_pragmas.hpp"

namespace orvane::contacts {

namespace {

using sqlite::Connection;
using sqlite::SqlResult;

constexpr std::string_view kConsentSchema =
    "CREATE TABLE IF NOT EXISTS contact_consent ("
    " things_collection_thing_id TEXT PRIMARY KEY,"
    " consent_state TEXT NOT NULL,"
    " role TEXT NOT NULL,"
    " pending_id TEXT,"
    " listing_id TEXT,"
    " listing_subject_hint TEXT,"
    " redeemer_acting_as TEXT,"
    " publisher_acting_as TEXT,"
    " redeemer_public_name_hint TEXT,"
    " counterparty_install_id TEXT,"
    " first_seen_at TEXT,"
    " updated_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_contact_consent_pending ON contact_consent(consent_state, role);";

SqlResult<void> migrate_consent(Connection& c) {
  if (auto r = c.exec(kConsentSchema); !r) return r;
  auto has = sqlite_pragmas::column_exists(c, "contact_consent", "first_seen_at");
  if (!has) return std::unexpected(has.error());
  if (*has) {
    return c.exec(
        "UPDATE contact_consent SET first_seen_at = updated_at WHERE first_seen_at IS NULL OR first_seen_at = ''");
  }
  return c.exec(
      "ALTER TABLE contact_consent ADD COLUMN first_seen_at TEXT;"
      "UPDATE contact_consent SET first_seen_at = updated_at WHERE first_seen_at IS NULL");
}

// The twelve columns in table order, and whether the required ones are all
// text (a NULL or another type fails the read).
constexpr std::string_view kColumns =
    "things_collection_thing_id, consent_state, role, pending_id, listing_id, listing_subject_hint,"
    " redeemer_acting_as, publisher_acting_as, redeemer_public_name_hint, counterparty_install_id,"
    " first_seen_at, updated_at,"
    " (typeof(things_collection_thing_id) = 'text' AND typeof(consent_state) = 'text' AND typeof(role) = 'text'"
    " AND typeof(first_seen_at) = 'text' AND typeof(updated_at) = 'text')";

SideResult<ContactConsentRecord> read_row(const sqlite::Statement& st) {
  if (st.column_int64(12) != 1) {
    return std::unexpected(SideStoreError{SideStoreError::Kind::Db, "a required column is NULL or not text"});
  }
  ContactConsentRecord r;
  r.things_collection_thing_id = std::string(st.column_text(0));
  r.consent_state = parse_consent_state(st.column_text(1)).value_or(ContactConsentState::Pending);
  r.role = parse_contact_role(st.column_text(2)).value_or(ContactRole::Requester);
  r.pending_id = opt_column(st, 3);
  r.listing_id = opt_column(st, 4);
  r.listing_subject_hint = opt_column(st, 5);
  r.redeemer_acting_as = opt_column(st, 6);
  r.publisher_acting_as = opt_column(st, 7);
  r.redeemer_public_name_hint = opt_column(st, 8);
  r.counterparty_install_id = opt_column(st, 9);
  r.first_seen_at = std::string(st.column_text(10));
  r.updated_at = std::string(st.column_text(11));
  if (r.first_seen_at.empty()) r.first_seen_at = r.updated_at;
  return r;
}

json::Tree opt_tree(const std::optional<std::string>& v) { return v ? json::Tree(*v) : json::Tree(nullptr); }

}  // namespace

std::string_view to_text(ContactConsentState state) {
  switch (state) {
    case ContactConsentState::Pending:
      return "pending";
    case ContactConsentState::Accepted:
      return "accepted";
    case ContactConsentState::Refused:
      return "refused";
  }
  return "pending";
}

std::string_view to_text(ContactRole role) { return role == ContactRole::Publisher ? "publisher" : "requester"; }

Result<ContactConsentState> parse_consent_state(std::string_view text) {
  for (auto s : {ContactConsentState::Pending, ContactConsentState::Accepted, ContactConsentState::Refused}) {
    if (text == to_text(s)) return s;
  }
  return fail(fmt::format("unknown contact consent state: {}", text));
}

Result<ContactRole> parse_contact_role(std::string_view text) {
  for (auto r : {ContactRole::Publisher, ContactRole::Requester}) {
    if (text == to_text(r)) return r;
  }
  return fail(fmt::format("unknown contact role: {}", text));
}

json::Tree to_json(const ContactConsentRecord& r) {
  json::Tree out = json::Tree::object();
  out["thingsCollectionThingId"] = r.things_collection_thing_id;
  out["consentState"] = std::string(to_text(r.consent_state));
  out["role"] = std::string(to_text(r.role));
  out["pendingId"] = opt_tree(r.pending_id);
  out["listingId"] = opt_tree(r.listing_id);
  out["listingSubjectHint"] = opt_tree(r.listing_subject_hint);
  out["redeemerActingAs"] = opt_tree(r.redeemer_acting_as);
  out["publisherActingAs"] = opt_tree(r.publisher_acting_as);
  out["redeemerPublicNameHint"] = opt_tree(r.redeemer_public_name_hint);
  out["counterpartyInstallId"] = opt_tree(r.counterparty_install_id);
  out["firstSeenAt"] = r.first_seen_at;
  out["updatedAt"] = r.updated_at;
  return out;
}

SideResult<std::shared_ptr<ContactConsentStore>> ContactConsentStore::open(const std::filesystem::path& path) {
  auto conn = open_side_store(path, migrate_consent);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return std::shared_ptr<ContactConsentStore>(new ContactConsentStore(std::move(*conn)));
}

SideResult<std::optional<ContactConsentRecord>> ContactConsentStore::get(std::string_view id) {
  return conn_.with([&](Connection& c) -> SideResult<std::optional<ContactConsentRecord>> {
    auto st = c.cached(fmt::format("SELECT {} FROM contact_consent WHERE things_collection_thing_id = ?1", kColumns));
    if (!st) return std::unexpected(SideStoreError::db(st.error()));
    if (auto b = (*st)->bind(1, id); !b) return std::unexpected(SideStoreError::db(b.error()));
    auto row = (*st)->step();
    if (!row) return std::unexpected(SideStoreError::db(row.error()));
    if (!*row) return std::nullopt;
    auto record = read_row(**st);
    if (!record) return std::unexpected(std::move(record.error()));
    return std::move(*record);
  });
}

SideResult<void> ContactConsentStore::upsert(const ContactConsentRecord& r) {
  // A listing counts as changed when a new one is given and the stored one
  // is NULL or another.
  static constexpr std::string_view kUpsert =
      "INSERT INTO contact_consent (things_collection_thing_id, consent_state, role, pending_id, listing_id,"
      " listing_subject_hint, redeemer_acting_as, publisher_acting_as, redeemer_public_name_hint,"
      " counterparty_install_id, first_seen_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
      " ON CONFLICT(things_collection_thing_id) DO UPDATE SET"
      " consent_state = excluded.consent_state,"
      " role = excluded.role,"
      " updated_at = excluded.updated_at,"
      " pending_id = COALESCE(excluded.pending_id, contact_consent.pending_id),"
      " redeemer_acting_as = COALESCE(excluded.redeemer_acting_as, contact_consent.redeemer_acting_as),"
      " publisher_acting_as = COALESCE(excluded.publisher_acting_as, contact_consent.publisher_acting_as),"
      " redeemer_public_name_hint = COALESCE(excluded.redeemer_public_name_hint,"
      "   contact_consent.redeemer_public_name_hint),"
      " counterparty_install_id = COALESCE(excluded.counterparty_install_id, contact_consent.counterparty_install_id),"
      " listing_subject_hint = CASE"
      "   WHEN excluded.listing_id IS NOT NULL AND contact_consent.listing_id IS NOT excluded.listing_id"
      "   THEN excluded.listing_subject_hint"
      "   ELSE COALESCE(excluded.listing_subject_hint, contact_consent.listing_subject_hint) END,"
      " first_seen_at = CASE"
      "   WHEN excluded.listing_id IS NOT NULL AND contact_consent.listing_id IS NOT excluded.listing_id"
      "   THEN excluded.first_seen_at"
      "   ELSE COALESCE(contact_consent.first_seen_at, excluded.first_seen_at) END,"
      " listing_id = COALESCE(excluded.listing_id, contact_consent.listing_id)";
  return conn_.with([&](Connection& c) -> SideResult<void> {
    auto st = c.cached(kUpsert);
    if (!st) return std::unexpected(SideStoreError::db(st.error()));
    auto& s = **st;
    sqlite::SqlResult<void> b = s.bind(1, r.things_collection_thing_id);
    if (b) b = s.bind(2, to_text(r.consent_state));
    if (b) b = s.bind(3, to_text(r.role));
    if (b) b = bind_opt(s, 4, r.pending_id);
    if (b) b = bind_opt(s, 5, r.listing_id);
    if (b) b = bind_opt(s, 6, r.listing_subject_hint);
    if (b) b = bind_opt(s, 7, r.redeemer_acting_as);
    if (b) b = bind_opt(s, 8, r.publisher_acting_as);
    if (b) b = bind_opt(s, 9, r.redeemer_public_name_hint);
    if (b) b = bind_opt(s, 10, r.counterparty_install_id);
    if (b) b = s.bind(11, r.first_seen_at);
    if (b) b = s.bind(12, r.updated_at);
    if (b) b = s.run();
    if (!b) return std::unexpected(SideStoreError::db(b.error()));
    return {};
  });
}

SideResult<std::vector<ContactConsentRecord>> ContactConsentStore::list_pending_publisher() {
  return conn_.with([&](Connection& c) -> SideResult<std::vector<ContactConsentRecord>> {
    auto st = c.cached(fmt::format(
        "SELECT {} FROM contact_consent WHERE consent_state = ?1 AND role = ?2 ORDER BY first_seen_at DESC", kColumns));
    if (!st) return std::unexpected(SideStoreError::db(st.error()));
    sqlite::SqlResult<void> b = (*st)->bind(1, to_text(ContactConsentState::Pending));
    if (b) b = (*st)->bind(2, to_text(ContactRole::Publisher));
    if (!b) return std::unexpected(SideStoreError::db(b.error()));
    std::vector<ContactConsentRecord> out;
    while (true) {
      auto row = (*st)->step();
      if (!row) return std::unexpected(SideStoreError::db(row.error()));
      if (!*row) break;
      auto record = read_row(**st);
      if (!record) return std::unexpected(std::move(record.error()));
      out.push_back(std::move(*record));
    }
    return out;
  });
}

}  // namespace orvane::contacts
