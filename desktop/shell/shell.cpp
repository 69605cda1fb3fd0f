/*
 * Sets up the WebKit context, the message handlers and the injected scripts, and carries calls
 * from the page to the application and events back to the page. A call arrives in
 * on_script_message, is matched against the token that on_bridge_token stored, goes to the
 * AppCallHandler or to run_shell_operation, and is answered through a ScriptReply. These share
 * Shell::Impl, which has no lock, so answers and events from other threads come in through
 * post_to_main. EventsLink alone has a mutex, which lets an event handle outlive the shell.
 */
#include "desktop/shell/shell.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "core/base/trace.hpp"
#include "core/json/writer.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/config/navigation_policy.hpp"
#include "desktop/config/permissions.hpp"
#include "desktop/shell/gobject_ptr.hpp"
#include "desktop/shell/shell_impl.hpp"

namespace orvane::desktop {

extern const std::string_view kBridgeWorldJs;
extern const std::string_view kPageApiJs;
extern const std::string_view kOpenerClickJs;

namespace {

// The script world of the bridge; page scripts never run in it.
constexpr const char* kBridgeWorld = "orvane-bridge";
// Calls of the page (every frame's main world has it; the token decides).
constexpr const char* kHandlerName = "orvane";
// The bridge world's registration of a page's token.
constexpr const char* kTokenHandlerName = "orvane_bridge";
// The shell's trace events (ORVANE_LOG=orvane_app_lib::shell=debug).
constexpr std::string_view kTraceTarget = "orvane_app_lib::shell";

// Gives an empty string for a missing property and for one that is not a string; nothing is
// converted, so a numeric token 5 reads as "" and not as "5".
std::string string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return {};
  GCharPtr s(jsc_value_to_string(v.get()));
  return s ? std::string(s.get()) : std::string();
}

// Only a real boolean true counts; 1 or "true" reads as false.
bool bool_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  return v && jsc_value_is_boolean(v.get()) && jsc_value_to_boolean(v.get());
}

// The handler may answer on any thread, but a ScriptReply holds WebKit objects that belong to the
// main thread, so the answer is moved there first. The first answer also moves the pointer out of
// the outer lambda, which is why a CallReply can be used only once.
CallReply call_reply(std::unique_ptr<ScriptReply> reply) {
  return [reply = std::shared_ptr<ScriptReply>(std::move(reply))](Result<std::string> answer) mutable {
    Shell::post_to_main([reply = std::move(reply), answer = std::move(answer)]() mutable {
      if (answer) {
        reply->ok(*answer);
      } else {
        reply->error(answer.error().message);
      }
      // Drops the last reference here, so that the WebKit objects are released on the main thread
      // and not wherever the callback is destroyed.
      reply.reset();
    });
  };
}

bool showing_app_page(const Shell::Impl& impl) {
  const char* uri = impl.view ? webkit_web_view_get_uri(impl.view) : nullptr;
  return uri && is_app_url(uri);
}

// The bridge world runs only in the top frame of the application's origin
// and reports its own origin, which no page script can change.
void on_bridge_token(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  // This signal still delivers a WebKitJavascriptResult, whose getter is marked deprecated. The
  // value belongs to the result and must not be unreferenced here.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const std::string token = string_property(value, "token");
  // A token of any other length, say 31 characters, is refused, and the one stored before stays in
  // force. Accepting a token replaces the old one, so calls that still carry the previous page's
  // token fail from then on.
  if (token.size() == 32 && is_app_origin(string_property(value, "origin")) && showing_app_page(impl)) {
    impl.bridge_token = token;
    return;
  }
  // A registration from a document the view is already leaving; the page
  // that follows registers its own. Neither the token nor the address (a
  // link may carry a secret) is written anywhere.
  if (trace::enabled(trace::Level::Debug, kTraceTarget)) {
    const std::string size = std::to_string(token.size());
    trace::event(trace::Level::Debug, kTraceTarget, "bridge token registration refused",
                 {{"token_length", size}, {"app_page", showing_app_page(impl) ? "true" : "false"}});
  }
}

