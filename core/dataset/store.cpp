#include "core/dataset/store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/utf8.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

bool is_glob_char(char c) { return c == '*' || c == '?' || c == '[' || c == ']'; }

// One plain file or directory name.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

StoreResult<void> create_parent(const fs::path& path) {
  if (!path.has_parent_path()) return {};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ObjectStoreError::io(ec));
  return {};
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::atomic<std::uint64_t> temp_counter{0};

}  // namespace

ObjectStoreError ObjectStoreError::io(std::error_code code, std::string text) {
  return ObjectStoreError(Kind::Io, code, std::move(text));
}
ObjectStoreError ObjectStoreError::io(std::error_code code) { return io(code, code.message()); }
ObjectStoreError ObjectStoreError::not_found(std::string key) {
  return ObjectStoreError(Kind::NotFound, {}, std::move(key));
}
ObjectStoreError ObjectStoreError::s3(std::string text) { return ObjectStoreError(Kind::S3, {}, std::move(text)); }
ObjectStoreError ObjectStoreError::other(std::string text) {
  return ObjectStoreError(Kind::Other, {}, std::move(text));
}
ObjectStoreError ObjectStoreError::immutable_key(std::string_view key) {
  return io(std::make_error_code(std::errc::file_exists), fmt::format("refusing to mutate immutable key {}", key));
}

std::string ObjectStoreError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "io: " + text_;
    case Kind::NotFound:
      return "object not found: " + text_;
    case Kind::S3:
      return "s3: " + text_;
    case Kind::Other:
      return text_;
  }
  return text_;
}

std::string content_hash(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // SHA-256 of an in-memory buffer cannot fail short of an allocation failure.
  (void)EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

std::optional<ObjectStoreError> check_object_key(std::string_view key) {
  bool safe = !key.empty() && key.front() != '/';
  for (std::size_t start = 0; safe && start <= key.size();) {
    std::size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view segment = key.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") safe = false;
    for (char c : segment) {
      if (c == '\\' || c == '\0' || is_glob_char(c)) safe = false;
    }
    start = end + 1;
  }
  if (safe) return std::nullopt;
  return ObjectStoreError::io(std::make_error_code(std::errc::invalid_argument),
                              fmt::format("refusing unsafe object key {}", key));
}

namespace detail {

StoreResult<fs::path> write_temp_file(const fs::path& dir, std::string_view stem, std::string_view bytes) {
  const std::uint64_t n = temp_counter.fetch_add(1, std::memory_order_relaxed);
  const fs::path tmp = dir / fmt::format(".{}.tmp-{}-{}", stem, ::getpid(), n);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(ObjectStoreError::io(errno_code(errno)));
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(ObjectStoreError::io(errno_code(err)));
    }
    off += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(ObjectStoreError::io(errno_code(err)));
  }
  return tmp;
}

namespace {

// Closes descriptors in order on one thread. Never destroyed: the thread
// may still run while static objects are destroyed at exit.
class BackgroundCloser {
 public:
  BackgroundCloser() {
    std::thread([this] { run(); }).detach();
  }

  // Closes on the caller's thread instead when many wait, so a device
  // slower than the writers does not pile up released files.
  void close(int fd) {
    {
      std::lock_guard guard(lock_);
      if (pending_.size() < kMostPending) {
        pending_.push_back(fd);
        ready_.notify_one();
        return;
      }
    }
    ::close(fd);
  }

 private:
  static constexpr std::size_t kMostPending = 16;

  void run() {
    for (;;) {
      std::unique_lock guard(lock_);
      ready_.wait(guard, [&] { return !pending_.empty(); });
      const int fd = pending_.front();
      pending_.pop_front();
      guard.unlock();
      ::close(fd);
    }
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<int> pending_;
};

}  // namespace

StoreResult<void> replace_file(const fs::path& tmp, const fs::path& path) {
  // Held across the rename, the replaced file is freed at this descriptor's
  // close rather than inside rename(). O_PATH opens nothing (a FIFO there
  // does not block) and O_NOFOLLOW holds a symlink itself, which is what the
  // rename replaces.
  const int replaced = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    if (replaced >= 0) ::close(replaced);
    return std::unexpected(ObjectStoreError::io(errno_code(err)));
  }
  if (replaced >= 0) {
    static BackgroundCloser* const closer = new BackgroundCloser;
    closer->close(replaced);
  }
  return {};
}

