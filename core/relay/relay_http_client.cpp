#include "core/relay/relay_http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "core/async/runtime.hpp"
#include "core/base/url_text.hpp"
#include "core/relay/relay_url.hpp"

namespace orvane::relay {

namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
  bool in_final_head = false;
  bool head_done = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->max_body != 0 && size * n > t->max_body - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, size * n);
  return size * n;
}

// Notes the end of the final answer head; interim 1xx heads do not count.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    const std::size_t sp = line.find(' ');
    t->in_final_head = sp != std::string_view::npos && line.size() > sp + 1 && line[sp + 1] != '1';
  } else if ((line == "\r\n" || line == "\n") && t->in_final_head) {
    t->head_done = true;
  }
  return size * n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

RelayHttpError::Kind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return RelayHttpError::Kind::TimedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return RelayHttpError::Kind::Connect;
    default:
      return RelayHttpError::Kind::Other;
  }
}

using Call = std::move_only_function<RelayHttpResult(const RelayHttpClient&)>;

// Coroutines take their arguments by value: the client is copied in.
async::Task<RelayHttpResult> on_blocking_pool(RelayHttpClient client, Call call) {
  auto run = [client = std::move(client), call = std::move(call)]() mutable { return call(client); };
  auto task = async::spawn_blocking(std::move(run));
  co_return co_await std::move(task);
}

}  // namespace

RelayHttpClient::RelayHttpClient(RelayHttpOptions options) : options_(options) { global_init_once(); }

RelayHttpResult RelayHttpClient::get(const std::string& url) const { return perform(Method::Get, url, {}); }

RelayHttpResult RelayHttpClient::post_json(const std::string& url, std::string_view json) const {
  return perform(Method::Post, url, json);
}

RelayHttpResult RelayHttpClient::del(const std::string& url) const { return perform(Method::Delete, url, {}); }

async::Task<RelayHttpResult> RelayHttpClient::async_get(std::string url) const {
  return on_blocking_pool(*this, [url = std::move(url)](const RelayHttpClient& c) { return c.get(url); });
}

async::Task<RelayHttpResult> RelayHttpClient::async_post_json(std::string url, std::string json) const {
  return on_blocking_pool(*this, [url = std::move(url), json = std::move(json)](const RelayHttpClient& c) {
    return c.post_json(url, json);
  });
}

async::Task<RelayHttpResult> RelayHttpClient::async_del(std::string url) const {
  return on_blocking_pool(*this, [url = std::move(url)](const RelayHttpClient& c) { return c.del(url); });
}

RelayHttpResult RelayHttpClient::perform(Method method, const std::string& url, std::string_view body) const {
  auto parsed = parse_relay_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return std::unexpected(RelayHttpError{RelayHttpError::Kind::Refused, "invalid relay http url: " + url});
  }
  if (!is_secure_or_loopback(*parsed)) {
    return std::unexpected(RelayHttpError{RelayHttpError::Kind::Refused, insecure_relay_url_message(url)});
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(RelayHttpError{RelayHttpError::Kind::Setup, "could not create an HTTP transfer"});
  CURL* c = easy.get();
  Transfer t;
  t.max_body = options_.max_body_bytes;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const char* line) { headers.reset(curl_slist_append(headers.release(), line)); };
  add_header("Accept: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  switch (method) {
    case Method::Get:
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      add_header("Content-Type: application/json");
      // No "100-continue" round trip for a small body.
      add_header("Expect:");
      break;
    case Method::Delete:
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "orvane");
  // A proxy from the environment never carries a loopback request.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  if (options_.timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  std::string error;
  if (rc != CURLE_OK) error = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(rc);
  if (t.too_large) error = "response body exceeds the limit of " + std::to_string(t.max_body) + " bytes";
  if (rc != CURLE_OK && !t.head_done) return std::unexpected(RelayHttpError{kind_of(rc), std::move(error)});

  RelayHttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(t.body);
  if (rc != CURLE_OK) response.body_error = std::move(error);
  return response;
}

Result<std::string> relay_api_url(std::string_view base, std::initializer_list<std::string_view> segments) {
  std::string out(base);
  for (std::string_view s : segments) {
    if (s.empty() || is_dot_segment(s)) return fail("invalid relay path segment");
    out += '/';
    out += percent_encode_path_segment(s);
  }
  return out;
}

}  // namespace orvane::relay