// Returning TRUE tells WebKit that the reply is taken care of, now or later; ScriptReply holds its
// own reference for the later case. Each path either answers r or hands it on, and r must not be
// touched after it is moved.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  auto r = std::make_unique<ScriptReply>(reply, jsc_value_get_context(value));
  const std::string cmd = string_property(value, "cmd");
  // Only the top frame of the application's page knows the token: a call
  // without it comes from a frame of another origin.
  if (impl.bridge_token.empty() || string_property(value, "token") != impl.bridge_token || !showing_app_page(impl)) {
    r->error("IPC refused: the call does not come from the application's page");
    return TRUE;
  }
  if (cmd == "handle_command" || cmd == "handle_query") {
    // Without this test a call made before set_app_call_handler would go through a null pointer;
    // the page gets an error instead.
    if (!impl.handler) {
      r->error(fmt::format("application state is not registered for command {}", cmd));
      return TRUE;
    }
    // The arguments stay JSON text here; only the "plugin:" operations below have theirs parsed in
    // the shell.
    AppCall call{cmd, bool_property(value, "bytes"), string_property(value, "args")};
    impl.handler->call(std::move(call), call_reply(std::move(r)));
    return TRUE;
  }
  if (!cmd.starts_with("plugin:")) {
    r->error(fmt::format("Command {} not found", cmd));
    return TRUE;
  }
  // The permission check comes before the arguments are parsed, so a refused operation never has
  // its input looked at.
  if (auto admitted = check_shell_operation(cmd, kMainWindowLabel, PageOrigin::Local); !admitted) {
    r->error(admitted.error().message);
    return TRUE;
  }
  // With exceptions switched off, bad JSON gives a discarded value. It becomes an empty object, so
  // a call without "args", whose text is "", runs as if it had sent {}.
  json::Tree args = json::Tree::parse(string_property(value, "args"), nullptr, false);
  if (args.is_discarded()) args = json::Tree::object();
  // No hop through post_to_main is needed, unlike in call_reply: shell operations answer on the
  // main thread.
  run_shell_operation(impl, cmd, std::move(args), [r = std::move(r)](Result<json::Tree> answer) {
    if (answer) {
      r->ok(json::write_tree(*answer));
    } else {
      r->error(answer.error().message);
    }
  });
  return TRUE;
}

void open_externally(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "[shell] could not open %s: %s\n", uri.c_str(), error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Other decisions, such as those about a response, are left to WebKit's default by returning
  // FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  // Both conditions are needed: the navigation type says that a link was followed, the gesture
  // that a person was behind it.
  const bool user_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                          webkit_navigation_action_is_user_gesture(action);
  const NavigationVerdict verdict = decide_navigation(uri, user_click);
  // Allow holds only for the current view. An allowed address that asks for a new window falls
  // through, is ignored and is logged as refused, so no second window opens.
  if (verdict == NavigationVerdict::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::OpenExternally) {
    open_externally(uri);
  } else {
    std::fprintf(stderr, "[shell] navigation refused: %s\n", uri.c_str());
  }
  return TRUE;
}

// Returning null tells WebKit that no view was made for the request, so the page's attempt to open
// a window comes to nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::fprintf(stderr, "[shell] new window refused: %s\n", raw ? raw : "");
  return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // One load emits this signal several times. WebKit also reports the finished state after a
  // failed load, so the line below does not prove that the page was shown.
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::fprintf(stderr, "desktop_window: page_load finished %s\n", uri ? uri : "");
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Only the application's own pages are ever shown; they may use the
  // clipboard. Everything else a page could ask for is refused.
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Loads the start page and not the last address, so the page begins afresh and registers a new
// token. Any reason other than the memory limit is printed as "crashed".
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  std::fprintf(stderr, "[shell] web process ended (%s); reloading the page\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
  webkit_web_view_load_uri(view, impl.start_uri.c_str());
}

// Injects into the top frame only and at document start, so the script runs before the page's own.
// A null world means the main world, which the page's scripts share; a named world keeps its
// variables out of their reach.
void add_script(WebKitUserContentManager* content, std::string_view source, const char* world) {
  // WebKit wants a NUL-terminated string, which a string_view does not promise.
  const std::string text(source);
  static const char* const kAllow[] = {"orvane-app://localhost/*", nullptr};
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, kAllow, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps its own reference, so this one is given back.
  webkit_user_script_unref(script);
}

// Holds the link and not the shell, so it may be kept and used after the shell is destroyed;
// events are then dropped.
class LinkedEvents final : public ShellEvents {
 public:
  explicit LinkedEvents(std::shared_ptr<EventsLink> link) : link_(std::move(link)) {}
  void emit(std::string_view event, std::string payload_json) override {
    if (!Shell::valid_event_name(event)) return;
    // The name is copied because the caller's string_view may be gone by the time the main loop
    // runs this.
    Shell::post_to_main([link = link_, event = std::string(event), payload = std::move(payload_json)]() mutable {
      // The lock is held through emit, so the pointer cannot be cleared between the test and the
      // call.
      std::lock_guard lock(link->mu);
      if (link->shell) link->shell->emit(event, std::move(payload));
    });
  }

 private:
  std::shared_ptr<EventsLink> link_;
};

}  // namespace

// The signal only lends the reply and the context; the references taken here keep both alive until
// an answer that comes after the handler has returned.
ScriptReply::ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

