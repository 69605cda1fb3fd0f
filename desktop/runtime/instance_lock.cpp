/*
 * Takes a non-blocking flock on a file in the data directory and ties it to an open descriptor,
 * which the returned object owns and closes.
 */
#include "desktop/runtime/instance_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/host/host.hpp"

namespace orvane::desktop {

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& data_dir) {
  if (auto made = host::create_private_directories(data_dir); !made) return fail(made.error().message);
  const std::filesystem::path file = data_dir / "orvane.lock";
  // Close-on-exec matters: a flock belongs to the open file description, so a child program
  // inheriting it could keep the lock after this process ends.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::error_code(errno, std::generic_category()).message());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      return fail(fmt::format("Orvane is already running on the data directory {}", data_dir.string()));
    return fail(std::error_code(err, std::generic_category()).message());
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

// Closing the descriptor releases the lock; the file itself stays, and its mere presence blocks
// nobody.
InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace orvane::desktop
