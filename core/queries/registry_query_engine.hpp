#pragma once
// The query kinds of the definition registry that need only its client and
// cache: ListRegistryDefinitions, ListExternalThingDefinitions,
// SyncPublishedDefinitions and GetDefinitionSource (registry_queries.hpp
// answers them). The composition root gives it the registry client.
//
// The answers may wait on the registry's HTTP time-outs or on SQLite, so
// they run on the runtime's blocking pool, never on a query task's thread.

#include <memory>

#include "core/queries/query_engine.hpp"

namespace orvane {

class RegistryClient;

class RegistryQueryEngine final : public QueryEngine {
 public:
  explicit RegistryQueryEngine(std::shared_ptr<RegistryClient> client) : client_(std::move(client)) {}
  bool answers(std::size_t kind) const override;
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override;

 private:
  std::shared_ptr<RegistryClient> client_;
};

}  // namespace orvane
