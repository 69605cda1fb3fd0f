#pragma once
// The shell's private state, shared by its translation units (set-up and
// messages, the scheme handler, the shell operations, the main window).
// Main thread only, except EventsLink.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/base/error.hpp"
#include "core/json/tree.hpp"
#include "desktop/shell/shell.hpp"

namespace orvane::desktop {

// One reply to a script message, usable once, on the main thread.
class ScriptReply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~ScriptReply();
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  // The call succeeds; the page parses `json_text`.
  void ok(const std::string& json_text);
  // The call fails with `message` as its reason.
  void error(const std::string& message);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Reaches the shell from other threads while it exists.
struct EventsLink {
  std::mutex mu;
  Shell* shell = nullptr;
};

using OperationReply = std::move_only_function<void(Result<json::Tree>)>;

struct Shell::Impl {
  ShellOptions options;
  Shell* self = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<AppCallHandler> handler;
  std::shared_ptr<EventsLink> link = std::make_shared<EventsLink>();
  std::string start_uri;
  // The bridge token of the application's page now shown; calls must carry
  // it.
  std::string bridge_token;
  // Start-up timing: armed when the first page commits, reported once.
  bool paint_armed = false;
  bool paint_reported = false;
  // The folder the last save went to: the next save dialog opens there.
  std::string last_save_folder;
  // The main window's last size and place, written to the data directory while it changes.
  guint window_state_timer = 0;
};

// Registers the "orvane-app" scheme on the context.
void register_app_scheme(Shell::Impl& impl);

// Runs one granted "plugin:" operation; answers through `reply`, at once or
// later (dialogs), on the main thread.
void run_shell_operation(Shell::Impl& impl, const std::string& operation, json::Tree args, OperationReply reply);

// Connects the webview's navigation, window, load, permission and crash
// handling.
void connect_view_signals(Shell::Impl& impl);

// JSON text of a string.
std::string json_string(std::string_view text);

}  // namespace orvane::desktop