StoreResult<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ObjectStoreError::io(errno_code(errno)));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(ObjectStoreError::io(errno_code(err)));
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return out;
}

}  // namespace detail

StoreResult<FsObjectStore> FsObjectStore::open(fs::path root, std::string bucket) {
  if (!is_plain_name(bucket)) {
    return std::unexpected(ObjectStoreError::io(std::make_error_code(std::errc::invalid_argument),
                                                fmt::format("refusing unsafe bucket name {}", bucket)));
  }
  std::error_code ec;
  fs::create_directories(root / bucket, ec);
  if (ec) return std::unexpected(ObjectStoreError::io(ec));
  return FsObjectStore(std::move(root), std::move(bucket));
}

PutResult FsObjectStore::write_result(std::string_view key, std::string_view bytes, const fs::path& path) {
  return PutResult{std::string(key), content_hash(bytes), "file://" + utf8_lossy(path.native()), bytes.size()};
}

StoreResult<PutResult> FsObjectStore::put_replace(std::string_view key, std::string_view bytes) const {
  if (auto refused = check_object_key(key)) return std::unexpected(std::move(*refused));
  const fs::path path = bucket_dir() / key;
  if (auto made = create_parent(path); !made) return std::unexpected(std::move(made.error()));
  auto tmp = detail::write_temp_file(path.parent_path(), path.filename().native(), bytes);
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  if (auto replaced = detail::replace_file(*tmp, path); !replaced) return std::unexpected(std::move(replaced.error()));
  return write_result(key, bytes, path);
}

StoreResult<PutResult> FsObjectStore::put_immutable(std::string_view key, std::string_view bytes) const {
  if (auto refused = check_object_key(key)) return std::unexpected(std::move(*refused));
  const fs::path path = bucket_dir() / key;
  auto compare_existing = [&]() -> StoreResult<PutResult> {
    auto held = detail::read_file(path);
    if (!held) return std::unexpected(std::move(held.error()));
    if (*held != bytes) return std::unexpected(ObjectStoreError::immutable_key(key));
    return write_result(key, bytes, path);
  };
  if (path_exists(path)) return compare_existing();
  if (auto made = create_parent(path); !made) return std::unexpected(std::move(made.error()));
  auto tmp = detail::write_temp_file(path.parent_path(), path.filename().native(), bytes);
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  // link() never replaces an entry: a writer that lost the race to this key
  // finds the winner's bytes and compares them.
  const int linked = ::link(tmp->c_str(), path.c_str());
  const int err = errno;
  ::unlink(tmp->c_str());
  if (linked == 0) return write_result(key, bytes, path);
  if (err == EEXIST) return compare_existing();
  return std::unexpected(ObjectStoreError::io(errno_code(err)));
}

StoreResult<std::string> FsObjectStore::get(std::string_view key) const {
  if (auto refused = check_object_key(key)) return std::unexpected(std::move(*refused));
  const fs::path path = bucket_dir() / key;
  if (!path_exists(path)) return std::unexpected(ObjectStoreError::not_found(std::string(key)));
  return detail::read_file(path);
}

StoreResult<bool> FsObjectStore::exists(std::string_view key) const {
  if (auto refused = check_object_key(key)) return std::unexpected(std::move(*refused));
  return path_exists(bucket_dir() / key);
}

std::optional<fs::path> FsObjectStore::local_path(std::string_view key) const {
  if (check_object_key(key)) return std::nullopt;
  return bucket_dir() / key;
}

StoreResult<fs::path> FsObjectStore::materialize_for_query(std::string_view key, std::string_view) const {
  if (auto refused = check_object_key(key)) return std::unexpected(std::move(*refused));
  fs::path path = bucket_dir() / key;
  if (!path_exists(path)) return std::unexpected(ObjectStoreError::not_found(std::string(key)));
  return path;
}

}  // namespace orvane::dataset
