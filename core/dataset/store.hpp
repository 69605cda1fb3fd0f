#pragma once
// The dataset plane's object store: a flat mapping from a text key to a byte
// string, through which the catalog, the publisher and the marketplace
// queries reach storage; and its local folder implementation.
//
// Keys are relative "/"-separated paths ("marketplace.listings.v1/listings/
// 2026-05-01/u4pr/ID.ndjson"). Every implementation refuses, before any
// file-system access or request, a key that `check_object_key` refuses: an
// empty key, a leading "/", an empty, "." or ".." segment, a backslash, a NUL
// byte or a glob character ("*", "?", "[", "]"), so no key names a file
// outside the store or a pattern the SQL engine would expand.
//
// The interface is synchronous: each call blocks until storage answered.
// Implementations are shared (std::shared_ptr<ObjectStore>) and must be safe
// for concurrent calls from any number of threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::dataset {

// The store's error. Display texts: "io: {}" (file-system failures, the
// immutable-key refusal, an unsafe key), "object not found: {key}",
// "s3: {}" and, for `Other`, the text alone. Callers tell only `NotFound`
// apart (the catalog reads it as "no document").
class ObjectStoreError {
 public:
  enum class Kind : std::uint8_t { Io, NotFound, S3, Other };

  // An I/O error of `code`'s kind whose text is `text`.
  static ObjectStoreError io(std::error_code code, std::string text);
  // An I/O error from the operating system's error code.
  static ObjectStoreError io(std::error_code code);
  static ObjectStoreError not_found(std::string key);
  static ObjectStoreError s3(std::string text);
  static ObjectStoreError other(std::string text);
  // The refusal of put_immutable onto other bytes: an "already exists" I/O
  // error, "refusing to mutate immutable key {key}".
  static ObjectStoreError immutable_key(std::string_view key);

  Kind kind() const { return kind_; }
  // The I/O error's kind (`Io` only).
  std::error_code io_code() const { return io_code_; }
  // The payload: the I/O error's text, the key, or the text.
  const std::string& text() const { return text_; }
  std::string message() const;

  bool operator==(const ObjectStoreError&) const = default;

 private:
  ObjectStoreError(Kind kind, std::error_code code, std::string text)
      : kind_(kind), io_code_(code), text_(std::move(text)) {}

  Kind kind_;
  std::error_code io_code_;
  std::string text_;
};

template <class T>
using StoreResult = std::expected<T, ObjectStoreError>;

// What a put stored: the key, the content hash and size of the bytes given,
// and where the object lives ("file://" + path, or "s3://" bucket "/" key).
struct PutResult {
  std::string key;
  std::string content_hash;
  std::string url;
  std::uint64_t size = 0;

  bool operator==(const PutResult&) const = default;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits: the one hash of
// the dataset plane (put results, catalog by-hash keys, materialisation).
std::string content_hash(std::string_view bytes);

// Whether `key` is a safe object key (see the top of this file); the refusal
// is an `Io` error of the invalid-argument kind, "refusing unsafe object key
// {key}".
std::optional<ObjectStoreError> check_object_key(std::string_view key);

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;

  // Stores an object that never changes: a new key is written; the same
  // bytes again succeed without a write, with the same result; other bytes
  // fail with `ObjectStoreError::immutable_key` and change nothing.
  virtual StoreResult<PutResult> put_immutable(std::string_view key, std::string_view bytes) const = 0;
  // Stores the bytes, replacing any object under the key.
  virtual StoreResult<PutResult> put_replace(std::string_view key, std::string_view bytes) const = 0;
  // The whole object; `NotFound` with the key when there is none.
  virtual StoreResult<std::string> get(std::string_view key) const = 0;
  // Whether an object exists; a missing one is false, not an error.
  virtual StoreResult<bool> exists(std::string_view key) const = 0;
  // The object's local file when the store keeps objects as local files
  // (no existence test); none otherwise, and for an unsafe key.
  virtual std::optional<std::filesystem::path> local_path(std::string_view key) const = 0;
  // A local file holding the object's bytes, for the SQL engine to read;
  // `content_hash` is the hash the catalog recorded for the object (a store
  // that downloads checks it). `NotFound` with the key when there is none.
  virtual StoreResult<std::filesystem::path> materialize_for_query(std::string_view key,
                                                                   std::string_view content_hash) const = 0;

  // The directory that holds this store's local objects ("file://" URLs of
  // its puts point below it), or none for a store without local objects.
  virtual std::optional<std::filesystem::path> local_root() const = 0;
  // The directory every path `materialize_for_query` returns lies in: the
  // only one the SQL engine is allowed to read.
  virtual std::filesystem::path query_root() const = 0;
};

// The local folder store: each object is the file root/bucket/key. Puts
// write a temporary file beside the object and move it into place, so a
// reader never sees a half-written object: put_replace renames over the old
// file, put_immutable links the new one in only where no file exists (two
// racing writers of one new key cannot both win). Holds no open file
// between calls.
class FsObjectStore final : public ObjectStore {
 public:
  // Creates root/bucket with any missing parents (an existing one is kept as
  // it is). The bucket must be one plain directory name (not empty, ".",
  // "..", nor holding "/", "\\" or NUL): else "refusing unsafe bucket name
  // {bucket}".
  static StoreResult<FsObjectStore> open(std::filesystem::path root, std::string bucket);

  // The result of a local put: key, content hash and size of the bytes, url
  // "file://" + the path (ill-formed UTF-8 replaced by U+FFFD).
  static PutResult write_result(std::string_view key, std::string_view bytes, const std::filesystem::path& path);

  const std::filesystem::path& root() const { return root_; }
  const std::string& bucket() const { return bucket_; }
  // root/bucket.
  std::filesystem::path bucket_dir() const { return root_ / bucket_; }

  StoreResult<PutResult> put_immutable(std::string_view key, std::string_view bytes) const override;
  StoreResult<PutResult> put_replace(std::string_view key, std::string_view bytes) const override;
  StoreResult<std::string> get(std::string_view key) const override;
  StoreResult<bool> exists(std::string_view key) const override;
  std::optional<std::filesystem::path> local_path(std::string_view key) const override;
  // The object's own file; the hash is not looked at.
  StoreResult<std::filesystem::path> materialize_for_query(std::string_view key,
                                                           std::string_view content_hash) const override;
  std::optional<std::filesystem::path> local_root() const override { return bucket_dir(); }
  std::filesystem::path query_root() const override { return bucket_dir(); }

 private:
  FsObjectStore(std::filesystem::path root, std::string bucket) : root_(std::move(root)), bucket_(std::move(bucket)) {}

  std::filesystem::path root_;
  std::string bucket_;
};

namespace detail {
// Writes `bytes` to a new temporary file in `dir` (named after `stem`) and
// returns its path; the caller moves it into place or removes it.
StoreResult<std::filesystem::path> write_temp_file(const std::filesystem::path& dir, std::string_view stem,
                                                   std::string_view bytes);
// Reads a whole file.
StoreResult<std::string> read_file(const std::filesystem::path& path);
// Renames `tmp` over `path` (removing `tmp` when that fails). The file it
// replaces is released on a thread of its own: its last close frees its
// blocks, which a filesystem mounted to discard them (ext4 with "discard")
// does while the caller waits for the device.
StoreResult<void> replace_file(const std::filesystem::path& tmp, const std::filesystem::path& path);
}  // namespace detail

}  // namespace orvane::dataset
