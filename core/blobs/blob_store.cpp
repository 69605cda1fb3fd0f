/*
 * Stores blobs as files named by their SHA-256, with the folder path as the store's one piece of
 * state. Both ways of writing, store for bytes in memory and Incoming for bytes in pieces, go
 * through make_temp, write_all, a flush and publish, in that order, so a final name appears after
 * its data. The reading calls go through open_blob, which checks the hash text before a path is
 * made from it. An Incoming is started by begin_incoming, fed by append and ended by one commit;
 * any failure on the way discards it.
 */
#include "core/blobs/blob_store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace orvane::blobs {

namespace {

// No content hash starts with ".", so a temporary file never counts as a blob.
constexpr std::string_view kTempPrefix = ".incoming-";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Owns one descriptor and closes it on every way out of a scope. Copying is deleted because two
// owners would close the same number twice, and the second close could hit a descriptor opened
// meanwhile.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// write may take fewer bytes than offered, so this loops until all are out. On failure the bytes
// written so far stay in the file; the caller has to remove it.
Result<void> write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// One read of at most `n` bytes (retried only when interrupted).
Result<std::size_t> read_once(int fd, std::uint8_t* p, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, p, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return fail(errno_text(errno));
  }
}

struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};

// mkostemp replaces the six X characters inside `tmpl` and creates the file exclusively, so
// afterwards `tmpl` is the real path. The caller takes over both the open descriptor and the file.
Result<TempFile> make_temp(const std::filesystem::path& folder) {
  std::string tmpl = (folder / (std::string(kTempPrefix) + "XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  return TempFile{fd, std::filesystem::path(std::move(tmpl))};
}

// Moves a finished temporary file to its name, unless that name exists
// already (then the bytes are the same and the temporary file goes).
Result<void> publish(const std::filesystem::path& temp, const std::filesystem::path& final_path) {
  // RENAME_NOREPLACE makes the check and the rename one atomic step, so of two threads publishing
  // the same hash one wins and the other gets EEXIST.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: a hard link is just as exclusive.
    if (::link(temp.c_str(), final_path.c_str()) == 0) err = 0;
    else err = errno;
  }
  ::unlink(temp.c_str());
  // The temporary name is gone by now on each path, after a successful link too, where the final
  // name keeps the data. Callers need not unlink it again.
  if (err == 0 || err == EEXIST) return {};
  return fail(errno_text(err));
}

// Returns a raw descriptor that the caller must hand to an Fd at once.
Result<int> open_blob(const BlobStore& store, std::string_view content_hash) {
  auto path = store.blob_path(content_hash);
  if (!path) return fail(std::string(kInvalidContentHash));
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  return fd;
}

}  // namespace

Result<std::shared_ptr<BlobStore>> BlobStore::open(const std::filesystem::path& data_dir) {
  std::filesystem::path folder = data_dir / "blobs";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  if (!std::filesystem::is_directory(folder, ec)) return fail(ec ? ec.message() : errno_text(ENOTDIR));
  // Removes every file with the temporary prefix, so open belongs before the first download into
  // this folder: it cannot tell a leftover from a file still being written. A file that cannot be
  // removed does not stop the opening.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().starts_with(kTempPrefix)) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<BlobStore>(new BlobStore(std::move(folder)));
}

std::optional<std::filesystem::path> BlobStore::blob_path(std::string_view content_hash) const {
  if (!is_content_hash(content_hash)) return std::nullopt;
  return folder_ / content_hash;
}

bool BlobStore::has_local(std::string_view content_hash) const {
  auto path = blob_path(content_hash);
  struct stat st{};
  return path && ::stat(path->c_str(), &st) == 0;
}

