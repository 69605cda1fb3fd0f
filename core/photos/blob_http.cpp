#include "core/photos/blob_http.hpp"

#include <curl/curl.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/registry/http_client.hpp"

namespace orvane::photos {

namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
  const BlobSink* sink = nullptr;
  CURL* curl = nullptr;
  std::optional<std::string> sink_error;
};

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// A presence probe wants only the status: a relay that ignores "Range" and
// sends the whole blob is cut off at its first bytes.
std::size_t stop_body(char*, std::size_t, std::size_t, void*) { return 0; }

std::size_t to_sink(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Only a blob's body is wanted; an error page is dropped.
  if (status < 200 || status > 299 || t->sink == nullptr) return size * n;
  auto r = (*t->sink)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), size * n));
  if (!r) {
    t->sink_error = r.error().message;
    return 0;  // ends the transfer
  }
  return size * n;
}

struct Outcome {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string error;
  std::optional<std::string> sink_error;
};

enum class Method { Head, Probe, Get, Put };

Result<Outcome> perform(Method method, const std::string& url, std::span<const std::uint8_t> body,
                        const std::vector<std::string>& headers, const BlobSink* sink, std::chrono::milliseconds total,
                        std::chrono::milliseconds connect) {
  if (!is_https_or_loopback_http(url)) return fail("refused URL: only https, or http to a loopback host");
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("could not start an HTTP transfer");
  CURL* c = curl.get();
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  Transfer t{sink, c, std::nullopt};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink ? to_sink : method == Method::Probe ? stop_body : discard);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& h : headers) list.reset(curl_slist_append(list.release(), h.c_str()));
  switch (method) {
    case Method::Head:
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
      break;
    case Method::Probe:
    case Method::Get:
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Put:
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body.data()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // No "Expect: 100-continue" round trip before the bytes.
      list.reset(curl_slist_append(list.release(), "Expect:"));
      break;
  }
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  Outcome out;
  out.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.error = errbuf[0] ? std::string(errbuf.data()) : std::string(curl_easy_strerror(out.code));
  out.sink_error = std::move(t.sink_error);
  return out;
}

Result<long> status_only(Result<Outcome> r) {
  if (!r) return fail(std::move(r.error()));
  if (r->status == 0) return fail(std::move(r->error));
  return r->status;
}

}  // namespace

Result<long> blob_http_head(const std::string& url, const BlobHttpTimeouts& t) {
  return status_only(perform(Method::Head, url, {}, {}, nullptr, t.probe, t.connect));
}

Result<long> blob_http_probe_first_byte(const std::string& url, const BlobHttpTimeouts& t) {
  return status_only(perform(Method::Probe, url, {}, {"Range: bytes=0-0"}, nullptr, t.probe, t.connect));
}

Result<long> blob_http_put(const std::string& url, std::span<const std::uint8_t> body, const BlobHttpTimeouts& t) {
  return status_only(
      perform(Method::Put, url, body, {"Content-Type: application/octet-stream"}, nullptr, t.transfer, t.connect));
}

Result<BlobDownload> blob_http_get(const std::string& url, const BlobSink& sink, const BlobHttpTimeouts& t) {
  auto r = perform(Method::Get, url, {}, {}, &sink, t.transfer, t.connect);
  if (!r) return fail(std::move(r.error()));
  if (r->status == 0) return fail(std::move(r->error));
  BlobDownload out{r->status, std::nullopt};
  if (r->sink_error) {
    out.body_error = std::move(r->sink_error);
  } else if (r->code != CURLE_OK) {
    out.body_error = std::move(r->error);
  }
  return out;
}

}  // namespace orvane::photos
