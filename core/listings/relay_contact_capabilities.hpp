#pragma once
// The listing plane's contact capabilities over the relay's contact API: a
// capability is registered at the relay this device uses for invites (the
// session's relay, else the one last saved), hosted by this installation
// and by the focused acting-as handle (or the default one), and revoked by
// id at the relay a withdrawn listing's engine names.
//
// Thread-safe: no state of its own beyond the acting-as store, which is.

#include <memory>

#include "core/contacts/acting_as_store.hpp"
#include "core/contacts/contact_relay_client.hpp"
#include "core/listings/contact_capabilities.hpp"

namespace orvane::listings {

// Failures: the relay URL's ("relay URL not configured — connect to a relay
// first"), the acting-as store's, or the relay client's display text. A
// revoke the relay answers with 404 is `not_found`.
std::shared_ptr<ContactCapabilities> relay_contact_capabilities(std::shared_ptr<contacts::ActingAsStore> acting_as,
                                                                contacts::ContactRelayOptions options = {});

}  // namespace orvane::listings
