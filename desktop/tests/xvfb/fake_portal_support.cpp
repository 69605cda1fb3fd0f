/*
 * Answers file chooser calls over D-Bus from a thread with its own GLib main context. The
 * constructor starts that thread and waits until run() has connected, registered the object and
 * asked for the name. Calls then arrive in handle() on the loop's thread, which records them,
 * picks a path, returns the request handle and emits the Response signal. The test's thread shares
 * the calls, answers and state flags with it under one mutex. The destructor ends the loop, then
 * joins the thread before freeing what it used.
 */
#include "fake_portal.hpp"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace orvane::testing {

namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.FileChooser";

// GDBus checks incoming arguments against this description before it dispatches a call, so
// handle() can take the third one as a dictionary without testing its type.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

}  // namespace

struct FakeFileChooserPortal::Impl {
  // Guards calls, answers, ready and owned, which the test's thread and the loop's thread both
  // touch.
  mutable std::mutex mu;
  std::condition_variable changed;
  std::vector<PortalCall> calls;
  std::map<std::size_t, std::string> answers;  // by call, from 1
  bool ready = false;
  bool owned = false;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::thread thread;

  // The request object GTK listens on: the caller's unique name without ':' and with '.' as '_', then the token.
  static std::string request_path(const std::string& sender, const std::string& token) {
    // Sender ":1.42" with token "abc" gives "/org/freedesktop/portal/desktop/request/1_42/abc".
    // The caller listens on the path it works out itself, so a different spelling would leave it
    // waiting for the Response.
    std::string who = sender.starts_with(':') ? sender.substr(1) : sender;
    for (char& c : who) {
      if (c == '.') c = '_';
    }
    return std::string(kPath) + "/request/" + who + "/" + token;
  }

  void handle(GDBusMethodInvocation* invocation, const std::string& method, GVariant* parameters) {
    const std::string sender = g_dbus_method_invocation_get_sender(invocation);
    GVariant* options = g_variant_get_child_value(parameters, 2);
    PortalCall call{method, "", ""};
    std::string token = "t";
    const gchar* text = nullptr;
    // "&s" lends a pointer into the dictionary's data, so the text is copied into a std::string
    // before options is released.
    if (g_variant_lookup(options, "handle_token", "&s", &text)) token = text;
    if (g_variant_lookup(options, "current_name", "&s", &text)) call.current_name = text;
    // The folder is sent as a byte string, not as a D-Bus string. If the key is absent or has
    // another type, the lookup gives null and the folder stays empty.
    if (GVariant* folder = g_variant_lookup_value(options, "current_folder", G_VARIANT_TYPE_BYTESTRING)) {
      call.current_folder = g_variant_get_bytestring(folder);
      g_variant_unref(folder);
    }
    g_variant_unref(options);
    std::string chosen;
    {
      std::lock_guard lock(mu);
      calls.push_back(call);
      // The call is already in the list, so its size is this call's number: the first looks up
      // answer 1. An answer therefore has to be set before its call arrives. Without one, folder
      // "/tmp/a" and name "b.txt" give "/tmp/a/b.txt".
      const auto given = answers.find(calls.size());
      chosen = given != answers.end() ? given->second : call.current_folder + "/" + call.current_name;
    }
    const std::string handle = request_path(sender, token);
    // The reply goes out before the signal on the same connection, so the caller has the handle
    // before the Response. This also gives up the invocation, which is why the sender was copied
    // at the start.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    // Accepted at once: the Response of the request, to the caller alone.
    gchar* uri = g_filename_to_uri(chosen.c_str(), nullptr, nullptr);
    const gchar* uris[] = {uri, nullptr};
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
    // g_variant_new consumes the builder and the signal takes the floating variant, so only the
    // URI is left to free.
    g_dbus_connection_emit_signal(bus, sender.c_str(), handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", 0u, &results), nullptr);
    g_free(uri);
    changed.notify_all();
  }

  void run(const std::string& address) {
    // GDBus dispatches calls in the context that is the thread's default when the object is
    // registered, so this has to come first.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    guint registered = 0;
    GDBusNodeInfo* node = nullptr;
    if (bus) {
      node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
              GDBusMethodInvocation* invocation,
              gpointer data) { static_cast<Impl*>(data)->handle(invocation, method, parameters); },
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
              gpointer) -> GVariant* { return g_variant_new_uint32(3); },
          nullptr,
          {}};
      // Registered before the name is requested, so that a client that sees the name also finds
      // the object.
      registered = g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", kName, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        std::lock_guard lock(mu);
        owned = registered != 0 && result == 1;  // the primary owner
      }
    } else {
      g_clear_error(&error);
    }
    {
      // Set whether or not the setup worked, so a failure wakes the constructor instead of costing
      // it the full timeout. owned is settled before this, so ok() is final once ready is seen.
      std::lock_guard lock(mu);
      ready = true;
    }
    changed.notify_all();
    if (owned) g_main_loop_run(loop);
    if (registered) g_dbus_connection_unregister_object(bus, registered);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      // Closing the connection makes the bus release the name.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
  }
};

FakeFileChooserPortal::FakeFileChooserPortal(const std::string& bus_address) : impl_(std::make_unique<Impl>()) {
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  // Started after the context and loop exist, since run() uses both without checking.
  impl_->thread = std::thread([this, bus_address] { impl_->run(bus_address); });
  std::unique_lock lock(impl_->mu);
  // The predicate covers a thread that became ready before this wait began.
  impl_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return impl_->ready; });
}

FakeFileChooserPortal::~FakeFileChooserPortal() {
  // The loop is asked to end from its own context, once it runs (it never does when the name was not had).
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop, nullptr);
  g_source_attach(quit, impl_->context);
  g_source_unref(quit);
  // run() uses the loop and context until it returns, so they are released after the join.
  if (impl_->thread.joinable()) impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

bool FakeFileChooserPortal::ok() const {
  std::lock_guard lock(impl_->mu);
  return impl_->owned;
}

void FakeFileChooserPortal::answer(std::size_t call, const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->answers[call] = path;
}

std::vector<PortalCall> FakeFileChooserPortal::calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

}  // namespace orvane::testing
