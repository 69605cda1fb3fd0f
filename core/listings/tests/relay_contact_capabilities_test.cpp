// The listing plane's contact capabilities over the test relay: a revoke
// is confirmed, counted as done when the relay does not know the
// capability (404), and a failure otherwise; registering needs a relay.

#include "core/listings/relay_contact_capabilities.hpp"

#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::listings {
namespace {

namespace tr = orvane::testing::relay;

TEST(RelayContactCapabilities, ARevokeIsConfirmedNotFoundOrFailed) {
  tr::Config config;
  config.rate_limit.enabled = false;
  tr::RelayServer relay(config);
  async::Runtime rt{1, 1};
  auto registered = rt.block_on(
      contacts::register_capability(relay.ws_url(), {"cap-1", contacts::hash_token("contact~cap-1~s"), "install-a",
                                                     "handle-a", "listing-1", relay.ws_url(), "2099-01-01T00:00:00Z"}));
  ASSERT_TRUE(registered) << registered.error().display();
  testing::TempDir dir;
  auto acting_as = contacts::ActingAsStore::open(dir.path() / "acting_as.sqlite3", [] { return std::string("h"); });
  ASSERT_TRUE(acting_as);
  const auto capabilities = relay_contact_capabilities(*acting_as, {.timeout = std::chrono::seconds(5)});

  struct Case {
    std::string relay_url, capability_id;
    bool ok, not_found;
    std::string message;
  } cases[] = {
      {relay.ws_url(), "cap-1", true, false, ""},
      // Revoked already: the relay no longer knows it.
      {relay.ws_url(), "cap-1", false, true, "contact capability not found"},
      {relay.ws_url(), "never-registered", false, true, "contact capability not found"},
      {"ws://127.0.0.1:1/ws", "cap-1", false, false, "relay unreachable"},
  };
  for (const auto& c : cases) {
    auto revoked = rt.block_on(capabilities->revoke_capability(c.relay_url, c.capability_id));
    ASSERT_EQ(revoked.has_value(), c.ok) << c.relay_url << " " << c.capability_id;
    if (c.ok) continue;
    EXPECT_EQ(revoked.error().not_found, c.not_found) << revoked.error().message;
    EXPECT_EQ(revoked.error().message, c.message);
  }
  EXPECT_TRUE(relay.contact_capabilities().empty());
}

}  // namespace
}  // namespace orvane::listings
