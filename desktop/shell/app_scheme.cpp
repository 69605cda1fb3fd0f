// The "orvane-app" scheme: the embedded assets, and with a test page
// directory the plain files of that directory under "/__test/".

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "desktop/assets/asset_table.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/shell/gobject_ptr.hpp"
#include "desktop/shell/shell_impl.hpp"

namespace orvane::desktop {
namespace {

constexpr std::string_view kTestPrefix = "/__test/";

// The request does not take over the GError, so it is freed here after the call.
void finish_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Hands the body over without a second copy. The heap string belongs to the GBytes, whose free
// function deletes it with the last reference; the stream holds its own reference to the bytes and
// the response one to the stream. The local references can therefore go at once, while WebKit may
// still be reading.
void finish(WebKitURISchemeRequest* request, std::string body, const std::string& content_type) {
  // Taken before the move below, which leaves `body` without a dependable size.
  const auto size = static_cast<gint64>(body.size());
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A file of the test page directory: one plain name, nothing above it.
Result<std::string> read_test_file(const std::filesystem::path& dir, std::string_view name) {
  // With separators refused, the name can only address an entry directly in `dir`. The embedded
  // NUL is refused because the path would end there when passed to the system.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return fail(fmt::format("asset not found: {}", name));
  }
  std::ifstream in(dir / std::string(name), std::ios::binary);
  if (!in) return fail(fmt::format("asset not found: {}", name));
  std::ostringstream text;
  // An empty file inserts nothing and sets failbit on `text`, but str() still gives the correct
  // empty body.
  text << in.rdbuf();
  return text.str();
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The closing slash makes the match cover the whole origin; without it a longer host that merely
  // begins with the same text would pass.
  const std::string expected = fmt::format("{}/", kPageOrigin);
  if (!uri || !std::string_view(uri).starts_with(expected)) {
    finish_error(request, "unknown host");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path ? raw_path : "/";
  // "/__test/a.js" gives the name "a.js", and "/__test/" an empty name that read_test_file
  // refuses. Without a test directory such paths go to the asset lookup like any other.
  if (impl.options.test_page_dir && path.starts_with(kTestPrefix)) {
    const std::string_view name = path.substr(kTestPrefix.size());
    auto body = read_test_file(*impl.options.test_page_dir, name);
    if (!body) {
      finish_error(request, body.error().message);
      return;
    }
    // Worked out and copied into a string before the body is moved away, since content_type_for
    // looks at the body too.
    const std::string type(content_type_for(name, *body));
    finish(request, std::move(*body), type);
    return;
  }
  auto served = serve_asset(*impl.options.assets, path);
  if (!served) {
    finish_error(request, served.error().message);
    return;
  }
  finish(request, std::move(served->body), served->content_type);
}

}  // namespace

void register_app_scheme(Shell::Impl& impl) {
  // `impl` is passed as a bare pointer with no destroy notification, so it must outlive every
  // request the context can still deliver.
  webkit_web_context_register_uri_scheme(impl.context, kPageScheme.data(), on_request, &impl, nullptr);
}

}  // namespace orvane::desktop
