#include "core/host/save_grants.hpp"

namespace orvane::host {

namespace {

std::string key_of(const std::filesystem::path& path) { return path.lexically_normal().string(); }

}  // namespace

void SaveGrants::grant(const std::filesystem::path& path, SaveGrant grant) {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(grants_, [&](const auto& e) { return now - e.second.given > kSaveGrantLifetime; });
  grants_[key_of(path)] = Entry{grant, now};
}

std::optional<SaveGrant> SaveGrants::take(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  auto it = grants_.find(key_of(path));
  if (it == grants_.end()) return std::nullopt;
  const Entry entry = it->second;
  grants_.erase(it);
  if (std::chrono::steady_clock::now() - entry.given > kSaveGrantLifetime) return std::nullopt;
  return entry.grant;
}

SaveGrants& save_grants() {
  static SaveGrants grants;
  return grants;
}

}  // namespace orvane::host
