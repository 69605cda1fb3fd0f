#pragma once
// The contacts engine: the contact commands, plugged into AppState as a
// command engine, over the consent, block-list and acting-as stores, the
// contact relay client and the contact log.
//
//  - requester: ContactFromPublicListing redeems a listing's contact
//    capability, agrees the coordination collection with the publisher's
//    relay, creates its root and listing context, appends a
//    contactRequestPing and queues it in the publisher's device inbox.
//  - publisher: ListPendingContactInvites (the relay's list),
//    ListContactInboxRequests (the local pending requests),
//    SubscribePendingContact, AcceptContactInvite, RefuseContactInvite.
//  - either: GetContactConsent; BlockInstall, ListBlockedInstalls,
//    ReportContactAbuse; ListActingAsHandles, CreateActingAsHandle,
//    SetFocusedActingAs.
//
// Safety rules of the contact traffic this device receives:
//  - a block check that cannot read the list counts as blocked, and a ping
//    that names no requester install is refused: contact is refused rather
//    than let through;
//  - a ping is applied only for a coordination collection meant for this
//    device (its publisher handle is one of ours, or its listing is ours)
//    and never for a collection of the log that is not a coordination one;
//    only then are that collection's cursors forgotten and its stream
//    subscribed;
//  - the coordination collection the publisher's relay names for a request
//    is refused when it is one of this device's own things of another kind.
//
// Capability tokens and ids are secrets: no trace or device-log line of
// this engine carries one, nor does an abuse report.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/keyed_lock.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/contacts/acting_as_store.hpp"
#include "core/contacts/block_store.hpp"
#include "core/contacts/contact_consent_store.hpp"
#include "core/contacts/contact_log.hpp"
#include "core/contacts/contact_relay_client.hpp"
#include "core/governed/governed_creation.hpp"
#include "core/json/tree.hpp"
#include "core/relay/relay_clock.hpp"
#include "core/state/app_state.hpp"

namespace orvane {
namespace relay {
class RelayNetwork;
}
namespace sync {
class ExportProjection;
class StreamCursorStore;
}  // namespace sync
namespace processes {
class ListingLookups;
}
}  // namespace orvane

namespace orvane::contacts {

// The thing type of a coordination collection's root.
inline constexpr std::string_view kCoordinationType = "coordination";

struct ContactsServices {
  std::shared_ptr<ContactConsentStore> consent;
  std::shared_ptr<BlockStore> blocks;
  std::shared_ptr<ActingAsStore> acting_as;
  // Made over the state's event store when null.
  std::shared_ptr<ContactLog> log;
  std::shared_ptr<sync::StreamCursorStore> stream_cursors;
  // The export outbox, for the back-fill of an answered collection; none
  // skips it.
  std::shared_ptr<sync::ExportProjection> outbox;
  // Subject hints and the listings this device published; none knows none.
  std::shared_ptr<const processes::ListingLookups> listings;
  // For the listing-context thing of a contact; without definitions the
  // listing context is left out (the reply's "listingContextThingId" null).
  governed::GovernedDeps governed;
  // The reachability probe's network thread (the shared one when null).
  std::shared_ptr<relay::RelayNetwork> network;
  relay::Clock::duration probe_timeout = std::chrono::seconds(8);
  ContactRelayOptions relay_options{};
};

// The outcome of one contact request ping.
struct ApplyContactRequestPingResult {
  std::string things_collection_thing_id;
  std::string pending_id;
  std::optional<std::string> listing_subject_hint;
  std::optional<std::string> redeemer_public_name_hint;
  std::optional<std::string> collection_label;
  bool newly_known = false;
  // Refused without applying anything: a blocked or unnamed requester, or a
  // collection not meant for this device.
  bool blocked = false;
  bool operator==(const ApplyContactRequestPingResult&) const = default;
};

// The "contact:request-ping" payload of a result (six keys, absent ones
// null), or none when the result is blocked or not newly known.
std::optional<json::Tree> contact_request_ping_payload(const ApplyContactRequestPingResult& result);

class ContactsEngine final : public CommandEngine,
                             public EventLogReaders,
                             public std::enable_shared_from_this<ContactsEngine> {
 public:
  explicit ContactsEngine(ContactsServices services);

  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;

  // Whether contact from the install is refused: blocked, or the block list
  // cannot be read (traced).
  bool refuses(std::string_view install_id) const;
  // Whether a ping may be applied here at all (see the safety rules above);
  // the reason traced when not.
  async::Task<bool> ping_is_for_this_device(std::shared_ptr<AppState> state, ContactRequestPing ping);

  // Applies one ping on the publisher side: consent row, subject hint, the
  // "quiet" attention of a new request, the generated collection label.
  // Fails with "expected ContactRequestPing" or the consent store's text.
  async::Task<Result<ApplyContactRequestPingResult>> apply_ping_as_publisher(std::shared_ptr<AppState> state,
                                                                             DomainEvent event);
  // Emits "contact:request-ping" for a newly known request.
  static void emit_ping_ui(AppState& state, const ApplyContactRequestPingResult& result);

  // Brings the consent rows in line with the contact events stored since
  // the last fold (each event is folded once per process).
  async::Task<Result<void>> fold_consent(std::shared_ptr<AppState> state);
  // Appends the coordination root when the log has none.
  async::Task<Result<void>> ensure_coordination_scaffold(std::shared_ptr<AppState> state, std::string collection_id,
                                                         std::string label);
  // Replaces an absent, empty or placeholder root label by the label built
  // from the hints; answers the label.
  async::Task<Result<std::string>> refresh_label_from_hints(std::shared_ptr<AppState> state, std::string collection_id,
                                                            std::optional<std::string> listing_id,
                                                            std::optional<std::string> name,
                                                            std::optional<std::string> subject);

  // The consent fold starts again from the first event of the wiped log.
  // The consent, block and acting-as stores are kept, as the install id is.
  async::Task<Result<void>> event_log_wiped() override;

  const ContactsServices& services() const { return s_; }

 private:
  ContactsServices s_;
  async::KeyedLock fold_lock_;
  std::int64_t folded_seq_ = 0;  // under fold_lock_
};

// Makes the engine (and its contact log over the state's store when the
// services have none) and adds it to the state's command engines.
std::shared_ptr<ContactsEngine> install_contacts_engine(AppState& state, ContactsServices services);

}  // namespace orvane::contacts
