// The contact commands of the contacts engine.

#include <fmt/format.h>

#include <array>

#include "core/base/trace.hpp"
#include "core/commands/command_support.hpp"
#include "core/contacts/contacts_engine.hpp"
#include "core/definition_kernel/text.hpp"
#include "core/dto/command.hpp"
#include "core/governed/governed_log.hpp"
#include "core/pairing/pairing_engine.hpp"
#include "core/people/people_projection.hpp"
#include "core/processes/economic_deal.hpp"
#include "core/processes/listing_lookups.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/relay/relay_network.hpp"
#include "core/relay/relay_probe.hpp"
#include "core/sync/envelope.hpp"
#include "core/sync/export_engine.hpp"
#include "core/sync/stream_cursor.hpp"
#include "core/views/things_collection_labels.hpp"

namespace orvane::contacts {

namespace {

using commands::CommandEnv;
using Reply = Result<json::Tree>;

// The names this engine answers for. handles() claims a command by this list, while handle() picks
// the handler by the command's type, so the two must change together. A name added here without a
// branch in handle() ends in the not-available failure, and a branch whose name is absent here is
// not claimed by handles().
constexpr std::array<std::string_view, 13> kCommands = {
    cmd::ContactFromPublicListing::kind_name,  cmd::ListPendingContactInvites::kind_name,
    cmd::ListContactInboxRequests::kind_name,  cmd::SubscribePendingContact::kind_name,
    cmd::AcceptContactInvite::kind_name,       cmd::RefuseContactInvite::kind_name,
    cmd::GetContactConsent::kind_name,         cmd::BlockInstall::kind_name,
    cmd::ListBlockedInstalls::kind_name,       cmd::ReportContactAbuse::kind_name,
    cmd::ListActingAsHandles::kind_name,       cmd::CreateActingAsHandle::kind_name,
    cmd::SetFocusedActingAs::kind_name};

// The failure contact_from_listing gives when the collection id in the relay's answer already
// belongs to something else here.
constexpr std::string_view kNotAConversation =
    "the relay named a collection of this device that is not a contact conversation";

// Used twice by refuse_invite: as the text of the chat message posted to the collection, and as
// "refuseReply" in the command's result, so that the caller can show exactly what was said.
constexpr std::string_view kRefuseReply =
    "Thanks for reaching out. They're not accepting new contact on this listing right now.";

// The snapshots are made in a statement of their own because the return moves `state` into the
// environment; taking them afterwards would read an emptied pointer.
CommandEnv env_of(std::shared_ptr<AppState> state) {
  auto snapshots = commands::projection_snapshots(state);
  return CommandEnv{std::move(state), std::move(snapshots)};
}

// A none becomes JSON null, so the key stays present in a reply instead of disappearing.
json::Tree opt(const std::optional<std::string>& v) { return v ? json::Tree(*v) : json::Tree(nullptr); }

// A blank value counts as none: " a1 " gives "a1" and "   " gives nothing. The result is a copy,
// since the trimmed view points into the argument.
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  const std::string_view t = definition_kernel::trim_white_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// What a handler needs, passed by value. The handlers are coroutines that outlive the call that
// started them, so each holds its own shared pointers to keep the state and the engine alive
// across a suspension. The reference from s() is valid only as long as the engine is.
struct Ctx {
  std::shared_ptr<AppState> state;
  std::shared_ptr<ContactsEngine> engine;
  const ContactsServices& s() const { return engine->services(); }
};

// Forgets a collection's stream cursors, then probes the relay.
async::Task<Result<void>> forget_cursors_and_probe(Ctx ctx, std::string collection_id, std::string relay_url) {
  // The cursors go first, and a failure to delete them returns before the relay is contacted.
  // Without a cursor store this step is skipped and the probe alone decides the result.
  if (ctx.s().stream_cursors) {
    if (auto r = ctx.s().stream_cursors->delete_things_collection(collection_id); !r) co_return fail(std::move(r.error()));
  }
  // A network given in the services wins; the process-wide shared one is used only when none was
  // supplied.
  auto network = ctx.s().network ? ctx.s().network : relay::shared_relay_network();
  auto probe = relay::check_relay_reachable(std::move(network), std::move(relay_url), ctx.s().probe_timeout);
  co_return co_await std::move(probe);
}

// Handlers whose command carries a relay URL pass it in; the others pass a none and leave the
// choice to the pairing resolver. Each handler that needs the relay does this first, so an
// unresolved URL fails before anything is recorded.
async::Task<Result<std::string>> relay_url_for(std::shared_ptr<AppState> state, std::optional<std::string> given) {
  auto resolve = pairing::resolve_relay_url_for_invite(std::move(given), std::move(state));
  co_return co_await std::move(resolve);
}

// The requester install of a collection: the one given, else that of the
// collection's newest ping naming one.
async::Task<std::optional<std::string>> requester_install(Ctx ctx, std::string collection_id,
                                                          std::optional<std::string> known) {
  // A blank id counts as not given and falls through to the log.
  if (auto k = non_blank_trimmed(known)) co_return k;
  auto log_task = ctx.s().log->current();
  auto log = co_await std::move(log_task);
  // An unreadable log looks the same to the caller as a collection without a known requester: the
  // result is a none, not an error. The acceptance or refusal is then recorded without a
  // requester.
  if (!log) co_return std::nullopt;
  auto it = (*log)->requester_of.find(collection_id);
  if (it == (*log)->requester_of.end()) co_return std::nullopt;
  co_return it->second;
}

// Looks up the listing's subject for a record that has a listing but no hint yet. A hint that is
// found is stored, so later reads need no lookup; a miss is not stored and is tried again next
// time. The store's result is ignored because the returned record carries the hint either way.
async::Task<ContactConsentRecord> enrich_hint(Ctx ctx, ContactConsentRecord record) {
  if (record.listing_id && !record.listing_subject_hint && ctx.s().listings) {
    auto resolve = ctx.s().listings->resolve_listing_subject_hint(*record.listing_id);
    if (auto hint = co_await std::move(resolve)) {
      record.listing_subject_hint = std::move(hint);
      (void)ctx.s().consent->upsert(record);
    }
  }
  co_return record;
}

// A failed read and an absent row both come back as none. A handler that must tell them apart
// calls consent->get itself, as get_consent does.
std::optional<ContactConsentRecord> read_row(const Ctx& ctx, std::string_view id) {
  auto got = ctx.s().consent->get(id);
  if (!got) return std::nullopt;
  return std::move(*got);
}

// What the publisher's answer to a contact request records beside its event.
struct PublisherAnswer {
  ContactConsentState state;
  // This field and the three below it are used only when a new row is started; an existing row
  // keeps its own values for them.
  std::string pending_id;
  std::optional<std::string> listing;
  std::optional<std::string> hint;
  std::optional<std::string> name;
  std::optional<std::string> requester;
  // Becomes updated_at in both cases, and first_seen_at as well for a new row. It is the same time
  // the answer's event carries.
  std::string now;
  // An acceptance keeps a counterparty the row already names; a refusal
  // names the requester it refused.
  bool keep_counterparty;
};

// Updates the collection's consent row, or starts one as the publisher's.
void record_publisher_answer(const Ctx& ctx, const std::string& collection, PublisherAnswer a) {
  if (auto row = read_row(ctx, collection)) {
    row->consent_state = a.state;
    row->updated_at = a.now;
    // With "A" in the row and "B" as requester, an acceptance leaves "A" and a refusal writes "B".
    // A row that names nobody takes the requester in both cases.
    if (!a.keep_counterparty || !row->counterparty_install_id) row->counterparty_install_id = a.requester;
    (void)ctx.s().consent->upsert(*row);
    return;
  }
  ContactConsentRecord fresh;
  fresh.things_collection_thing_id = collection;
  fresh.consent_state = a.state;
  // Only accept_invite and refuse_invite come here, and both act for the side that received the
  // request, so a row started here has the publisher's role.
  fresh.role = ContactRole::Publisher;
  fresh.pending_id = std::move(a.pending_id);
  fresh.listing_id = std::move(a.listing);
  fresh.listing_subject_hint = std::move(a.hint);
  fresh.redeemer_public_name_hint = std::move(a.name);
  fresh.counterparty_install_id = std::move(a.requester);
  // The time is copied here and moved on the next line; swapping the two would leave first_seen_at
  // with a moved-from string.
  fresh.first_seen_at = a.now;
  fresh.updated_at = std::move(a.now);
  (void)ctx.s().consent->upsert(fresh);
}

// The reply to a contact request whose collection this device now follows
// at the relay.
json::Tree joined_reply(const std::string& collection, const std::string& relay_url,
                        const std::optional<std::string>& label, const std::string& pending_id,
                        std::string_view consent_state) {
  // Shared by subscribe_pending and accept_invite, so both replies have the same keys;
  // accept_invite adds its listing keys afterwards. The label is the one the command carried, null
  // when it carried none.
  json::Tree out = json::Tree::object();
  out["thingsCollectionThingId"] = collection;
  out["relayUrl"] = relay_url;
  out["label"] = opt(label);
  out["awaitRelayJoin"] = true;
  out["pendingId"] = pending_id;
  out["consentState"] = std::string(consent_state);
  return out;
}

// Queues the collection's events for export once an answer has been appended. It returns no
// result: the answer is already in the event store, so a failed back-fill is logged and does not
// undo or fail the command.
async::Task<void> backfill(Ctx ctx, std::string collection_id) {
  if (ctx.s().outbox) {
    auto task = sync::backfill_things_collection_exports(ctx.s().outbox, ctx.state->event_store, ctx.state->install_id,
                                                         collection_id);
    if (auto r = co_await std::move(task); !r) {
      trace::warn(trace::kTarget, "contact export back-fill failed", {{"err", r.error().message}});
    }
  }
  // Runs after a failed or skipped back-fill too, so whatever is already queued still gets its
  // turn.
  if (ctx.state->sync_engine) ctx.state->sync_engine->wake();
}

std::shared_ptr<const processes::ListingLookups> listings_of(const Ctx& ctx) {
  if (ctx.s().listings) return ctx.s().listings;
  static const auto none = std::make_shared<const processes::NoListingLookups>();
  return none;
}

// --- requester ---

async::Task<Reply> contact_from_listing(Ctx ctx, cmd::ContactFromPublicListing c) {
  // The request is built in a strict order: redeem the capability, check the answer, agree on a
  // collection with the relay, set the collection up here, store the ping, send it to the
  // publisher's inbox, then write the consent row. Most steps return on failure, so what a failed
  // command leaves behind depends on how far it came.
  auto resolve = relay_url_for(ctx.state, std::nullopt);
  auto relay_url = co_await std::move(resolve);
  if (!relay_url) co_return fail(std::move(relay_url.error()));
  std::string my_handle;
  // Trimming serves only the blank test; a handle that passes is used exactly as sent. A missing
  // or blank one falls back to the focused handle, or the default.
  if (c.my_acting_as && !definition_kernel::trim_white_space(*c.my_acting_as).empty()) {
    my_handle = *c.my_acting_as;
  } else {
    auto handle = ctx.s().acting_as->resolve_focused_or_default();
    if (!handle) co_return fail(handle.error().display());
    my_handle = handle->id;
  }
  auto redeem = redeem_capability(*relay_url, c.contact_capability_id, ctx.s().relay_options);
  auto redeemed = co_await std::move(redeem);
  if (!redeemed) co_return fail(redeemed.error().display());
  // The capability decides which listing is being contacted. If it was redeemed for "L2" while the
  // command says "L1", the command stops here, before a relationship is asked for.
  if (redeemed->listing_id != c.listing_id) co_return fail("listing id does not match redeemed capability");
  // Before anything is made here or at the relay.
  if (ctx.engine->refuses(redeemed->host_install_id)) co_return fail("this install is blocked \u2014 contact refused");

  const OrderedPair pair = ordered_pair(my_handle, redeemed->publisher_acting_as);
  const CommandEnv env = env_of(ctx.state);
  auto relate = find_or_create_relationship(
      redeemed->relay_url, {pair.key, env.new_id(), pair.first, pair.second, ctx.state->install_id},
      ctx.s().relay_options);
  auto relationship = co_await std::move(relate);
  if (!relationship) co_return fail(relationship.error().display());
  // From here on the id in the relay's answer counts, not the new id sent with the request: a
  // relationship that already existed comes back with the collection it has.
  const std::string collection = relationship->things_collection_thing_id;
  // The relay names the collection: one of this device's own things that is
  // no contact conversation must not become one.
  auto known_task = ctx.s().log->current();
  auto known = co_await std::move(known_task);
  if (!known) co_return fail(std::move(known.error()));
  auto index_task = env.snapshots->snapshot(false);
  const std::shared_ptr<const ThingIndex> index = co_await std::move(index_task);
  // Live things are searched first, then deleted ones, so a thing deleted here still counts as
  // this device's own. `existing` points into the index, which the shared pointer above keeps
  // alive.
  const ThingRecord* existing = index->record(collection);
  if (!existing) {
    if (auto it = index->deleted_records.find(collection); it != index->deleted_records.end()) existing = &it->second;
  }
  const std::optional<std::string> root_type = (*known)->root_type(collection);
  // Either sign is enough to refuse: a known root type other than the coordination type, or a
  // record that sits under a parent. An id with neither a root type nor a record is new to this
  // device and passes, as does a parentless coordination collection.
  if ((root_type && *root_type != kCoordinationType) || (existing && !existing->parent_id.empty())) {
    co_return fail(std::string(kNotAConversation));
  }

  std::optional<std::string> hint;
  if (ctx.s().listings) {
    auto resolve = ctx.s().listings->resolve_listing_subject_hint(c.listing_id);
    hint = co_await std::move(resolve);
  }
  // The cleaned hint from the command comes first, then the person's own display name. If the
  // people view is absent or fails, the name stays none and the request still goes out without
  // one.
  std::optional<std::string> name = people::sanitize_public_name_hint(c.public_name_hint);
  if (!name && ctx.state->people_tree) {
    auto view_task = ctx.state->people_tree->current();
    if (auto view = co_await std::move(view_task); view && *view) name = (*view)->me_display_name();
  }
  // Counted from the log as it was read above, before this request's own ping is appended.
  const std::uint32_t n = coordination_reply_ordinal(**known, c.listing_id, collection);
  const std::string label = views::coordination_collection_label(name, hint, n);

  // The scaffold has to succeed, because the ping below is stored in this collection. The label
  // refresh after it is best effort and its result is dropped.
  auto scaffold = ctx.engine->ensure_coordination_scaffold(ctx.state, collection, label);
  if (auto made = co_await std::move(scaffold); !made) co_return fail(std::move(made.error()));
  auto refresh = ctx.engine->refresh_label_from_hints(ctx.state, collection, c.listing_id, name, hint);
  (void)co_await std::move(refresh);

  std::optional<std::string> listing_context;
  // Both governed services are needed to make the listing context. With either one missing the
  // step is skipped and the reply has a null "listingContextThingId"; with both present, a failure
  // ends the command before the ping exists.
  if (ctx.s().governed.definitions && ctx.s().governed.log) {
    auto ensure = processes::ensure_listing_context(env, ctx.s().governed, listings_of(ctx), collection, c.listing_id);
    auto context = co_await std::move(ensure);
    if (!context) co_return fail(std::move(context.error()));
    listing_context = context->thing_id;
  }

  // A new relationship only needs a subscription, whose result is dropped. For one that already
  // existed, the collection's old cursors are cleared and the relay is probed, and a failure there
  // stops the command before any ping is stored.
  if (relationship->created) {
    if (ctx.state->relay_client) {
      auto subscribe = ctx.state->relay_client->subscribe_things_collection(collection);
      (void)co_await std::move(subscribe);
    }
  } else {
    auto forget = forget_cursors_and_probe(ctx, collection, redeemed->relay_url);
    if (auto r = co_await std::move(forget); !r) co_return fail(std::move(r.error()));
  }

  // Made on this device and used in three places: the ping, the consent row and the reply. They
  // must agree for the request to be followed later.
  const std::string pending_id = env.new_id();
  auto now = env.now_rfc3339_precise();
  if (!now) co_return fail(std::move(now.error()));
  ContactRequestPing ping{env.new_id(), collection, pending_id, my_handle, redeemed->publisher_acting_as,
                          c.listing_id, name, ctx.state->install_id, *now};
  // The ping is passed without a move because its id is read again when it is queued below.
  const DomainEvent event(ping);
  // The local append comes before the relay: if it fails, the publisher is sent nothing. If a
  // later step fails, the ping stays in the event store and this command writes no consent row.
  auto append = commands::append_event(env, event);
  if (auto appended = co_await std::move(append); !appended) co_return fail(std::move(appended.error()));
  auto envelope = sync::SyncEnvelope::from_domain_event(event, collection, ctx.state->install_id, std::nullopt);
  if (!envelope) co_return fail(std::move(envelope.error()));
  auto envelope_json = envelope->to_json();
  if (!envelope_json) co_return fail(std::move(envelope_json.error()));
  auto enqueue = enqueue_device_inbox_ping(redeemed->relay_url, c.contact_capability_id, redeemed->host_install_id,
                                           ping.id, std::move(*envelope_json), ctx.s().relay_options);
  if (auto queued = co_await std::move(enqueue); !queued) co_return fail(queued.error().display());

  // The requester's side of the record: the counterparty is the publisher's host install, and the
  // hints are those used for the label. The write's result is ignored, as the request has already
  // been sent by now.
  ContactConsentRecord row;
  row.things_collection_thing_id = collection;
  row.consent_state = ContactConsentState::Pending;
  row.role = ContactRole::Requester;
  row.pending_id = pending_id;
  row.listing_id = c.listing_id;
  row.listing_subject_hint = hint;
  row.redeemer_acting_as = my_handle;
  row.publisher_acting_as = redeemed->publisher_acting_as;
  row.redeemer_public_name_hint = name;
  row.counterparty_install_id = redeemed->host_install_id;
  row.first_seen_at = *now;
  row.updated_at = *now;
  (void)ctx.s().consent->upsert(row);

  json::Tree out = json::Tree::object();
  out["thingsCollectionThingId"] = collection;
  out["listingContextThingId"] = opt(listing_context);
  out["relayUrl"] = redeemed->relay_url;
  out["created"] = relationship->created;
  out["pendingId"] = pending_id;
  out["relationshipKey"] = pair.key;
  out["awaitRelayJoin"] = true;
  out["consentState"] = "pending";
  out["redeemerPublicNameHint"] = opt(name);
  out["label"] = label;
  co_return out;
}

// --- publisher ---

json::Tree pending_json(const PendingContactDto& p) {
  json::Tree out = json::Tree::object();
  out["id"] = p.id;
  out["hostInstallId"] = p.host_install_id;
  out["thingsCollectionThingId"] = p.things_collection_thing_id;
  out["redeemerActingAs"] = p.redeemer_acting_as;
  out["publisherActingAs"] = p.publisher_acting_as;
  out["listingId"] = p.listing_id;
  out["redeemerPublicNameHint"] = opt(p.redeemer_public_name_hint);
  out["redeemerInstallId"] = opt(p.redeemer_install_id);
  out["createdAt"] = p.created_at;
  return out;
}

async::Task<Reply> list_pending_invites(Ctx ctx) {
  auto resolve = relay_url_for(ctx.state, std::nullopt);
  auto relay_url = co_await std::move(resolve);
  if (!relay_url) co_return fail(std::move(relay_url.error()));
  // Asks the relay for the invites waiting for this install and reads no local consent row.
  // list_inbox_requests is the local counterpart.
  auto list = list_pending(*relay_url, ctx.state->install_id, ctx.s().relay_options);
  auto pending = co_await std::move(list);
  if (!pending) co_return fail(pending.error().display());
  json::Tree items = json::Tree::array();
  for (const auto& p : *pending) items.push_back(pending_json(p));
  co_return json::Tree{{"pending", std::move(items)}};
}

async::Task<Reply> list_inbox_requests(Ctx ctx) {
  // The fold runs before the rows are read, and a failed fold fails the command rather than
  // listing rows that may lag behind the events.
  auto fold = ctx.engine->fold_consent(ctx.state);
  if (auto folded = co_await std::move(fold); !folded) co_return fail(std::move(folded.error()));
  auto rows = ctx.s().consent->list_pending_publisher();
  if (!rows) co_return fail(rows.error().display());
  json::Tree items = json::Tree::array();
  for (auto& r : *rows) {
    // Rows are enriched one after another, and each lookup may also write its hint back to the
    // store. Moving the row out is fine because the list is not used again.
    auto enrich = enrich_hint(ctx, std::move(r));
    const ContactConsentRecord enriched = co_await std::move(enrich);
    items.push_back(to_json(enriched));
  }
  co_return json::Tree{{"requests", std::move(items)}};
}

async::Task<Reply> subscribe_pending(Ctx ctx, cmd::SubscribePendingContact c) {
  auto resolve = relay_url_for(ctx.state, c.relay_url);
  auto relay_url = co_await std::move(resolve);
  if (!relay_url) co_return fail(std::move(relay_url.error()));
  const std::string& collection = c.things_collection_thing_id;
  // A refused counterparty is handled before the collection is touched: no cursor is deleted, no
  // row is written and no attention is set. The relay is asked to drop the invite, with the result
  // ignored, and the caller gets a normal reply marked "refused" and "blocked" instead of an
  // error.
  if (c.counterparty_install_id && ctx.engine->refuses(*c.counterparty_install_id)) {
    auto dismiss = dismiss_pending(*relay_url, c.pending_id, ctx.s().relay_options);
    (void)co_await std::move(dismiss);
    json::Tree out = json::Tree::object();
    out["thingsCollectionThingId"] = collection;
    out["pendingId"] = c.pending_id;
    out["consentState"] = "refused";
    out["blocked"] = true;
    out["awaitRelayJoin"] = false;
    co_return out;
  }
  auto forget = forget_cursors_and_probe(ctx, collection, *relay_url);
  if (auto r = co_await std::move(forget); !r) co_return fail(std::move(r.error()));
  const CommandEnv env = env_of(ctx.state);
  auto now = env.now_rfc3339_precise();
  if (!now) co_return fail(std::move(now.error()));
  const std::optional<ContactConsentRecord> row = read_row(ctx, collection);
  // A row that has been accepted or refused is settled, and subscribing again must not turn it
  // back to pending. Only a missing or still pending row is written below.
  const bool settled = row && row->consent_state != ContactConsentState::Pending;
  if (!settled) {
    // The command's value wins, then the stored one, then none: with "L1" in the row and no
    // listing in the command, "L1" is kept. The member pointer names the field, so one helper
    // serves all the optional fields below. Without it a repeated, sparser command would erase
    // what an earlier one stored.
    auto pick = [&](const std::optional<std::string>& given, std::optional<std::string> ContactConsentRecord::*field) {
      return given ? given : (row ? (*row).*field : std::nullopt);
    };
    ContactConsentRecord next;
    next.things_collection_thing_id = collection;
    next.consent_state = ContactConsentState::Pending;
    next.role = ContactRole::Publisher;
    next.pending_id = c.pending_id;
    next.listing_id = pick(c.listing_id, &ContactConsentRecord::listing_id);
    next.listing_subject_hint = pick(c.listing_subject_hint, &ContactConsentRecord::listing_subject_hint);
    next.redeemer_acting_as = pick(c.redeemer_acting_as, &ContactConsentRecord::redeemer_acting_as);
    next.publisher_acting_as = pick(c.publisher_acting_as, &ContactConsentRecord::publisher_acting_as);
    next.redeemer_public_name_hint = pick(c.redeemer_public_name_hint, &ContactConsentRecord::redeemer_public_name_hint);
    next.counterparty_install_id = pick(c.counterparty_install_id, &ContactConsentRecord::counterparty_install_id);
    // A repeated subscribe keeps the time of first sight and moves only updated_at.
    next.first_seen_at = row ? row->first_seen_at : *now;
    next.updated_at = *now;
    if (auto w = ctx.s().consent->upsert(next); !w) co_return fail(w.error().display());
    // Only the first sight of a collection makes it quiet. Doing so on each subscribe would
    // override an attention level set since then. The append's result is dropped, since the
    // consent row already stands.
    if (!row) {
      ThingsCollectionAttentionSet quiet{env.new_id(), collection, ctx.state->install_id, "quiet", *now};
      auto append = commands::append_event(env, DomainEvent(std::move(quiet)));
      (void)co_await std::move(append);
    }
  }
  co_return joined_reply(collection, *relay_url, c.label, c.pending_id, "pending");
}

async::Task<Reply> accept_invite(Ctx ctx, cmd::AcceptContactInvite c) {
  auto resolve = relay_url_for(ctx.state, c.relay_url);
  auto relay_url = co_await std::move(resolve);
  if (!relay_url) co_return fail(std::move(relay_url.error()));
  const std::string& collection = c.things_collection_thing_id;
  // The relay is told first, but its refusal to take the acceptance is only logged and the local
  // acceptance goes on. The probe that follows is stricter: if it fails, the command ends before
  // anything is appended.
  auto accept = accept_pending(*relay_url, c.pending_id, ctx.s().relay_options);
  if (auto accepted = co_await std::move(accept); !accepted) {
    trace::warn(trace::kTarget, "relay did not take the contact acceptance", {{"err", accepted.error().display()}});
  }
  auto forget = forget_cursors_and_probe(ctx, collection, *relay_url);
  if (auto r = co_await std::move(forget); !r) co_return fail(std::move(r.error()));
  const CommandEnv env = env_of(ctx.state);
  auto now = env.now_rfc3339_precise();
  if (!now) co_return fail(std::move(now.error()));
  const std::optional<ContactConsentRecord> row = read_row(ctx, collection);
  const std::optional<std::string> listing = row ? row->listing_id : std::nullopt;
  const std::optional<std::string> hint = row ? row->listing_subject_hint : std::nullopt;
  // The stored name is cleaned again before it goes into an event. Without a row the listing, hint
  // and name are all none, and the acceptance is still recorded.
  const std::optional<std::string> name =
      people::sanitize_public_name_hint(row ? row->redeemer_public_name_hint : std::nullopt);
  const std::optional<std::string> known = row ? row->counterparty_install_id : std::nullopt;

  // " Anna " becomes "Anna"; a missing or blank label becomes "#1". This affects the scaffold
  // only: the reply returns the command's label untouched.
  std::string label = c.label ? std::string(definition_kernel::trim_white_space(*c.label)) : std::string();
  if (label.empty()) label = "#1";
  auto scaffold = ctx.engine->ensure_coordination_scaffold(ctx.state, collection, label);
  if (auto made = co_await std::move(scaffold); !made) co_return fail(std::move(made.error()));
  // The counterparty in the row comes first; the log's requester fills in when the row has none or
  // a blank one.
  auto who_task = requester_install(ctx, collection, known);
  const std::optional<std::string> requester = co_await std::move(who_task);

  ContactRequestAccepted event{env.new_id(), collection, ctx.state->install_id, requester, listing, hint, name, *now};
  auto append = commands::append_event(env, DomainEvent(std::move(event)));
  if (auto appended = co_await std::move(append); !appended) co_return fail(std::move(appended.error()));
  // Comes after the append, so the acceptance is already in the event store when the back-fill
  // runs.
  auto fill = backfill(ctx, collection);
  co_await std::move(fill);

  record_publisher_answer(ctx, collection,
                          {ContactConsentState::Accepted, c.pending_id, listing, hint, name, requester, *now, true});
  // The context is only looked up here, while the requester's side creates it when needed. It
  // stays none, and null in the reply, when the listing is unknown or the governed log is missing
  // or cannot be read; the acceptance is not affected.
  std::optional<std::string> context_id;
  if (listing && ctx.s().governed.log) {
    auto governed_task = ctx.s().governed.log->current();
    auto governed = co_await std::move(governed_task);
    auto snapshot_task = env.snapshots->snapshot(false);
    const std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);
    if (governed && *governed) {
      context_id = processes::find_listing_context_thing_id(*index, (*governed)->state, collection, *listing);
    }
  }
  json::Tree out = joined_reply(collection, *relay_url, c.label, c.pending_id, "accepted");
  out["listingContextThingId"] = opt(context_id);
  out["listingId"] = opt(listing);
  co_return out;
}

async::Task<Reply> refuse_invite(Ctx ctx, cmd::RefuseContactInvite c) {
  auto resolve = relay_url_for(ctx.state, c.relay_url);
  auto relay_url = co_await std::move(resolve);
  if (!relay_url) co_return fail(std::move(relay_url.error()));
  const CommandEnv env = env_of(ctx.state);
  auto now = env.now_rfc3339_precise();
  if (!now) co_return fail(std::move(now.error()));
  const std::string& collection = c.things_collection_thing_id;
  // The courteous reply is posted before the refusal event, and a failed post ends the command
  // with no refusal recorded.
  ChatMessageSent reply{collection, env.new_id(), ctx.state->install_id, std::string(kRefuseReply), *now, std::nullopt};
  auto post = commands::append_event(env, DomainEvent(std::move(reply)));
  if (auto posted = co_await std::move(post); !posted) co_return fail(std::move(posted.error()));

  const std::optional<ContactConsentRecord> row = read_row(ctx, collection);
  // Three sources in turn: the command's counterparty, the one in the row, then the log. The row
  // is used only when the command gives no value at all; a blank one given by the command goes
  // straight to the log.
  auto who_task =
      requester_install(ctx, collection, c.counterparty_install_id ? c.counterparty_install_id
                                                                   : (row ? row->counterparty_install_id : std::nullopt));
  const std::optional<std::string> requester = co_await std::move(who_task);
  const std::optional<std::string> listing = row ? row->listing_id : std::nullopt;
  const std::optional<std::string> hint = row ? row->listing_subject_hint : std::nullopt;
  const std::optional<std::string> name =
      people::sanitize_public_name_hint(row ? row->redeemer_public_name_hint : std::nullopt);

  auto scaffold = ctx.engine->ensure_coordination_scaffold(ctx.state, collection, "#1");
  if (auto made = co_await std::move(scaffold); !made) co_return fail(std::move(made.error()));
  ContactRequestRefused event{env.new_id(), collection, ctx.state->install_id, requester, listing, hint, name, *now};
  auto append = commands::append_event(env, DomainEvent(std::move(event)));
  if (auto appended = co_await std::move(append); !appended) co_return fail(std::move(appended.error()));
  // Both the chat reply and the refusal event are stored by now, so one back-fill covers the two.
  auto fill = backfill(ctx, collection);
  co_await std::move(fill);
  // Puts the refused conversation away under this install's id. Unlike the "quiet" setting in
  // subscribe_pending, a failure here ends the command, before the relay's invite is dismissed and
  // before the consent row changes.
  ThingsCollectionAttentionSet archived{env.new_id(), collection, ctx.state->install_id, "archived", *now};
  auto archive = commands::append_event(env, DomainEvent(std::move(archived)));
  if (auto done = co_await std::move(archive); !done) co_return fail(std::move(done.error()));
  // Left until the refusal is stored locally, so a failure above leaves the invite at the relay.
  // If the dismissal itself fails, it is logged and the refusal goes on.
  auto dismiss = dismiss_pending(*relay_url, c.pending_id, ctx.s().relay_options);
  if (auto dismissed = co_await std::move(dismiss); !dismissed) {
    trace::warn(trace::kTarget, "relay did not take the contact refusal", {{"err", dismissed.error().display()}});
  }
  record_publisher_answer(ctx, collection,
                          {ContactConsentState::Refused, c.pending_id, listing, hint, name, requester, *now, false});
  // The refusal stands either way; a block asked for and not made is told.
  if (c.also_block) {
    if (!requester) co_return fail("contact refused, but no requester install is known to block");
    // The reason is stored with the block. Blocking an install that is already blocked replaces
    // its earlier reason and time with these.
    if (auto blocked = ctx.s().blocks->block(*requester, std::string("refused contact"), *now); !blocked) {
      co_return fail("contact refused, but blocking the requester failed: " + blocked.error().display());
    }
  }
  json::Tree out = json::Tree::object();
  out["thingsCollectionThingId"] = collection;
  out["pendingId"] = c.pending_id;
  out["consentState"] = "refused";
  out["refuseReply"] = std::string(kRefuseReply);
  co_return out;
}

async::Task<Reply> get_consent(Ctx ctx, cmd::GetContactConsent c) {
  auto fold = ctx.engine->fold_consent(ctx.state);
  if (auto folded = co_await std::move(fold); !folded) co_return fail(std::move(folded.error()));
  auto got = ctx.s().consent->get(c.things_collection_thing_id);
  if (!got) co_return fail(got.error().display());
  // No row is a valid answer, {"consent": null}, and not an error; only a failed fold or a failed
  // read fails the command.
  if (!*got) co_return json::Tree{{"consent", nullptr}};
  auto enrich = enrich_hint(ctx, std::move(**got));
  const ContactConsentRecord enriched = co_await std::move(enrich);
  co_return json::Tree{{"consent", to_json(enriched)}};
}

// --- blocks, reports, handles ---

async::Task<Reply> block_install(Ctx ctx, cmd::BlockInstall c) {
  auto now = ctx.state->env->now_rfc3339_precise();
  if (!now) co_return fail(std::move(now.error()));
  // The id goes to the store as sent, and a blank one comes back as the store's "install_id
  // required". Consent rows and invites at the relay are left as they are.
  if (auto r = ctx.s().blocks->block(c.install_id, c.reason, *now); !r) co_return fail(r.error().display());
  co_return json::Tree{{"installId", c.install_id}, {"blocked", true}};
}

async::Task<Reply> list_blocked(Ctx ctx) {
  auto list = ctx.s().blocks->list();
  if (!list) co_return fail(list.error().display());
  json::Tree items = json::Tree::array();
  for (const auto& b : *list) items.push_back(to_json(b));
  co_return json::Tree{{"blocked", std::move(items)}};
}

async::Task<Reply> report_abuse(Ctx ctx, cmd::ReportContactAbuse c) {
  auto now = ctx.state->env->now_rfc3339_precise();
  if (!now) co_return fail(std::move(now.error()));
  // Each call makes a new report id, so sending the same complaint twice stores two reports. The
  // target, collection, pending id and note are optional and are passed on unchecked.
  AbuseReportRecord report{ctx.state->env->new_uuid(), c.target_install_id, c.things_collection_thing_id,
                           c.pending_id, c.note, *now};
  if (auto r = ctx.s().blocks->record_abuse_report(report); !r) co_return fail(r.error().display());
  co_return json::Tree{{"reportId", report.id}, {"status", "recorded"}};
}

async::Task<Reply> list_handles(Ctx ctx) {
  // With no focused handle, "focusedId" is null in the reply. A failed read of either the focus or
  // the list fails the whole command, so the caller never gets one without the other.
  auto focused = ctx.s().acting_as->focused_id();
  if (!focused) co_return fail(focused.error().display());
  auto list = ctx.s().acting_as->list();
  if (!list) co_return fail(list.error().display());
  json::Tree items = json::Tree::array();
  for (const auto& h : *list) items.push_back(to_json(h));
  co_return json::Tree{{"handles", std::move(items)}, {"focusedId", opt(*focused)}};
}

async::Task<Reply> create_handle(Ctx ctx, cmd::CreateActingAsHandle c) {
  // The kind is parsed before the store is called, so an unknown kind fails with nothing created.
  auto kind = parse_acting_as_kind(c.kind);
  if (!kind) co_return fail(std::move(kind.error()));
  auto made = ctx.s().acting_as->create(c.label, *kind, c.id);
  if (!made) co_return fail(made.error().display());
  co_return to_json(*made);
}

async::Task<Reply> focus_handle(Ctx ctx, cmd::SetFocusedActingAs c) {
  if (auto r = ctx.s().acting_as->set_focused(c.id); !r) co_return fail(r.error().display());
  co_return json::Tree{{"focusedId", c.id}};
}

// A coroutine only so that handle() can return this failure as a task, like any other handler's
// result.
async::Task<Reply> not_available(std::string name) { co_return fail(not_available_in_build(name)); }

}  // namespace

