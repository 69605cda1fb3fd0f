#pragma once
// The webview shell: the application's one GTK window holding a WebKit
// webview that shows the application's own pages, served from the embedded
// assets under the scheme "orvane-app" (registered secure and CORS-enabled,
// so module scripts, the clipboard and storage work), with web storage kept in
// the data directory.
//
// The page reaches the shell only through the bridge installed into the top
// frame of the application's origin (window.__ORVANE_IPC__): every call is
// checked for the origin of its frame; "handle_command" and "handle_query"
// go to the AppCallHandler, "plugin:..." operations are checked against the
// permission set and run here, anything else is "Command {} not found". The
// webview never shows another origin: links to web, mail and telephone
// addresses go to the desktop's handler, other navigations and new windows
// are refused.
//
// Threads: create and use the Shell on the GTK main thread; `post_to_main`,
// replies and ShellEvents may be used from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane::desktop {

class AssetTable;

// One application IPC call as the page made it.
struct AppCall {
  std::string name;       // "handle_command" or "handle_query"
  bool bytes = false;     // the page sent a raw byte payload
  std::string args_json;  // the argument object's JSON text
};

// Answers one call: the JSON text of the value, or the error message. May be
// called from any thread, exactly once.
using CallReply = std::move_only_function<void(Result<std::string>)>;

// Runs the application's two IPC calls. `call` runs on the main thread and
// must return at once (start the work, answer through `reply` later).
class AppCallHandler {
 public:
  virtual ~AppCallHandler() = default;
  virtual void call(AppCall call, CallReply reply) = 0;
};

struct ShellOptions {
  // The application data directory; the webview keeps local storage,
  // IndexedDB and its caches in its folder "webview".
  std::filesystem::path data_dir;
  const AssetTable* assets = nullptr;
  // Files served under "/__test/" and the start page "/__test/index.html";
  // console messages then go to standard output.
  std::optional<std::filesystem::path> test_page_dir;
  // The deep link the process was started with; the page takes it once.
  std::optional<std::string> current_deep_link;
  // Bytes of a PNG for the window icon; empty for none.
  std::string_view window_icon_png;
  // Report the first paint of the page as "[startup] first_paint_unix_ns N"
  // on standard error (for the start-up benchmark).
  bool report_startup_timing = false;
};

// Delivers named events to the page from any thread; dropped when the name
// is not made of letters, digits, "-", "/", ":" and "_", when the shell is
// gone, or when no page of the application is shown.
class ShellEvents {
 public:
  virtual ~ShellEvents() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

class Shell {
 public:
  // Needs an initialised GTK.
  explicit Shell(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Set before the window is created; calls made without one fail.
  void set_app_call_handler(std::shared_ptr<AppCallHandler> handler);

  // Builds the "main" window hidden, sizes it, shows it, docks it at the
  // right edge of the work area and focuses it; reports each decision as a
  // "desktop_window: " line on standard error. Fails with the reason.
  Result<void> create_main_window();
  // The window, or null before create_main_window.
  void* gtk_window() const;
  // Raises and focuses the window.
  void present();

  // Emits an event to the page (main thread).
  void emit(std::string_view event, std::string payload_json);
  // A thread-safe handle that emits through this shell while it exists.
  std::shared_ptr<ShellEvents> events();

  // Runs `fn` on the GTK main thread.
  static void post_to_main(std::move_only_function<void()> fn);

  // Whether `name` is an event name the shell delivers.
  static bool valid_event_name(std::string_view name);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::desktop
