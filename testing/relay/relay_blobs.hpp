#pragma once
// The test relay's blob API: the photo blobs devices upload and download,
// one per collection and content hash.
//
//   HEAD /things-collections/{id}/blobs/{hash}   200 when held, else 404
//   GET  /things-collections/{id}/blobs/{hash}   200 and the bytes; with
//        "Range: bytes=A-B" 206 and those bytes; 404 when not held
//   PUT  /things-collections/{id}/blobs/{hash}   201 stored; 409 already
//        held; 413 over the blob limit; 400 when the bytes do not hash to
//        {hash}
//
// Fault knobs beside the routes' own (RouteFault: a status such as 405 on
// HEAD, a delay, a slow body): corrupt_downloads(n) flips a byte in the next
// n downloaded bodies. Bytes never reach the relay's log.
//
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "testing/relay/relay_http.hpp"

namespace orvane::testing::relay {

class BlobShelf {
 public:
  static constexpr std::size_t kDefaultLimit = 33'554'432;

  void add_routes(HttpRouter& router);

  void set_limit(std::size_t bytes);
  // The next `n` GET bodies (not ranged probes) come with one byte changed.
  void corrupt_downloads(std::uint32_t n);
  // Puts a blob on the shelf as an upload would (no hash check).
  void put(const std::string& collection, const std::string& hash, std::string bytes);
  std::optional<std::string> get(const std::string& collection, const std::string& hash) const;
  std::size_t count() const;
  // Downloads served in full (not HEAD, not ranged), for tests.
  std::size_t downloads() const;

 private:
  HttpResponse head(const HttpRequest& r) const;
  HttpResponse download(const HttpRequest& r);
  HttpResponse upload(const HttpRequest& r);

  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> blobs_;
  std::size_t limit_ = kDefaultLimit;
  std::uint32_t corrupt_ = 0;
  std::size_t downloads_ = 0;
};

}  // namespace orvane::testing::relay
