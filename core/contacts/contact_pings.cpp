// The publisher side of a contact request ping, the consent fold, the
// coordination scaffold and the label refresh.

#include <fmt/format.h>

#include "core/base/trace.hpp"
#include "core/commands/command_support.hpp"
#include "core/contacts/contacts_engine.hpp"
#include "core/definition_kernel/text.hpp"
#include "core/host/host.hpp"
#include "core/processes/listing_lookups.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/views/things_collection_labels.hpp"

namespace orvane::contacts {

namespace {

using commands::CommandEnv;

CommandEnv ping_env(std::shared_ptr<AppState> state) {
  auto snapshots = commands::projection_snapshots(state);
  return CommandEnv{std::move(state), std::move(snapshots)};
}

json::Tree opt_json(const std::optional<std::string>& v) { return v ? json::Tree(*v) : json::Tree(nullptr); }

ApplyContactRequestPingResult refused_result(const ContactRequestPing& ping) {
  ApplyContactRequestPingResult r;
  r.things_collection_thing_id = ping.things_collection_thing_id;
  r.pending_id = ping.pending_id;
  r.blocked = true;
  return r;
}

std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  const std::string_view t = definition_kernel::trim_white_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<json::Tree> contact_request_ping_payload(const ApplyContactRequestPingResult& r) {
  if (r.blocked || !r.newly_known) return std::nullopt;
  json::Tree out = json::Tree::object();
  out["thingsCollectionThingId"] = r.things_collection_thing_id;
  out["pendingId"] = r.pending_id;
  out["newlyKnown"] = true;
  out["listingSubjectHint"] = opt_json(r.listing_subject_hint);
  out["redeemerPublicNameHint"] = opt_json(r.redeemer_public_name_hint);
  out["collectionLabel"] = opt_json(r.collection_label);
  return out;
}

ContactsEngine::ContactsEngine(ContactsServices services) : s_(std::move(services)) {}

bool ContactsEngine::refuses(std::string_view install_id) const {
  if (!s_.blocks) return false;
  auto blocked = s_.blocks->is_blocked(install_id);
  if (blocked) return *blocked;
  // Fails closed: a list that cannot be read refuses the contact.
  trace::warn(trace::kTarget, "block list unreadable, contact refused", {{"err", blocked.error().display()}});
  return true;
}

async::Task<bool> ContactsEngine::ping_is_for_this_device(std::shared_ptr<AppState> state, ContactRequestPing ping) {
  const std::string& c = ping.things_collection_thing_id;
  if (s_.log) {
    auto log_task = s_.log->current();
    auto log = co_await std::move(log_task);
    if (!log) {
      trace::warn(trace::kTarget, "contact ping refused: the log cannot be read", {{"err", log.error().message}});
      co_return false;
    }
    if (auto type = (*log)->root_type(c); type && *type != kCoordinationType) {
      trace::warn(trace::kTarget, "contact ping refused: it names a collection that is not a coordination collection",
                  {{"things_collection_thing_id", c}});
      co_return false;
    }
  }
  if (s_.consent) {
    if (auto row = s_.consent->get(c); row && *row && (*row)->role == ContactRole::Publisher) co_return true;
  }
  if (s_.acting_as) {
    if (auto handles = s_.acting_as->list()) {
      for (const auto& h : *handles) {
        if (h.id == ping.publisher_acting_as) co_return true;
      }
    }
  }
  if (s_.listings && s_.listings->cached_listing_record(ping.listing_id)) co_return true;
  (void)state;
  trace::warn(trace::kTarget, "contact ping refused: addressed to no acting-as handle or listing of this device",
              {{"things_collection_thing_id", c}});
  co_return false;
}

async::Task<Result<ApplyContactRequestPingResult>> ContactsEngine::apply_ping_as_publisher(
    std::shared_ptr<AppState> state, DomainEvent event) {
  const auto* found = event.get_if<ContactRequestPing>();
  if (!found) co_return fail("expected ContactRequestPing");
  const ContactRequestPing ping = *found;
  const std::string& c = ping.things_collection_thing_id;

  const std::optional<std::string> requester = non_blank(ping.redeemer_install_id);
  if (ping.redeemer_install_id && *ping.redeemer_install_id == state->install_id) {
    // Our own request, seen again.
    ApplyContactRequestPingResult own;
    own.things_collection_thing_id = c;
    own.pending_id = ping.pending_id;
    own.redeemer_public_name_hint = ping.redeemer_public_name_hint;
    co_return own;
  }
  if (!requester) {
    trace::warn(trace::kTarget, "contact ping refused: it names no requester install", {{"things_collection_thing_id", c}});
    co_return refused_result(ping);
  }
  if (refuses(*requester)) {
    trace::event(trace::Level::Info, trace::kTarget, "contact ping from a blocked install dropped",
                 {{"install_id", *requester}});
    co_return refused_result(ping);
  }
  auto meant = ping_is_for_this_device(state, ping);
  if (!co_await std::move(meant)) co_return refused_result(ping);

  std::optional<ContactConsentRecord> row;
  if (auto got = s_.consent->get(c)) row = std::move(*got);
  bool newly_known = true;
  if (row) {
    const bool same_listing = row->listing_id && *row->listing_id == ping.listing_id;
    if (row->consent_state == ContactConsentState::Accepted ||
        (row->consent_state == ContactConsentState::Refused && same_listing)) {
      ApplyContactRequestPingResult settled;
      settled.things_collection_thing_id = c;
      settled.pending_id = ping.pending_id;
      settled.listing_subject_hint = row->listing_subject_hint;
      settled.redeemer_public_name_hint = row->redeemer_public_name_hint;
      co_return settled;
    }
    newly_known = row->consent_state == ContactConsentState::Refused;
  }
  const std::optional<std::string> name =
      ping.redeemer_public_name_hint ? ping.redeemer_public_name_hint
                                     : (row ? row->redeemer_public_name_hint : std::nullopt);
  const std::optional<std::string> old_hint = row ? row->listing_subject_hint : std::nullopt;

  ContactConsentRecord next;
  next.things_collection_thing_id = c;
  next.consent_state = ContactConsentState::Pending;
  next.role = ContactRole::Publisher;
  next.pending_id = ping.pending_id;
  next.listing_id = ping.listing_id;
  next.listing_subject_hint = old_hint;
  next.redeemer_acting_as = ping.redeemer_acting_as;
  next.publisher_acting_as = ping.publisher_acting_as;
  next.redeemer_public_name_hint = name;
  next.counterparty_install_id = requester;
  next.first_seen_at = ping.timestamp;
  next.updated_at = ping.timestamp;
  if (auto written = s_.consent->upsert(next); !written) co_return fail(written.error().display());

  std::optional<std::string> hint;
  if (row && row->listing_id == ping.listing_id && old_hint) {
    hint = old_hint;
  } else {
    if (s_.listings) {
      auto resolve = s_.listings->resolve_listing_subject_hint(ping.listing_id);
      hint = co_await std::move(resolve);
    }
    if (!hint) hint = old_hint;
  }
  if (hint) {
    if (auto again = s_.consent->get(c); again && *again) {
      ContactConsentRecord with_hint = **again;
      with_hint.listing_subject_hint = hint;
      (void)s_.consent->upsert(with_hint);
    }
  }
  if (newly_known) {
    ThingsCollectionAttentionSet quiet{state->env->new_uuid(), c, state->install_id, "quiet", ping.timestamp};
    auto append = commands::append_event(ping_env(state), DomainEvent(std::move(quiet)));
    if (auto appended = co_await std::move(append); !appended && state->sync_engine) state->sync_engine->wake();
  }
  ApplyContactRequestPingResult result;
  result.things_collection_thing_id = c;
  result.pending_id = ping.pending_id;
  result.listing_subject_hint = hint;
  result.redeemer_public_name_hint = name;
  result.newly_known = newly_known;
  auto refresh = refresh_label_from_hints(state, c, ping.listing_id, name, hint);
  if (auto label = co_await std::move(refresh)) result.collection_label = std::move(*label);
  co_return result;
}

void ContactsEngine::emit_ping_ui(AppState& state, const ApplyContactRequestPingResult& result) {
  if (!state.event_sink) return;
  if (auto payload = contact_request_ping_payload(result)) state.event_sink->emit_json("contact:request-ping", *payload);
}

async::Task<Result<void>> ContactsEngine::event_log_wiped() {
  auto turn_task = fold_lock_.acquire("contact-consent-fold");
  auto turn = co_await std::move(turn_task);
  folded_seq_ = 0;
  co_return Result<void>{};
}

async::Task<Result<void>> ContactsEngine::fold_consent(std::shared_ptr<AppState> state) {
  auto turn_task = fold_lock_.acquire("contact-consent-fold");
  auto turn = co_await std::move(turn_task);
  auto log_task = s_.log->current();
  auto log = co_await std::move(log_task);
  if (!log) co_return fail(std::move(log.error()));
  for (const StoredDomainEvent& stored : (*log)->contact_events) {
    if (stored.seq <= folded_seq_) continue;
    folded_seq_ = stored.seq;
    if (stored.event.get_if<ContactRequestPing>()) {
      auto apply = apply_ping_as_publisher(state, stored.event);
      (void)co_await std::move(apply);
      continue;
    }
    const auto* accepted = stored.event.get_if<ContactRequestAccepted>();
    const auto* refused = stored.event.get_if<ContactRequestRefused>();
    const ContactConsentState target = accepted ? ContactConsentState::Accepted : ContactConsentState::Refused;
    const std::string& c = accepted ? accepted->things_collection_thing_id : refused->things_collection_thing_id;
    const std::string& ts = accepted ? accepted->timestamp : refused->timestamp;
    const auto& install = accepted ? accepted->install_id : refused->install_id;
    const auto& listing = accepted ? accepted->listing_id : refused->listing_id;
    const auto& subject = accepted ? accepted->listing_subject_hint : refused->listing_subject_hint;
    const auto& name = accepted ? accepted->public_name_hint : refused->public_name_hint;
    std::optional<std::string> counterparty = install;
    if (counterparty && *counterparty == state->install_id) counterparty.reset();

    std::optional<ContactConsentRecord> row;
    if (auto got = s_.consent->get(c)) row = std::move(*got);
    if (!row) {
      ContactConsentRecord fresh;
      fresh.things_collection_thing_id = c;
      fresh.consent_state = target;
      fresh.role = ContactRole::Requester;
      fresh.listing_id = listing;
      fresh.listing_subject_hint = subject;
      fresh.redeemer_public_name_hint = name;
      fresh.counterparty_install_id = counterparty;
      fresh.first_seen_at = ts;
      fresh.updated_at = ts;
      (void)s_.consent->upsert(fresh);
      continue;
    }
    if (ts < row->updated_at) continue;
    if (accepted && row->consent_state != ContactConsentState::Pending) continue;
    if (refused && row->consent_state == ContactConsentState::Refused) continue;
    row->consent_state = target;
    row->updated_at = ts;
    if (!row->counterparty_install_id) row->counterparty_install_id = counterparty;
    if (!row->listing_id) row->listing_id = listing;
    if (!row->listing_subject_hint) row->listing_subject_hint = subject;
    if (!row->redeemer_public_name_hint) row->redeemer_public_name_hint = name;
    (void)s_.consent->upsert(*row);
  }
  co_return Result<void>{};
}

async::Task<Result<void>> ContactsEngine::ensure_coordination_scaffold(std::shared_ptr<AppState> state,
                                                                       std::string collection_id, std::string label) {
  auto log_task = s_.log->current();
  auto log = co_await std::move(log_task);
  if (!log) co_return fail(std::move(log.error()));
  if ((*log)->has_root(collection_id)) co_return Result<void>{};
  const CommandEnv env = ping_env(state);
  auto locale_task = commands::local_content_locale(env);
  std::string locale = co_await std::move(locale_task);
  auto now = env.now_rfc3339_precise();
  if (!now) co_return fail(std::move(now.error()));
  std::string text(definition_kernel::trim_white_space(label));
  if (text.empty()) text = "#1";
  ThingCreated root{collection_id, "", std::move(text), state->install_id, std::string(kCoordinationType), "",
                    std::move(locale), std::move(*now)};
  auto append = commands::append_event(env, DomainEvent(std::move(root)));
  co_return co_await std::move(append);
}

async::Task<Result<std::string>> ContactsEngine::refresh_label_from_hints(std::shared_ptr<AppState> state,
                                                                          std::string collection_id,
                                                                          std::optional<std::string> listing_id,
                                                                          std::optional<std::string> name,
                                                                          std::optional<std::string> subject) {
  auto log_task = s_.log->current();
  auto log = co_await std::move(log_task);
  if (!log) co_return fail(std::move(log.error()));
  const std::uint32_t n = coordination_reply_ordinal(**log, listing_id, collection_id);
  const std::string label = views::coordination_collection_label(name, subject, n);
  const CommandEnv env = ping_env(state);
  auto snapshot_task = env.snapshots->snapshot(false);
  const std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);
  std::optional<std::string> current;
  if (const ThingRecord* record = index->record(collection_id)) current = record->label;
  if (current && *current == label) co_return label;
  // A label a person gave stays.
  if (current && !current->empty() && !views::is_placeholder_coordination_label(*current)) co_return label;
  auto now = env.now_rfc3339_precise();
  if (!now) co_return fail(std::move(now.error()));
  ThingLabelSet set{env.new_id(), collection_id, label, state->install_id, std::move(*now)};
  auto append = commands::append_event(env, DomainEvent(std::move(set)));
  if (auto appended = co_await std::move(append); !appended) co_return fail(std::move(appended.error()));
  co_return label;
}

}  // namespace orvane::contacts