// `kind` is an index into command_kind_names(). An index past its end is answered with false, so
// it is never used to read the table.
bool ContactsEngine::handles(std::size_t kind) const {
  const auto names = command_kind_names();
  if (kind >= names.size()) return false;
  for (auto name : kCommands) {
    if (names[kind] == name) return true;
  }
  return false;
}

// Not a coroutine itself: it hands back the chosen handler's task. The handlers take their
// arguments by value, so the context and the command live on in the task after this function has
// returned.
async::Task<Result<json::Tree>> ContactsEngine::handle(std::shared_ptr<AppState> state, Command command) {
  // shared_from_this() needs the engine to be owned by a shared pointer already, as
  // install_contacts_engine arranges; on an engine built in any other way it throws.
  Ctx ctx{std::move(state), shared_from_this()};
  auto& v = command.value;
  if (auto* c = std::get_if<cmd::ContactFromPublicListing>(&v)) return contact_from_listing(ctx, std::move(*c));
  if (std::get_if<cmd::ListPendingContactInvites>(&v)) return list_pending_invites(ctx);
  if (std::get_if<cmd::ListContactInboxRequests>(&v)) return list_inbox_requests(ctx);
  if (auto* c = std::get_if<cmd::SubscribePendingContact>(&v)) return subscribe_pending(ctx, std::move(*c));
  if (auto* c = std::get_if<cmd::AcceptContactInvite>(&v)) return accept_invite(ctx, std::move(*c));
  if (auto* c = std::get_if<cmd::RefuseContactInvite>(&v)) return refuse_invite(ctx, std::move(*c));
  if (auto* c = std::get_if<cmd::GetContactConsent>(&v)) return get_consent(ctx, std::move(*c));
  if (auto* c = std::get_if<cmd::BlockInstall>(&v)) return block_install(ctx, std::move(*c));
  if (std::get_if<cmd::ListBlockedInstalls>(&v)) return list_blocked(ctx);
  if (auto* c = std::get_if<cmd::ReportContactAbuse>(&v)) return report_abuse(ctx, std::move(*c));
  if (std::get_if<cmd::ListActingAsHandles>(&v)) return list_handles(ctx);
  if (auto* c = std::get_if<cmd::CreateActingAsHandle>(&v)) return create_handle(ctx, std::move(*c));
  if (auto* c = std::get_if<cmd::SetFocusedActingAs>(&v)) return focus_handle(ctx, std::move(*c));
  // Reached when the command holds a type none of the branches above took; the failure names the
  // command.
  return not_available(std::string(command.name()));
}

// Registers one engine in two roles, as a command engine and as the state's contact fold, so both
// work on the same services. The handlers use consent, blocks and acting_as without a null check,
// so the caller must supply them; listings, network, outbox and stream_cursors may be left empty.
std::shared_ptr<ContactsEngine> install_contacts_engine(AppState& state, ContactsServices services) {
  // The default log is built over the state's event store, so that store has to be set before this
  // call.
  if (!services.log) services.log = std::make_shared<ContactLog>(state.event_store);
  auto engine = std::make_shared<ContactsEngine>(std::move(services));
  state.command_engines.push_back(engine);
  state.contact_fold = engine;
  return engine;
}

}  // namespace orvane::contacts
