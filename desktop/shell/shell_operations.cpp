// The shell's own operations that the permission set grants the page: the
// app, event, path, window and webview areas, the URL opener, deep links and
// native dialogs. Granted operations of areas this desktop shell has no use
// for (images, menus, the tray, resources) answer that they are not
// available.

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "desktop/config/app_config.hpp"
#include "desktop/config/permissions.hpp"
#include "desktop/shell/gobject_ptr.hpp"
#include "desktop/shell/shell_dialogs.hpp"
#include "desktop/shell/shell_impl.hpp"

namespace orvane::desktop {
namespace {

using Tree = json::Tree;
using Op = Result<Tree> (*)(Shell::Impl&, const Tree&);

// A key that is absent and a key whose value is not a string both give "", so a caller that needs
// the value has to test for the empty string itself.
std::string text_arg(const Tree& args, const char* key) {
  auto it = args.find(key);
  return (it != args.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// The error for a required argument that did not arrive in a usable form; it names the key so the
// page can tell which one.
Result<Tree> missing(const char* key) { return fail(fmt::format("missing required key {}", key)); }

// Null when there is no window. Each caller has to handle that, either by failing with "window not
// found" or by answering a neutral value.
GtkWindow* window_of(Shell::Impl& impl) { return impl.window ? GTK_WINDOW(impl.window) : nullptr; }

// The factor between GTK's logical pixels and the physical pixels the page works with. It falls
// back to 1 without a window, so callers can multiply or divide by it without a check of their
// own.
int scale_of(Shell::Impl& impl) { return impl.window ? gtk_widget_get_scale_factor(impl.window) : 1; }

Tree size_tree(int w, int h) { return Tree{{"width", w}, {"height", h}}; }
Tree point_tree(int x, int y) { return Tree{{"x", x}, {"y", y}}; }

// Describes a monitor in physical pixels, using that monitor's own scale factor, not the window's.
// A monitor at (1920, 0) measuring 1280x720 with scale 2 is reported at (3840, 0) with size
// 2560x1440. No monitor becomes JSON null, which lets callers pass on a failed GDK lookup
// unchanged.
Tree monitor_tree(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle geo;
  // The work area is the geometry less what panels and docks reserve, so the two rectangles can
  // differ in both origin and size.
  GdkRectangle work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  const int s = gdk_monitor_get_scale_factor(m);
  // GDK may not know the model; the name is then null and not an empty string. The text belongs to
  // the monitor and must not be freed here.
  const char* model = gdk_monitor_get_model(m);
  return Tree{{"name", model ? Tree(model) : Tree(nullptr)},
              {"position", point_tree(geo.x * s, geo.y * s)},
              {"size", size_tree(geo.width * s, geo.height * s)},
              {"workArea", Tree{{"position", point_tree(work.x * s, work.y * s)},
                                {"size", size_tree(work.width * s, work.height * s)}}},
              {"scaleFactor", s}};
}

// Tests one state flag on the GdkWindow behind the widget. That GdkWindow exists only once the
// widget is realized, so before then, or without a window, every state reads as false and is not
// an error.
bool window_state(Shell::Impl& impl, GdkWindowState bit) {
  GtkWindow* w = window_of(impl);
  GdkWindow* g = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  return g && (gdk_window_get_state(g) & bit);
}

// --- app ---
Result<Tree> app_version(Shell::Impl&, const Tree&) { return Tree(std::string(kAppVersion)); }
// The product name is a compile-time constant, copied into a string for the answer.
Result<Tree> app_name(Shell::Impl&, const Tree&) { return Tree(std::string(kProductName)); }
Result<Tree> app_identifier(Shell::Impl&, const Tree&) { return Tree(std::string(kIdentifier)); }
// Shared by operations that have nothing to do or nothing to report here: the page gets a
// successful null where an unlisted operation would get an error.
Result<Tree> app_null(Shell::Impl&, const Tree&) { return Tree(nullptr); }
Result<Tree> app_multiple_windows(Shell::Impl&, const Tree&) { return Tree(true); }

// --- event ---
Result<Tree> event_listen(Shell::Impl&, const Tree& args) {
  // Listening only validates the name. Nothing is recorded about the listener, which is why
  // "unlisten" can be answered by app_null.
  const std::string name = text_arg(args, "event");
  if (!Shell::valid_event_name(name)) {
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return Tree(nullptr);
}
// Applies the same name rule as event_listen, so an event that can be emitted is also one that can
// be listened to.
Result<Tree> event_emit(Shell::Impl& impl, const Tree& args) {
  const std::string name = text_arg(args, "event");
  if (!Shell::valid_event_name(name)) {
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  // The payload is optional. Without one the event carries the text "null", so the text handed to
  // emit is still a complete JSON value.
  auto it = args.find("payload");
  impl.self->emit(name, json::write_tree(it != args.end() ? *it : Tree(nullptr)));
  return Tree(nullptr);
}
Result<Tree> event_emit_to(Shell::Impl& impl, const Tree& args) {
  // The one webview is the only target there is.
  auto target = args.find("target");
  // A string target that names neither the main window nor "any" drops the event but still answers
  // success, as there is nobody to deliver it to. An absent target, or one that is not a string,
  // falls through to an ordinary emit.
  if (target != args.end() && target->is_string() && target->get<std::string>() != kMainWindowLabel &&
      target->get<std::string>() != "any") {
    return Tree(nullptr);
  }
  return event_emit(impl, args);
}

// --- path ---
Result<Tree> path_text(const std::filesystem::path& p) { return Tree(p.string()); }
Result<Tree> path_join(Shell::Impl&, const Tree& args) {
  // Parts are appended with the rules of std::filesystem: an absolute part discards what came
  // before it. ["/a", "b", "../c"] gives "/a/c", while ["/a", "/b"] gives "/b".
  auto it = args.find("paths");
  if (it == args.end() || !it->is_array()) return missing("paths");
  std::filesystem::path out;
  for (const Tree& part : *it) {
    // Entries that are not strings are skipped and do not fail the call.
    if (part.is_string()) out /= part.get<std::string>();
  }
  return path_text(out.lexically_normal());
}
Result<Tree> path_normalize(Shell::Impl&, const Tree& args) {
  // Purely textual: "/a/./b/../c" becomes "/a/c" without a look at the disk, so symbolic links are
  // not followed and the path need not exist.
  return path_text(std::filesystem::path(text_arg(args, "path")).lexically_normal());
}
// Joins as path_join does, then anchors a relative result at the process's current directory. The
// second normalization is needed because leading ".." parts can only be folded once the directory
// is in front of them: "../x" in "/a/b" ends as "/a/x".
Result<Tree> path_resolve(Shell::Impl& impl, const Tree& args) {
  auto joined = path_join(impl, args);
  // A missing "paths" array keeps the error text of path_join.
  if (!joined) return joined;
  return path_text(std::filesystem::absolute(joined->get<std::string>()).lexically_normal());
}
Result<Tree> path_dirname(Shell::Impl&, const Tree& args) {
  const std::filesystem::path p(text_arg(args, "path"));
  // A bare name such as "file" has no parent and is an error; "/a/b.txt" gives "/a".
  if (!p.has_parent_path()) return fail("Path does not have a parent");
  return path_text(p.parent_path());
}
Result<Tree> path_extname(Shell::Impl&, const Tree& args) {
  // Only the last suffix counts, so "a.tar.gz" gives "gz". A name such as ".profile" has no
  // extension by the library's rule and fails below.
  const std::string ext = std::filesystem::path(text_arg(args, "path")).extension().string();
  if (ext.empty()) return fail("Path does not have an extension");
  // Drops the leading dot. The extension is known not to be empty here, and for a name ending in a
  // dot it is just ".", which gives "".
  return Tree(ext.substr(1));
}
Result<Tree> path_basename(Shell::Impl&, const Tree& args) {
  std::string name = std::filesystem::path(text_arg(args, "path")).filename().string();
  const std::string ext = text_arg(args, "ext");
  // The suffix is cut only when something remains: "b.txt" with ".txt" gives "b", but a file named
  // exactly ".txt" keeps its name. The suffix is compared as given, so "txt" without the dot would
  // leave "b.".
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
  return Tree(name);
}
Result<Tree> path_is_absolute(Shell::Impl&, const Tree& args) {
  return Tree(std::filesystem::path(text_arg(args, "path")).is_absolute());
}
// Maps a directory name sent by the page to a real folder, then appends the optional "path". The
// application's own data comes from the shell's options, the other folders from GLib.
Result<Tree> path_resolve_directory(Shell::Impl& impl, const Tree& args) {
  const std::string dir = text_arg(args, "directory");
  // Points at text owned by GLib, which must not be freed. It stays null for the application's
  // data folder, where base is filled directly.
  const char* found = nullptr;
  std::filesystem::path base;
  if (dir == "AppData" || dir == "AppLocalData") {
    base = impl.options.data_dir;
  } else if (dir == "Home") {
    found = g_get_home_dir();
  } else if (dir == "Cache") {
    found = g_get_user_cache_dir();
  } else if (dir == "Config") {
    found = g_get_user_config_dir();
  } else if (dir == "Data") {
    found = g_get_user_data_dir();
  } else if (dir == "Temp") {
    found = g_get_tmp_dir();
  } else if (dir == "Download") {
    // The special folders can be unset for a user. GLib then returns null, base stays empty, and
    // the call ends in "unknown path" below.
    found = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  } else if (dir == "Picture") {
    found = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  } else if (dir == "Document") {
    found = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  } else if (dir == "Desktop") {
    found = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  } else {
    return fail(fmt::format("unknown directory {}", dir));
  }
  if (found) base = found;
  if (base.empty()) return fail("unknown path");
  const std::string rest = text_arg(args, "path");
  // An absolute "path" replaces the base, as in path_join. Without a "path" the base is returned
  // exactly as configured, not normalized.
  return path_text(rest.empty() ? base : (base / rest).lexically_normal());
}

// --- window ---
Result<Tree> win_labels(Shell::Impl& impl, const Tree&) {
  // An array even when empty: no window means [], not an error.
  Tree out = Tree::array();
  if (impl.window) out.push_back(std::string(kMainWindowLabel));
  return out;
}
Result<Tree> win_scale(Shell::Impl& impl, const Tree&) { return Tree(scale_of(impl)); }
Result<Tree> win_inner_size(Shell::Impl& impl, const Tree&) {
  if (!impl.window) return fail("window not found");
  // GTK reports allocations in logical pixels, so 800x600 at scale 2 is answered as 1600x1200.
  const int s = scale_of(impl);
  return size_tree(gtk_widget_get_allocated_width(impl.window) * s, gtk_widget_get_allocated_height(impl.window) * s);
}
// Unlike the inner size, this includes the frame the window manager draws. It needs the GdkWindow,
// so it fails for a window that is not yet realized as well as for none.
Result<Tree> win_outer_size(Shell::Impl& impl, const Tree&) {
  GtkWindow* w = window_of(impl);
  GdkWindow* g = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  if (!g) return fail("window not found");
  GdkRectangle frame;
  gdk_window_get_frame_extents(g, &frame);
  const int s = scale_of(impl);
  return size_tree(frame.width * s, frame.height * s);
}
Result<Tree> win_inner_position(Shell::Impl& impl, const Tree&) {
  GtkWindow* w = window_of(impl);
  GdkWindow* g = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  if (!g) return fail("window not found");
  int x = 0;
  int y = 0;
  // The origin is that of the window's content in root coordinates, while win_outer_position
  // reports the corner of the frame around it.
  gdk_window_get_origin(g, &x, &y);
  const int s = scale_of(impl);
  return point_tree(x * s, y * s);
}
Result<Tree> win_outer_position(Shell::Impl& impl, const Tree&) {
  GtkWindow* w = window_of(impl);
  GdkWindow* g = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  if (!g) return fail("window not found");
  GdkRectangle frame;
  gdk_window_get_frame_extents(g, &frame);
  const int s = scale_of(impl);
  return point_tree(frame.x * s, frame.y * s);
}
Result<Tree> win_fullscreen(Shell::Impl& impl, const Tree&) {
  return Tree(window_state(impl, GDK_WINDOW_STATE_FULLSCREEN));
}
Result<Tree> win_minimized(Shell::Impl& impl, const Tree&) {
  return Tree(window_state(impl, GDK_WINDOW_STATE_ICONIFIED));
}
Result<Tree> win_maximized(Shell::Impl& impl, const Tree&) {
  return Tree(window_state(impl, GDK_WINDOW_STATE_MAXIMIZED));
}
Result<Tree> win_focused(Shell::Impl& impl, const Tree&) {
  GtkWindow* w = window_of(impl);
  return Tree(w && gtk_window_is_active(w));
}
Result<Tree> win_decorated(Shell::Impl& impl, const Tree&) {
  GtkWindow* w = window_of(impl);
  return Tree(w && gtk_window_get_decorated(w));
}
Result<Tree> win_resizable(Shell::Impl& impl, const Tree&) {
  GtkWindow* w = window_of(impl);
  return Tree(w && gtk_window_get_resizable(w));
}
// Serves the abilities that this shell never turns off, so the answer depends only on whether the
// window exists.
Result<Tree> win_true(Shell::Impl& impl, const Tree&) { return Tree(impl.window != nullptr); }
Result<Tree> win_false(Shell::Impl&, const Tree&) { return Tree(false); }
Result<Tree> win_visible(Shell::Impl& impl, const Tree&) {
  return Tree(impl.window && gtk_widget_get_visible(impl.window));
}
Result<Tree> win_title(Shell::Impl& impl, const Tree&) {
  GtkWindow* w = window_of(impl);
  // A window without a title gives null here and an empty string in the answer.
  const char* t = w ? gtk_window_get_title(w) : nullptr;
  return Tree(std::string(t ? t : ""));
}
Result<Tree> win_theme(Shell::Impl&, const Tree&) {
  // Stays FALSE, and so "light", when there are no GTK settings to read. The variable must be a
  // gboolean, as g_object_get writes through the pointer with that type.
  gboolean dark = FALSE;
  if (GtkSettings* s = gtk_settings_get_default()) g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return Tree(dark ? "dark" : "light");
}
Result<Tree> win_current_monitor(Shell::Impl& impl, const Tree&) {
  GdkDisplay* d = gdk_display_get_default();
  GtkWindow* w = window_of(impl);
  GdkWindow* g = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  // Without a display or a realized window the answer is null, not an error.
  return monitor_tree(d && g ? gdk_display_get_monitor_at_window(d, g) : nullptr);
}
Result<Tree> win_primary_monitor(Shell::Impl&, const Tree&) {
  GdkDisplay* d = gdk_display_get_default();
  // GDK may have no primary monitor to name; that too is answered with null.
  return monitor_tree(d ? gdk_display_get_primary_monitor(d) : nullptr);
}
Result<Tree> win_monitor_from_point(Shell::Impl& impl, const Tree& args) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return Tree(nullptr);
  // The point arrives in physical pixels and GDK expects logical ones: x = 3000 at scale 2 is
  // looked up at 1500. A coordinate that is left out counts as 0.
  const int s = scale_of(impl);
  const double x = args.value("x", 0.0);
  const double y = args.value("y", 0.0);
  return monitor_tree(gdk_display_get_monitor_at_point(d, static_cast<int>(x / s), static_cast<int>(y / s)));
}
Result<Tree> win_available_monitors(Shell::Impl&, const Tree&) {
  Tree out = Tree::array();
  GdkDisplay* d = gdk_display_get_default();
  // The display is tested before the count is asked for, so no display gives an empty array. The
  // order is GDK's own index order.
  for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i)
    out.push_back(monitor_tree(gdk_display_get_monitor(d, i)));
  return out;
}
Result<Tree> win_cursor_position(Shell::Impl& impl, const Tree&) {
  GdkDisplay* d = gdk_display_get_default();
  // Display, seat and pointer can each be absent, for example on a machine without a mouse; the
  // chain of checks turns any gap into the one error below.
  GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer");
  int x = 0;
  int y = 0;
  // The position is relative to the whole screen, not to the window.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int s = scale_of(impl);
  return point_tree(x * s, y * s);
}
Result<Tree> win_toggle_maximize(Shell::Impl& impl, const Tree&) {
  GtkWindow* w = window_of(impl);
  if (!w) return fail("window not found");
  // The state is read from GDK at the moment of the call. Maximizing is a request to the window
  // manager, so the new state may show up only after this operation has answered.
  if (window_state(impl, GDK_WINDOW_STATE_MAXIMIZED)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
  return Tree(nullptr);
}
// Positions and sizes come as {"x","y"} or {"width","height"}, physical
// pixels unless "logical" is true.
double to_logical(Shell::Impl& impl, const Tree& args, const char* key) {
  // A missing key counts as 0, which win_set_size rejects but win_set_position takes as the
  // screen's edge. With scale 2 a value of 1000 becomes 500; with "logical" set it stays 1000.
  const double v = args.value(key, 0.0);
  return args.value("logical", false) ? v : v / scale_of(impl);
}
Result<Tree> win_set_position(Shell::Impl& impl, const Tree& args) {
  GtkWindow* w = window_of(impl);
  if (!w) return fail("window not found");
  // Fractions are cut toward zero. Negative coordinates are passed on, since a monitor may lie
  // left of or above the origin.
  gtk_window_move(w, static_cast<int>(to_logical(impl, args, "x")), static_cast<int>(to_logical(impl, args, "y")));
  return Tree(nullptr);
}
Result<Tree> win_set_size(Shell::Impl& impl, const Tree& args) {
  GtkWindow* w = window_of(impl);
  if (!w) return fail("window not found");
  const int width = static_cast<int>(to_logical(impl, args, "width"));
  const int height = static_cast<int>(to_logical(impl, args, "height"));
  // Checked after scaling and truncation, because that is where a small size can vanish: 1
  // physical pixel at scale 2 is 0.5 and becomes 0. GTK requires both sides to be positive.
  if (width <= 0 || height <= 0) return fail("invalid window size");
  gtk_window_resize(w, width, height);
  return Tree(nullptr);
}
Result<Tree> win_show(Shell::Impl& impl, const Tree&) {
  if (!impl.window) return fail("window not found");
  // Shows the children too, so the view inside the window appears along with it.
  gtk_widget_show_all(impl.window);
  return Tree(nullptr);
}

// --- webview ---
Result<Tree> webviews(Shell::Impl& impl, const Tree&) {
  Tree out = Tree::array();
  // Webview and window carry the same label because the shell has one of each; without a view the
  // array is empty.
  if (impl.view) out.push_back(Tree{{"label", kMainWindowLabel}, {"windowLabel", kMainWindowLabel}});
  return out;
}
// The view's position is reported relative to the window as a constant origin.
Result<Tree> webview_position(Shell::Impl&, const Tree&) { return point_tree(0, 0); }
Result<Tree> webview_size(Shell::Impl& impl, const Tree&) {
  if (!impl.view) return fail("webview not found");
  const int s = scale_of(impl);
  GtkWidget* v = GTK_WIDGET(impl.view);
  return size_tree(gtk_widget_get_allocated_width(v) * s, gtk_widget_get_allocated_height(v) * s);
}

// --- opener ---
Result<Tree> open_url(Shell::Impl&, const Tree& args) {
  const std::string url = text_arg(args, "url");
  if (url.empty()) return missing("url");
  // The check must come before the launch, which hands the URL to whatever application the desktop
  // has registered for its scheme.
  if (auto allowed = check_opener_url(url); !allowed) return fail(allowed.error().message);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The message has to be copied before g_clear_error frees it. GLib may also leave the error
    // unset, hence the fallback text.
    std::string message = error ? error->message : "could not open the URL";
    g_clear_error(&error);
    return fail(std::move(message));
  }
  return Tree(nullptr);
}
// Asks the desktop's file manager over D-Bus to show the items selected, and opens the containing
// folder when that does not work. A "paths" array takes precedence; the single "path" is read only
// when "paths" is not an array, so an empty array counts as missing.
Result<Tree> reveal_item_in_dir(Shell::Impl&, const Tree& args) {
  std::vector<std::string> paths;
  if (auto it = args.find("paths"); it != args.end() && it->is_array()) {
    for (const Tree& p : *it) {
      if (p.is_string()) paths.push_back(p.get<std::string>());
    }
  } else if (std::string p = text_arg(args, "path"); !p.empty()) {
    paths.push_back(std::move(p));
  }
  if (paths.empty()) return missing("paths");
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& p : paths) {
    if (!std::filesystem::path(p).is_absolute()) return fail(fmt::format("path must be absolute: {}", p));
    // A path that cannot be turned into a URI is left out of the request, and the remaining items
    // are still shown.
    GCharPtr uri(g_filename_to_uri(p.c_str(), nullptr, nullptr));
    if (uri) g_variant_builder_add(&uris, "s", uri.get());
  }
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (bus) {
    // The call blocks for at most 5000 milliseconds. Building the "(ass)" argument consumes the
    // builder, whether or not the call succeeds, and the empty string is the startup id that
    // ShowItems takes as its second argument.
    GVariant* result = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (result) {
      // The reply has no use beyond showing that the call succeeded, but it is owned here and must
      // be released.
      g_variant_unref(result);
      return Tree(nullptr);
    }
  } else {
    // Without a bus the builder was never consumed by g_variant_new, so its memory has to be
    // released by hand.
    g_variant_builder_clear(&uris);
  }
  // The same error variable is used again below, and GLib requires it to be null when passed in.
  g_clear_error(&error);
  // No file manager service: open the folder that holds the first item.
  const std::string folder = std::filesystem::path(paths.front()).parent_path().string();
  GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
  // The URI is null when the folder cannot be expressed as one; the launch is then skipped and
  // error stays null, so the fixed text is used.
  if (!uri || !g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
    std::string message = error ? error->message : "could not open the folder";
    g_clear_error(&error);
    return fail(std::move(message));
  }
  return Tree(nullptr);
}

// --- deep link ---
// The link the process was started with, handed over once: a reload of the
// page must not act on it again (a pairing link redeems once).
Result<Tree> deep_link_current(Shell::Impl& impl, const Tree&) {
  if (!impl.options.current_deep_link) return Tree(nullptr);
  Tree out = Tree::array({*impl.options.current_deep_link});
  // The link goes into the answer before the optional is emptied. From the second call on the
  // check above returns null.
  impl.options.current_deep_link.reset();
  return out;
}

// Links an operation's full name, area and command together, to its handler. The shared Op
// signature is what lets one table hold them all, so handlers take both parameters even if they
// use neither.
struct Entry {
  std::string_view name;
  Op op;
};

// Searched from the top for an exact match, so the first of two equal names would win. An
// operation becomes reachable by adding a row here; several rows may share one handler.
constexpr std::array kOperations = {
    Entry{"plugin:app|version", app_version},
    Entry{"plugin:app|name", app_name},
    Entry{"plugin:app|identifier", app_identifier},
    Entry{"plugin:app|bundle_type", app_null},
    Entry{"plugin:app|register_listener", app_null},
    Entry{"plugin:app|remove_listener", app_null},
    Entry{"plugin:app|supports_multiple_windows", app_multiple_windows},
    Entry{"plugin:app|shell_version", app_version},
    Entry{"plugin:event|listen", event_listen},
    Entry{"plugin:event|unlisten", app_null},
    Entry{"plugin:event|emit", event_emit},
    Entry{"plugin:event|emit_to", event_emit_to},
    Entry{"plugin:path|resolve_directory", path_resolve_directory},
    Entry{"plugin:path|resolve", path_resolve},
    Entry{"plugin:path|normalize", path_normalize},
    Entry{"plugin:path|join", path_join},
    Entry{"plugin:path|dirname", path_dirname},
    Entry{"plugin:path|extname", path_extname},
    Entry{"plugin:path|basename", path_basename},
    Entry{"plugin:path|is_absolute", path_is_absolute},
    Entry{"plugin:window|get_all_windows", win_labels},
    Entry{"plugin:window|scale_factor", win_scale},
    Entry{"plugin:window|inner_position", win_inner_position},
    Entry{"plugin:window|outer_position", win_outer_position},
    Entry{"plugin:window|inner_size", win_inner_size},
    Entry{"plugin:window|outer_size", win_outer_size},
    Entry{"plugin:window|is_fullscreen", win_fullscreen},
    Entry{"plugin:window|is_minimized", win_minimized},
    Entry{"plugin:window|is_maximized", win_maximized},
    Entry{"plugin:window|is_focused", win_focused},
    Entry{"plugin:window|is_decorated", win_decorated},
    Entry{"plugin:window|is_resizable", win_resizable},
    Entry{"plugin:window|is_maximizable", win_true},
    Entry{"plugin:window|is_minimizable", win_true},
    Entry{"plugin:window|is_closable", win_true},
    Entry{"plugin:window|is_visible", win_visible},
    Entry{"plugin:window|is_enabled", win_true},
    Entry{"plugin:window|title", win_title},
    Entry{"plugin:window|current_monitor", win_current_monitor},
    Entry{"plugin:window|primary_monitor", win_primary_monitor},
    Entry{"plugin:window|monitor_from_point", win_monitor_from_point},
    Entry{"plugin:window|available_monitors", win_available_monitors},
    Entry{"plugin:window|cursor_position", win_cursor_position},
    Entry{"plugin:window|theme", win_theme},
    Entry{"plugin:window|is_always_on_top", win_false},
    Entry{"plugin:window|activity_name", app_null},
    Entry{"plugin:window|scene_identifier", app_null},
    Entry{"plugin:window|internal_toggle_maximize", win_toggle_maximize},
    Entry{"plugin:window|set_position", win_set_position},
    Entry{"plugin:window|set_size", win_set_size},
    Entry{"plugin:window|show", win_show},
    Entry{"plugin:webview|get_all_webviews", webviews},
    Entry{"plugin:webview|webview_position", webview_position},
    Entry{"plugin:webview|webview_size", webview_size},
    Entry{"plugin:opener|open_url", open_url},
    Entry{"plugin:opener|reveal_item_in_dir", reveal_item_in_dir},
    Entry{"plugin:deep-link|get_current", deep_link_current},
};

}  // namespace

// Runs one operation and hands its outcome to reply. Nothing here consults the permission set, so
// the caller has to have done that already.
void run_shell_operation(Shell::Impl& impl, const std::string& operation, json::Tree args, OperationReply reply) {
  // Dialogs are branched off before the table because a table handler must return its result at
  // once, while run_dialog receives the reply itself and takes over the duty to answer.
  if (operation == "plugin:dialog|message" || operation == "plugin:dialog|open" || operation == "plugin:dialog|save") {
    run_dialog(impl, operation, std::move(args), std::move(reply));
    return;
  }
  // On this path reply is called exactly once: here for the matching row, or below for a name
  // without one.
  for (const Entry& e : kOperations) {
    if (e.name == operation) {
      reply(e.op(impl, args));
      return;
    }
  }
  // Reached by any name without a row, including a misspelt one; the text repeats the name so the
  // page's log shows what was asked for.
  reply(fail(fmt::format("{} is not available in this build", operation)));
}

}  // namespace orvane::desktop
