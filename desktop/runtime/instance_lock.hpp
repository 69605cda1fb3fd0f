#pragma once
// One running instance per data directory: an exclusive lock on
// "orvane.lock" inside it, held for the life of the process. The session
// bus already hands a second launch to the running instance; the lock keeps
// the SQLite files to one process where no bus is there (or two sessions
// share a home folder).

#include <filesystem>
#include <memory>

#include "core/base/error.hpp"

namespace orvane::desktop {

class InstanceLock {
 public:
  // Creates the data directory when missing (mode 0700) and takes the lock.
  // Fails with "Orvane is already running on the data directory {dir}" when
  // another holder has it, or with the system's message.
  static Result<std::unique_ptr<InstanceLock>> acquire(const std::filesystem::path& data_dir);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace orvane::desktop
