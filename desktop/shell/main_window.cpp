// Window creation: the "main" window built hidden, sized for the desktop or
// the phone-sized demonstration mode, shown, docked at the right edge of the
// work area and focused.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/base/utf8.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/config/window_sizing.hpp"
#include "desktop/shell/context_menu.hpp"
#include "desktop/shell/gobject_ptr.hpp"
#include "desktop/shell/shell_impl.hpp"

namespace orvane::desktop {
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

struct ChosenMonitor {
  GdkMonitor* monitor = nullptr;
  WorkArea area;
};

// The primary monitor, else the first one, else none.
std::optional<ChosenMonitor> choose_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports application pixels; the sizing rules speak physical ones.
  ChosenMonitor chosen{monitor, WorkArea{work.x * scale, work.y * scale, static_cast<std::uint32_t>(work.width * scale),
                                         static_cast<std::uint32_t>(work.height * scale), static_cast<double>(scale)}};
  return chosen;
}

void line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// Toggling the resizable flag makes the window manager take the decorations'
// resize handles afresh.
void refresh_decoration_interactivity(GtkWindow* window) {
  const gboolean resizable = gtk_window_get_resizable(window);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_resizable(window, resizable);
}

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
  refresh_decoration_interactivity(GTK_WINDOW(widget));
  return FALSE;
}

void dock(GtkWindow* window, const WorkArea& area) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) {
    line("desktop_window: dock to monitor right failed: window not realized");
    return;
  }
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  const int scale = gdk_window_get_scale_factor(gdk);
  const DockPosition pos = dock_position(area, frame.width * scale);
  gtk_window_move(window, pos.x / scale, pos.y / scale);
}

std::int64_t unix_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void watch_first_paint(Shell::Impl& impl) {
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto& impl = *static_cast<Shell::Impl*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED && !impl.paint_armed) {
                       impl.paint_armed = true;
                       std::fprintf(stderr, "[startup] page_committed_unix_ns %" PRId64 "\n", unix_ns());
                     }
                   }),
                   &impl);
  g_signal_connect_after(impl.view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           auto& impl = *static_cast<Shell::Impl*>(data);
                           if (impl.paint_armed && !impl.paint_reported) {
                             impl.paint_reported = true;
                             std::fprintf(stderr, "[startup] first_paint_unix_ns %" PRId64 "\n", unix_ns());
                           }
                           return FALSE;
                         }),
                         &impl);
}

}  // namespace

Result<void> Shell::create_main_window() {
  Impl& impl = *impl_;
  if (impl.window) return fail("main window exists already");
  const std::optional<ChosenMonitor> chosen = choose_monitor();
  DemoEnvironment env{env_text("ORVANE_DEMO_UNDECORATED"), env_text("ORVANE_DEMO_WIDTH"),
                      env_text("ORVANE_DEMO_HEIGHT")};
  const WindowPlan plan = plan_main_window(chosen ? std::optional(chosen->area) : std::nullopt, env);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, kMainWindowTitle.data());
  gtk_window_set_role(win, kMainWindowLabel.data());
  gtk_window_set_default_size(win, kEntryWidth, kEntryHeight);
  if (!impl.options.window_icon_png.empty()) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    const auto* bytes = reinterpret_cast<const guchar*>(impl.options.window_icon_png.data());
    if (loader && gdk_pixbuf_loader_write(loader.get(), bytes, impl.options.window_icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      gtk_window_set_icon(win, gdk_pixbuf_loader_get_pixbuf(loader.get()));
    }
  }
  for (const std::string& l : plan.lines) line(l);
  if (plan.demo) {
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_resizable(win, TRUE);
  }
  if (plan.sized) {
    gtk_window_set_default_size(win, static_cast<int>(plan.width + 0.5), static_cast<int>(plan.height + 0.5));
  }

  impl.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "user-content-manager", impl.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(impl.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  limit_context_menu_to_editing(impl.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (impl.options.test_page_dir) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  connect_view_signals(impl);
  if (impl.options.report_startup_timing) watch_first_paint(impl);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl.view));
  impl.window = window;
  // Closing the window ends the application.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& impl = *static_cast<Impl*>(data);
                     impl.window = nullptr;
                     impl.view = nullptr;
                   }),
                   &impl);
  if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app)) {
    gtk_window_set_application(win, GTK_APPLICATION(app));
  }

  webkit_web_view_load_uri(impl.view, impl.start_uri.c_str());
  gtk_widget_show_all(window);
  if (chosen) dock(win, chosen->area);
  if (!plan.demo) {
    refresh_decoration_interactivity(win);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  }
  gtk_window_present(win);
  return {};
}

}  // namespace orvane::desktop
