#include "testing/relay/relay_blobs.hpp"

#include <openssl/evp.h>

#include <charconv>

namespace orvane::testing::relay {

namespace {

constexpr const char* kPattern = "/things-collections/{collection}/blobs/{hash}";

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

HttpResponse octets(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.content_type = "application/octet-stream";
  r.body = std::move(body);
  return r;
}

// "bytes=A-B" (B may be absent): the first and last byte, clamped.
std::optional<std::pair<std::size_t, std::size_t>> parse_range(std::string_view v, std::size_t size) {
  if (!v.starts_with("bytes=") || size == 0) return std::nullopt;
  v.remove_prefix(6);
  const auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::size_t first = 0, last = size - 1;
  if (std::from_chars(v.data(), v.data() + dash, first).ec != std::errc()) return std::nullopt;
  if (dash + 1 < v.size() && std::from_chars(v.data() + dash + 1, v.data() + v.size(), last).ec != std::errc()) {
    return std::nullopt;
  }
  if (first >= size || last < first) return std::nullopt;
  return std::pair{first, std::min(last, size - 1)};
}

}  // namespace

void BlobShelf::add_routes(HttpRouter& router) {
  router.add("HEAD", kPattern, [this](const HttpRequest& r) { return head(r); });
  router.add("GET", kPattern, [this](const HttpRequest& r) { return download(r); });
  router.add("PUT", kPattern, [this](const HttpRequest& r) { return upload(r); });
}

void BlobShelf::set_limit(std::size_t bytes) {
  std::lock_guard lock(mu_);
  limit_ = bytes;
}

void BlobShelf::corrupt_downloads(std::uint32_t n) {
  std::lock_guard lock(mu_);
  corrupt_ = n;
}

void BlobShelf::put(const std::string& collection, const std::string& hash, std::string bytes) {
  std::lock_guard lock(mu_);
  blobs_[{collection, hash}] = std::move(bytes);
}

std::optional<std::string> BlobShelf::get(const std::string& collection, const std::string& hash) const {
  std::lock_guard lock(mu_);
  auto it = blobs_.find({collection, hash});
  if (it == blobs_.end()) return std::nullopt;
  return it->second;
}

std::size_t BlobShelf::count() const {
  std::lock_guard lock(mu_);
  return blobs_.size();
}

std::size_t BlobShelf::downloads() const {
  std::lock_guard lock(mu_);
  return downloads_;
}

HttpResponse BlobShelf::head(const HttpRequest& r) const {
  std::lock_guard lock(mu_);
  auto it = blobs_.find({r.params.at("collection"), r.params.at("hash")});
  if (it == blobs_.end()) return HttpResponse::message(404, "blob not found");
  HttpResponse out = octets(200, "");
  out.headers.emplace_back("X-Blob-Size", std::to_string(it->second.size()));
  return out;
}

HttpResponse BlobShelf::download(const HttpRequest& r) {
  std::lock_guard lock(mu_);
  auto it = blobs_.find({r.params.at("collection"), r.params.at("hash")});
  if (it == blobs_.end()) return HttpResponse::message(404, "blob not found");
  const std::string& bytes = it->second;
  if (auto range = r.header("Range")) {
    auto span = parse_range(*range, bytes.size());
    if (!span) return HttpResponse::message(416, "range not satisfiable");
    HttpResponse out = octets(206, bytes.substr(span->first, span->second - span->first + 1));
    out.headers.emplace_back("Content-Range",
                             "bytes " + std::to_string(span->first) + "-" + std::to_string(span->second) + "/" +
                                 std::to_string(bytes.size()));
    return out;
  }
  ++downloads_;
  std::string body = bytes;
  if (corrupt_ > 0 && !body.empty()) {
    --corrupt_;
    body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5A);
  }
  return octets(200, std::move(body));
}

HttpResponse BlobShelf::upload(const HttpRequest& r) {
  const std::string& hash = r.params.at("hash");
  std::lock_guard lock(mu_);
  if (r.body.size() > limit_) return HttpResponse::message(413, "blob too large");
  auto key = std::pair{r.params.at("collection"), hash};
  if (blobs_.contains(key)) return HttpResponse::message(409, "blob already stored");
  if (sha256_hex(r.body) != hash) return HttpResponse::message(400, "blob does not match its hash");
  blobs_.emplace(std::move(key), r.body);
  return HttpResponse::json(201, "{}");
}

}  // namespace orvane::testing::relay
