#pragma once
// What the browser test host lets through: only requests addressed to its
// own loopback origin, from that origin (or from no browser at all), that
// carry the per-launch token; and only files inside the UI's build output.
// Pure functions; the server applies them to every request.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::testing::ui_host {

// A fresh token: 32 random bytes as lowercase hex.
std::string make_token();

// Constant-time comparison, so the token cannot be guessed byte by byte.
bool same_token(std::string_view a, std::string_view b);

struct Origins {
  int port = 0;
  // "127.0.0.1:{port}" or "localhost:{port}", exactly.
  bool host_ok(std::string_view host_header) const;
  // "http://127.0.0.1:{port}" or "http://localhost:{port}".
  bool origin_ok(std::string_view origin) const;
};

enum class Verdict { Allow, WrongHost, WrongOrigin, MissingToken };

// The check every request passes. Host must name the loopback origin (a
// rebound DNS name never does). An Origin header, which browsers send on
// every cross-origin request and on same-origin POSTs and WebSocket
// handshakes, must be the host's own. The token is asked of the calls that
// reach the core (`needs_token`), not of the UI's static files.
Verdict check_request(const Origins& origins, std::string_view host_header, std::optional<std::string_view> origin,
                      bool needs_token, std::string_view given_token, std::string_view token);

int status_of(Verdict v);
std::string_view message_of(Verdict v);

// The value of `name` in a query string ("a=1&token=x"), percent-decoded.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

// The path part of a request target, without the query.
std::string_view target_path(std::string_view target);

// The file a GET of `path` is answered with, looked up like the desktop's
// asset handler: one trailing "/" dropped, "" means "index.html", then the
// path, path + ".html", path + "/index.html", and "index.html". Paths that
// are not plain names below `root` ("..", "\", NUL, percent escapes that
// decode to those) give none.
std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& root, std::string_view path);

// "text/javascript" and the like, by extension; "application/octet-stream" otherwise.
std::string_view content_type_for(const std::filesystem::path& file);

// Whether the UI build named `file` after its content: a script or style
// sheet "NAME-HASH.js" / "NAME-HASH.css", HASH eight characters of base32
// (A-Z, 2-7). Such a file never changes under its name, so a browser may
// keep it; the pages and the unhashed assets are fetched again every time.
bool content_named(const std::filesystem::path& file);

}  // namespace orvane::testing::ui_host
