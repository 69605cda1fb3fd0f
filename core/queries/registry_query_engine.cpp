#include "core/queries/registry_query_engine.hpp"

#include <fmt/format.h>

#include "core/async/runtime.hpp"
#include "core/queries/registry_queries.hpp"
#include "core/registry/registry_client.hpp"

namespace orvane {

bool RegistryQueryEngine::answers(std::size_t kind) const {
  return kind == query_kind_of<qry::ListRegistryDefinitions> || kind == query_kind_of<qry::ListExternalThingDefinitions> ||
         kind == query_kind_of<qry::SyncPublishedDefinitions> || kind == query_kind_of<qry::GetDefinitionSource>;
}

async::Task<Result<json::Tree>> RegistryQueryEngine::answer(std::shared_ptr<QueryContext>, Query query) {
  auto run = [client = client_, query = std::move(query)]() -> Result<json::Tree> {
    if (query.get_if<qry::ListRegistryDefinitions>()) return queries::list_registry_definitions(*client->cache());
    if (query.get_if<qry::ListExternalThingDefinitions>()) return queries::list_external_thing_definitions(*client);
    if (query.get_if<qry::SyncPublishedDefinitions>()) return queries::sync_published_definitions(*client);
    if (const auto* q = query.get_if<qry::GetDefinitionSource>())
      return queries::get_definition_source(*client->cache(), q->definition_id);
    return fail(fmt::format("{} is not answered by the registry", query.name()));
  };
  auto task = async::spawn_blocking(std::move(run));
  co_return co_await std::move(task);
}

}  // namespace orvane
