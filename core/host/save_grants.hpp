#pragma once
// The files the person chose in the shell's native dialogs, each good for
// one use. The shell records a path when its dialog accepts it; a command
// that writes (SaveGrants) or reads (OpenGrants) a file the page names takes
// the grant first, so the page can never name a file of its own choosing.
// A save records whether the file was there, the dialog having asked before
// replacing it.
//
// One of each per process (save_grants(), open_grants()); thread-safe. A
// grant lapses after kSaveGrantLifetime.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::host {

inline constexpr std::chrono::minutes kSaveGrantLifetime{10};

struct SaveGrant {
  // The file was there when the dialog accepted it: the dialog confirmed
  // replacing it.
  bool replace_confirmed = false;
};

// A file the open dialog gave, to be read once.
struct OpenGrant {};

template <class Grant>
class PathGrants {
 public:
  void grant(const std::filesystem::path& path, Grant grant) {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(grants_, [&](const auto& e) { return now - e.second.given > kSaveGrantLifetime; });
    grants_[key_of(path)] = Entry{grant, now};
  }
  // The grant of `path` (spent by taking it); none when the dialog never
  // gave it, it was taken, or it lapsed.
  std::optional<Grant> take(const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    auto it = grants_.find(key_of(path));
    if (it == grants_.end()) return std::nullopt;
    const Entry entry = it->second;
    grants_.erase(it);
    if (std::chrono::steady_clock::now() - entry.given > kSaveGrantLifetime) return std::nullopt;
    return entry.grant;
  }

 private:
  static std::string key_of(const std::filesystem::path& path) { return path.lexically_normal().string(); }
  struct Entry {
    Grant grant;
    std::chrono::steady_clock::time_point given;
  };
  std::mutex mu_;
  std::map<std::string, Entry> grants_;
};

using SaveGrants = PathGrants<SaveGrant>;
using OpenGrants = PathGrants<OpenGrant>;

SaveGrants& save_grants();
OpenGrants& open_grants();

}  // namespace orvane::host
