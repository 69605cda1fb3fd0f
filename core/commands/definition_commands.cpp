// How a Things collection relates to definitions on this device: turning a
// definition on or off for creation (an event), and dismissing an offered
// upgrade (the definition cache only).

#include "core/async/runtime.hpp"
#include "core/base/not_available.hpp"
#include "core/base/timestamps.hpp"
#include "core/base/uuid.hpp"
#include "core/commands/handlers.hpp"
#include "core/registry/registry_client.hpp"

namespace orvane::commands {

async::Task<Reply> run(CommandEnv env, cmd::SetThingsCollectionDefinitionAvailability c) {
  const auto& registry = env.state->registry_client;
  if (!registry) co_return fail(not_available_in_build(cmd::SetThingsCollectionDefinitionAvailability::kind_name));
  if (c.enabled) {
    // Only a proof that the definition exists: the local cache, then the
    // local definitions folder, then the registry (a request with time-outs,
    // off the runtime's threads).
    auto resolve = [registry, id = c.definition_id] { return registry->ensure_resolved(id); };
    auto task = async::spawn_blocking(std::move(resolve));
    auto resolved = co_await std::move(task);
    if (!resolved) co_return fail(std::move(resolved.error()));
  }
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  DomainEvent event =
      ThingsCollectionDefinitionAvailabilitySet{.id = env.new_id(),
                                                .things_collection_thing_id = c.things_collection_thing_id,
                                                .definition_id = c.definition_id,
                                                .enabled = c.enabled,
                                                .set_by = env.install_id(),
                                                .timestamp = std::move(*ts)};
  auto task = reply_null_after(append_event(env, std::move(event)));
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::DismissDefinitionUpgrade c) {
  const auto& registry = env.state->registry_client;
  if (!registry) co_return fail(not_available_in_build(cmd::DismissDefinitionUpgrade::kind_name));
  auto dismissed =
      registry->cache()->dismiss_upgrade(c.things_collection_thing_id, c.from_definition_id, c.to_definition_id);
  if (!dismissed) co_return fail(std::move(dismissed.error()));
  co_return json::Tree(nullptr);
}

}  // namespace orvane::commands