ScriptReply::~ScriptReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void ScriptReply::ok(const std::string& json_text) {
  // JSON text from our writer holds no NUL byte.
  GObjectPtr<JSCValue> v(jsc_value_new_string(context_, json_text.c_str()));
  webkit_script_message_reply_return_value(reply_, v.get());
}

void ScriptReply::error(const std::string& message) {
  webkit_script_message_reply_return_error_message(reply_, message.c_str());
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// The signal handlers below receive the address of Impl, which stays put because Impl lives on the
// heap.
Shell::Shell(ShellOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.options = std::move(options);
  impl.self = this;
  impl.link->shell = this;
  impl.start_uri = impl.options.test_page_dir ? fmt::format("{}/__test/index.html", kPageOrigin)
                                              : fmt::format("{}/{}", kPageOrigin, kStartPage);

  const std::string data = (impl.options.data_dir / "webview" / "data").string();
  const std::string cache = (impl.options.data_dir / "webview" / "cache").string();
  // The manager's reference ends with this scope; the context made from it keeps its own.
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  impl.context = webkit_web_context_new_with_website_data_manager(manager.get());
  register_app_scheme(impl);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  // data() is passed as a C string, so kPageScheme must be NUL-terminated, as a view of a whole
  // literal is.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme.data());

  impl.content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive unheard. The part
  // after "::" must equal kHandlerName, or the signal never reaches this function.
  g_signal_connect(impl.content, "script-message-with-reply-received::orvane", G_CALLBACK(on_script_message), &impl);
  webkit_user_content_manager_register_script_message_handler_with_reply(impl.content, kHandlerName, nullptr);
  g_signal_connect(impl.content, "script-message-received::orvane_bridge", G_CALLBACK(on_bridge_token), &impl);
  // Registered in the bridge world only, so page scripts find no such handler and cannot register
  // a token of their own.
  webkit_user_content_manager_register_script_message_handler_in_world(impl.content, kTokenHandlerName, kBridgeWorld);
  add_script(impl.content, kBridgeWorldJs, kBridgeWorld);
  add_script(impl.content, kPageApiJs, nullptr);
  add_script(impl.content, kOpenerClickJs, nullptr);
}

// The link is cleared first, under its lock, so events still queued find a null shell. The window
// goes before the content manager and the context that its webview uses, and impl_ itself is freed
// only after this body, so handlers that run during the destruction still have valid data.
Shell::~Shell() {
  {
    std::lock_guard lock(impl_->link->mu);
    impl_->link->shell = nullptr;
  }
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->content) g_object_unref(impl_->content);
  if (impl_->context) g_object_unref(impl_->context);
}

void Shell::set_app_call_handler(std::shared_ptr<AppCallHandler> handler) { impl_->handler = std::move(handler); }

void* Shell::gtk_window() const { return impl_->window; }

void Shell::present() {
  if (impl_->window) gtk_window_present(GTK_WINDOW(impl_->window));
}

// Spells out the ASCII ranges, so the result does not depend on the locale. "sync:done" passes,
// "sync.done" fails at the dot, and an empty name fails at once.
bool Shell::valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void Shell::emit(std::string_view event, std::string payload_json) {
  if (!valid_event_name(event) || !impl_->view) return;
  const char* uri = webkit_web_view_get_uri(impl_->view);
  if (!uri || !is_app_url(uri)) return;
  // For the event "ping" and the payload {"n":1} the call ends in __deliver("ping",{"n":1}). The
  // name is quoted and escaped, but the payload goes in as it is, so it must be one complete JSON
  // value. The test before && drops the event when the page has no bridge object.
  const std::string script =
      fmt::format("window.__ORVANE_IPC__&&window.__ORVANE_IPC__.__deliver({},{})", json_string(event), payload_json);
  // No callback is given, so an error inside the script is not reported here.
  webkit_web_view_evaluate_javascript(impl_->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::shared_ptr<ShellEvents> Shell::events() { return std::make_shared<LinkedEvents>(impl_->link); }

// Always queues, even on the main thread, so fn runs after the caller has returned to the main
// loop and never inside this call.
void Shell::post_to_main(std::move_only_function<void()> fn) {
  using Fn = std::move_only_function<void()>;
  // The function moves to the heap and the source owns it: the last argument deletes it once it
  // has run, or when the source is removed without running. G_PRIORITY_DEFAULT keeps it from
  // waiting behind redraws, as the usual idle priority would.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
}

// Signal wiring of the webview, used by window creation.
void connect_view_signals(Shell::Impl& impl) {
  // impl.view must be set by now. Connect before the first load, or that navigation passes without
  // on_decide_policy.
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(impl.view, "create", G_CALLBACK(on_create), &impl);
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), &impl);
  g_signal_connect(impl.view, "permission-request", G_CALLBACK(on_permission_request), &impl);
  g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &impl);
}

}  // namespace orvane::desktop