std::optional<std::uint64_t> BlobStore::size_of(std::string_view content_hash) const {
  auto path = blob_path(content_hash);
  struct stat st{};
  if (!path || ::stat(path->c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> BlobStore::store(std::span<const std::uint8_t> bytes) const {
  std::string hash = hash_bytes(bytes);
  const std::filesystem::path final_path = folder_ / hash;
  struct stat st{};
  // A shortcut that saves the write. Two threads may both get past it with the same bytes; publish
  // settles that case.
  if (::lstat(final_path.c_str(), &st) == 0) return hash;
  auto tmp = make_temp(folder_);
  if (!tmp) return fail(std::move(tmp.error()));
  Fd file(tmp->fd);
  const std::filesystem::path& temp = tmp->path;
  // The caller builds the error text before this runs, because unlink may change errno.
  auto abandon = [&](Error e) -> Result<std::string> {
    ::unlink(temp.c_str());
    return fail(std::move(e));
  };
  if (auto w = write_all(file.get(), bytes.data(), bytes.size()); !w) return abandon(std::move(w.error()));
  // Flushed before publishing, so that a crash does not leave the final name on incomplete data.
  if (::fdatasync(file.get()) != 0) return abandon(Error{errno_text(errno)});
  // No abandon here: publish has already removed the temporary file when it fails.
  if (auto p = publish(temp, final_path); !p) return fail(std::move(p.error()));
  return hash;
}

Result<std::vector<std::uint8_t>> BlobStore::get_bytes(std::string_view content_hash) const {
  auto fd = open_blob(*this, content_hash);
  if (!fd) return fail(std::move(fd.error()));
  Fd file(*fd);
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return fail(errno_text(errno));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  // read may return less than asked, so it is repeated until the size seen by fstat is reached. A
  // zero means the file ended earlier, and the resize below cuts the buffer to what was read.
  while (have < out.size()) {
    auto r = read_once(file.get(), out.data() + have, out.size() - have);
    if (!r) return fail(std::move(r.error()));
    if (*r == 0) break;
    have += *r;
  }
  out.resize(have);
  return out;
}

Result<std::vector<std::uint8_t>> BlobStore::peek_bytes(std::string_view content_hash, std::size_t n) const {
  auto fd = open_blob(*this, content_hash);
  if (!fd) return fail(std::move(fd.error()));
  Fd file(*fd);
  // The buffer is allocated at the full `n` before the read, whatever the blob's size, then cut to
  // what arrived.
  std::vector<std::uint8_t> out(n);
  auto r = read_once(file.get(), out.data(), n);
  if (!r) return fail(std::move(r.error()));
  out.resize(*r);
  return out;
}

Result<BlobStore::Range> BlobStore::read_range(std::string_view content_hash, std::uint64_t offset,
                                               std::uint64_t length) const {
  auto fd = open_blob(*this, content_hash);
  if (!fd) return fail(std::move(fd.error()));
  Fd file(*fd);
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return fail(errno_text(errno));
  Range out;
  out.total_size = static_cast<std::uint64_t>(st.st_size);
  // This return also keeps the subtraction below from wrapping around.
  if (offset >= out.total_size) return out;
  // Comparing with the remainder avoids offset + length, which could overflow. With 100 bytes,
  // offset 90 and length 50, `want` is 10.
  const std::uint64_t want = std::min(length, out.total_size - offset);
  out.bytes.resize(static_cast<std::size_t>(want));
  for (;;) {
    const ssize_t r = ::pread(file.get(), out.bytes.data(), out.bytes.size(), static_cast<off_t>(offset));
    if (r >= 0) {
      out.bytes.resize(static_cast<std::size_t>(r));
      return out;
    }
    if (errno != EINTR) return fail(errno_text(errno));
  }
}

// --- Incoming ---

BlobStore::Incoming::Incoming(std::filesystem::path temp, std::filesystem::path final_path, std::string expected,
                              int fd, std::uint64_t cap)
    : temp_(std::move(temp)),
      final_(std::move(final_path)),
      expected_(std::move(expected)),
      fd_(fd),
      cap_(cap),
      hash_(std::make_unique<Sha256>()) {}

// The source gives up its descriptor and its path, so its destructor neither closes nor unlinks
// what now belongs to the new object. The path is cleared explicitly since a moved-from path has
// no guaranteed value.
BlobStore::Incoming::Incoming(Incoming&& o) noexcept
    : temp_(std::move(o.temp_)),
      final_(std::move(o.final_)),
      expected_(std::move(o.expected_)),
      fd_(std::exchange(o.fd_, -1)),
      cap_(o.cap_),
      size_(o.size_),
      hash_(std::move(o.hash_)) {
  o.temp_.clear();
}

BlobStore::Incoming::~Incoming() { discard(); }

// Can run repeatedly: the descriptor becomes -1 and the path empty after the first time. The
// destructor relies on this after a commit or a failed append.
void BlobStore::Incoming::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

Result<void> BlobStore::Incoming::append(std::span<const std::uint8_t> piece) {
  if (fd_ < 0) return fail("incoming blob already closed");
  // `size_` grows by pieces that passed this test, so the subtraction cannot wrap. With a cap of
  // 10 and 8 bytes held, a piece of 2 fits and one of 3 discards the blob.
  if (piece.size() > cap_ - size_) {
    discard();
    return fail(fmt::format("blob exceeds {} bytes", cap_));
  }
  if (auto w = write_all(fd_, piece.data(), piece.size()); !w) {
    discard();
    return w;
  }
  // Hashed after the write has succeeded, so the digest covers exactly the bytes in the file.
  hash_->update(piece);
  size_ += piece.size();
  return {};
}

// Ends the object whether it succeeds or fails: the descriptor is closed, and further calls to
// append or commit fail.
Result<void> BlobStore::Incoming::commit() {
  if (fd_ < 0) return fail("incoming blob already closed");
  std::string digest = hash_->finish();
  if (digest != expected_) {
    discard();
    return fail("content hash mismatch: got " + digest);
  }
  if (::fdatasync(fd_) != 0) {
    // Saved first, since the close and unlink in discard may overwrite errno.
    const int err = errno;
    discard();
    return fail(errno_text(err));
  }
  ::close(std::exchange(fd_, -1));
  auto published = publish(temp_, final_);
  // publish has moved or removed the file; an empty path keeps the destructor from unlinking that
  // name again.
  temp_.clear();
  return published;
}

Result<BlobStore::Incoming> BlobStore::begin_incoming(std::string_view content_hash, std::uint64_t cap_bytes) const {
  // Checked before make_temp, so a refused hash leaves no file behind.
  auto final_path = blob_path(content_hash);
  if (!final_path) return fail(std::string(kInvalidContentHash));
  auto tmp = make_temp(folder_);
  if (!tmp) return fail(std::move(tmp.error()));
  return Incoming(std::move(tmp->path), std::move(*final_path), std::string(content_hash), tmp->fd, cap_bytes);
}

}  // namespace orvane::blobs
