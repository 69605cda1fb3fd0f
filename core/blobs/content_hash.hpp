#pragma once
// Content hashes: the lower-case hexadecimal SHA-256 of a blob's bytes, 64
// characters from "0123456789abcdef". The only text ever joined to the blob
// folder.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane::blobs {

inline constexpr std::size_t kContentHashLength = 64;

// Exactly 64 characters from "0123456789abcdef".
bool is_content_hash(std::string_view text);

// The content hash of `bytes`.
std::string hash_bytes(std::span<const std::uint8_t> bytes);

// SHA-256 over a stream of pieces, for bytes that arrive in parts.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  // The lower-case hex digest; the hasher is spent afterwards.
  std::string finish();

 private:
  void* ctx_;
};

}  // namespace orvane::blobs
