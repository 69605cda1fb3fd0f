#pragma once
// BlobStore: the full-resolution bytes of every photo known to this device,
// one file per photo in the folder "blobs" of the application data
// directory, named by its content hash (core/blobs/content_hash.hpp). The
// file system is the whole state: no index, no metadata file.
//
// What it promises:
//  - Only a content hash (64 lower-case hex digits) is ever joined to the
//    folder. Any other text names no blob: has_local is false, blob_path is
//    empty, and the reads fail with "invalid content hash".
//  - A blob file appears whole or not at all: bytes are written to a
//    temporary file in the same folder (a name no content hash can have),
//    flushed and renamed into place; a crash leaves at most a temporary file,
//    which the next open removes. A name that exists is never written again
//    and nothing deletes a blob.
//  - Incoming (a download) is kept only when its bytes hash to the name it
//    was started for and stayed within its cap while they arrived.
//
// Errors are the platform's I/O texts ("No such file or directory"); callers
// add their own prefix. Every call is a plain synchronous file-system call on
// the calling thread; the store holds no lock and may be used from any
// number of threads at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/blobs/content_hash.hpp"

namespace orvane::blobs {

// The message of a refused content hash.
inline constexpr std::string_view kInvalidContentHash = "invalid content hash (expected 64 lower-case hex digits)";

class BlobStore {
 public:
  // Creates `data_dir`/blobs with its missing parents (an existing folder is
  // fine) and removes temporary files a crash left there.
  static Result<std::shared_ptr<BlobStore>> open(const std::filesystem::path& data_dir);

  const std::filesystem::path& folder() const { return folder_; }

  // Stores `bytes` under their content hash and answers it. Bytes already
  // stored are not written again.
  Result<std::string> store(std::span<const std::uint8_t> bytes) const;

  // The folder joined with the hash; none for a text that is no content hash.
  std::optional<std::filesystem::path> blob_path(std::string_view content_hash) const;
  // A file-system entry of that name exists (symbolic links followed).
  bool has_local(std::string_view content_hash) const;
  // The blob's size from the file system; none when it is not there.
  std::optional<std::uint64_t> size_of(std::string_view content_hash) const;

  Result<std::vector<std::uint8_t>> get_bytes(std::string_view content_hash) const;
  // At most `n` leading bytes (fewer for a shorter blob), in one read.
  Result<std::vector<std::uint8_t>> peek_bytes(std::string_view content_hash, std::size_t n) const;

  struct Range {
    std::vector<std::uint8_t> bytes;
    std::uint64_t total_size = 0;
  };
  // At most `length` bytes from `offset`, never past the end, in one read;
  // an offset at or past the end reads nothing and still answers the size.
  Result<Range> read_range(std::string_view content_hash, std::uint64_t offset, std::uint64_t length) const;

  // A blob that arrives in pieces. Written to a temporary file and hashed as
  // it comes; commit() renames it under its hash only when the digest is the
  // hash it was begun for. A piece that takes it past its cap fails at once.
  // Dropped without a commit, the temporary file is removed. Not thread-safe.
  class Incoming {
   public:
    Incoming(Incoming&&) noexcept;
    Incoming& operator=(Incoming&&) = delete;
    ~Incoming();
    Result<void> append(std::span<const std::uint8_t> piece);
    std::uint64_t size() const { return size_; }
    // Fails with "content hash mismatch: got {digest}" (nothing kept) or the
    // I/O text.
    Result<void> commit();

   private:
    friend class BlobStore;
    Incoming(std::filesystem::path temp, std::filesystem::path final_path, std::string expected, int fd,
             std::uint64_t cap);
    void discard();
    std::filesystem::path temp_;
    std::filesystem::path final_;
    std::string expected_;
    int fd_ = -1;
    std::uint64_t cap_ = 0;
    std::uint64_t size_ = 0;
    std::unique_ptr<Sha256> hash_;
  };
  // Fails with kInvalidContentHash for a text that is no content hash.
  Result<Incoming> begin_incoming(std::string_view content_hash, std::uint64_t cap_bytes) const;

 private:
  explicit BlobStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace orvane::blobs
