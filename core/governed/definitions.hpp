#pragma once
// Definitions: how the governed engine obtains resolved definitions and
// cached documents from the registry client.
//
// Resolution answers exactly as the registry client's: `ensure_resolved`
// tries the cache first on the calling task (no I/O: the cache keeps its
// documents in memory) and only on a miss runs the client's own
// ensure_resolved, which may reload the override directory and fetch from
// the registry, on the blocking pool. Resolutions are remembered for as long
// as the cache's document set is unchanged (any write to the cache makes a
// new set).
//
// Thread-safe.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/registry/registry_cache.hpp"
#include "definition-kernel/resolve.hpp"

namespace orvane {
class RegistryClient;
}

namespace orvane::governed {

using ResolvedPtr = std::shared_ptr<const definition_kernel::ResolvedDefinition>;

class Definitions {
 public:
  explicit Definitions(std::shared_ptr<RegistryClient> client);

  // The definition, fetched from the registry when the cache cannot serve
  // it; the client's error text unchanged.
  async::Task<Result<ResolvedPtr>> ensure_resolved(std::string id) const;
  // From the cached documents only.
  Result<ResolvedPtr> resolve_cached(std::string_view id) const;
  // The cache row of exactly this id; the storage error's display text.
  Result<std::optional<CachedDoc>> cached_doc(std::string_view id) const;
  // Writes the built-in documents into the cache; outcome not reported.
  void ensure_bundled_definitions_cached() const;
  // The same, once for the life of this object: later calls return at once.
  void ensure_bundled_definitions_cached_once() const;
  bool bundled_definitions_cached() const { return builtins_done_.load(); }

  const std::shared_ptr<RegistryClient>& client() const { return client_; }

 private:
  std::shared_ptr<RegistryClient> client_;
  mutable std::once_flag builtins_once_;
  mutable std::atomic<bool> builtins_done_{false};
  mutable std::mutex mu_;
  mutable const definition_kernel::PackageSet* memo_set_ = nullptr;
  mutable std::shared_ptr<const definition_kernel::PackageSet> memo_hold_;
  mutable std::unordered_map<std::string, Result<ResolvedPtr>> memo_;
};

}  // namespace orvane::governed
