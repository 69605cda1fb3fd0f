#pragma once
// SaveGrants: the files the person chose in the shell's native save dialog,
// each good for one write. The shell records a path when its dialog accepts
// it (with whether the file was there, the dialog having asked before
// replacing it); a command that writes where the page asked takes the grant
// first, so the page can never name a destination of its own.
//
// One per process (save_grants()); thread-safe. A grant lapses after
// kSaveGrantLifetime.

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

class SaveGrants {
 public:
  void grant(const std::filesystem::path& path, SaveGrant grant);
  // The grant of `path` (spent by taking it); none when the dialog never
  // gave it, it was taken, or it lapsed.
  std::optional<SaveGrant> take(const std::filesystem::path& path);

 private:
  struct Entry {
    SaveGrant grant;
    std::chrono::steady_clock::time_point given;
  };
  std::mutex mu_;
  std::map<std::string, Entry> grants_;
};

SaveGrants& save_grants();

}  // namespace orvane::host
