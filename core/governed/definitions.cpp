#include "core/governed/definitions.hpp"

#include "core/async/runtime.hpp"
#include "core/registry/registry_client.hpp"

namespace orvane::governed {

namespace dk = definition_kernel;

Definitions::Definitions(std::shared_ptr<RegistryClient> client, DefinitionsOptions options)
    : client_(std::move(client)), options_(std::move(options)) {
  if (!options_.env) options_.env = system_env();
}

std::optional<Error> Definitions::remembered_failure(const std::string& id) const {
  if (options_.failed_resolution_ttl <= std::chrono::milliseconds::zero()) return std::nullopt;
  const auto set = client_->cache()->package_set();
  const std::uint64_t syncs = client_->published_syncs();
  const auto now = options_.env->monotonic_now();
  std::lock_guard lock(mu_);
  auto it = failures_.find(id);
  if (it == failures_.end()) return std::nullopt;
  // A changed cache or a registry that answered again may resolve it now.
  if (it->second.set != set || it->second.syncs != syncs || now >= it->second.until) {
    failures_.erase(it);
    return std::nullopt;
  }
  return it->second.error;
}

void Definitions::remember_failure(const std::string& id, const Error& error) const {
  if (options_.failed_resolution_ttl <= std::chrono::milliseconds::zero()) return;
  const auto set = client_->cache()->package_set();
  const std::uint64_t syncs = client_->published_syncs();
  const auto until = options_.env->monotonic_now() + options_.failed_resolution_ttl;
  std::lock_guard lock(mu_);
  failures_.insert_or_assign(id, Failure{error, until, set, syncs});
}

Result<ResolvedPtr> Definitions::resolve_cached(std::string_view id) const {
  auto set = client_->cache()->package_set();
  std::lock_guard lock(mu_);
  if (set.get() != memo_set_) {
    memo_.clear();
    memo_set_ = set.get();
    memo_hold_ = set;
  }
  if (auto it = memo_.find(std::string(id)); it != memo_.end()) return it->second;
  Result<ResolvedPtr> out = [&]() -> Result<ResolvedPtr> {
    auto r = dk::resolve(id, *set);
    if (!r) return fail(std::move(r.error()));
    return std::make_shared<const dk::ResolvedDefinition>(std::move(*r));
  }();
  // A document set is immutable, so an answer holds for as long as it does.
  memo_.emplace(std::string(id), out);
  return out;
}

async::Task<Result<ResolvedPtr>> Definitions::ensure_resolved(std::string id) const {
  if (auto hit = resolve_cached(id)) co_return hit;
  if (auto known = remembered_failure(id)) co_return fail(std::move(*known));
  std::shared_ptr<RegistryClient> client = client_;
  auto job = async::spawn_blocking([client, id] { return client->ensure_resolved(id); });
  auto resolved = co_await std::move(job);
  if (!resolved) {
    remember_failure(id, resolved.error());
    co_return fail(std::move(resolved.error()));
  }
  co_return std::make_shared<const dk::ResolvedDefinition>(std::move(*resolved));
}

Result<std::optional<CachedDoc>> Definitions::cached_doc(std::string_view id) const {
  return client_->cache()->get(id);
}

void Definitions::ensure_bundled_definitions_cached() const { client_->ensure_bundled_definitions_cached(); }

}  // namespace orvane::governed

namespace orvane::governed {

void Definitions::ensure_bundled_definitions_cached_once() const {
  std::call_once(builtins_once_, [this] {
    ensure_bundled_definitions_cached();
    builtins_done_.store(true);
  });
}

async::Task<void> Definitions::bundled_definitions_installed() const {
  if (builtins_done_.load()) co_return;
  // A write of the whole cache, once per process: off the runtime's threads.
  auto job = async::spawn_blocking([this] { ensure_bundled_definitions_cached_once(); });
  co_await std::move(job);
}

}  // namespace orvane::governed
