// Window creation: the "main" window built hidden, sized for the desktop or
// the phone-sized demonstration mode, shown, docked at the right edge of the
// work area and focused. On the desktop a window that was open before comes
// back with its last size and place (desktop/config/window_state.hpp), which
// it writes again while the person moves or resizes it.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/utf8.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/config/window_sizing.hpp"
#include "desktop/config/window_state.hpp"
#include "desktop/shell/context_menu.hpp"
#include "desktop/shell/gobject_ptr.hpp"
#include "desktop/shell/shell_impl.hpp"

namespace orvane::desktop {
namespace {

// Unset and not valid UTF-8 both give nullopt; a variable set to nothing gives an empty string,
// which the caller can tell apart.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The monitor pointer is borrowed from GDK and not released here; the area is in physical pixels.
struct ChosenMonitor {
  GdkMonitor* monitor = nullptr;
  WorkArea area;
};

// The primary monitor, else the first one, else none.
std::optional<ChosenMonitor> choose_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // GDK may report no primary monitor even when monitors are connected, hence the fallback to the
  // first.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  // Position and size are both multiplied by it: a work area of 1920 by 1040 at scale 2 is passed
  // on as 3840 by 2080.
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
  // Remembered first, so a window that was not resizable ends up that way again.
  const gboolean resizable = gtk_window_get_resizable(window);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_resizable(window, resizable);
}

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
  refresh_decoration_interactivity(GTK_WINDOW(widget));
  // FALSE lets the event travel on to GTK's own focus handling.
  return FALSE;
}

// Works only on a realized window, as the frame extents include the decorations and come from its
// GdkWindow.
void dock(GtkWindow* window, const WorkArea& area) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) {
    line("desktop_window: dock to monitor right failed: window not realized");
    return;
  }
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  const int scale = gdk_window_get_scale_factor(gdk);
  // The frame width goes in as physical pixels and the answer comes back in them, while
  // gtk_window_move wants application pixels. At scale 2 a frame of 430 is passed as 860, and a
  // resulting x of 2980 is moved to as 1490.
  const DockPosition pos = dock_position(area, frame.width * scale);
  gtk_window_move(window, pos.x / scale, pos.y / scale);
}

std::filesystem::path window_state_file(const Shell::Impl& impl) {
  return impl.options.data_dir / std::string(kWindowStateFileName);
}

// The size and place a few moments after the last change: a drag gives many.
constexpr guint kWindowStateQuietMs = 400;

// Writes the current geometry at once. Runs from the timer or, when the window is destroyed with a
// save pending, from the destroy handler.
void save_window_state_now(Shell::Impl& impl) {
  // The timer has fired or been removed by now; a stale id would later be passed to
  // g_source_remove by the next schedule.
  impl.window_state_timer = 0;
  if (!impl.window || impl.options.data_dir.empty()) return;
  GtkWindow* win = GTK_WINDOW(impl.window);
  GdkWindow* gdk = gtk_widget_get_window(impl.window);
  WindowState state;
  state.maximized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (state.maximized) {
    // The size to come back to is the one before maximising: kept from the file.
    if (auto before = load_window_state(window_state_file(impl))) {
      // The earlier size and place are kept and only the flag changes, so leaving the maximised
      // state after a restart has a normal size to return to. With no readable file, `state` keeps
      // its default size.
      before->maximized = true;
      state = *before;
    }
  } else {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(win, &x, &y);
    gtk_window_get_size(win, &w, &h);
    state.x = x;
    state.y = y;
    state.width = w;
    state.height = h;
  }
  // Without a usable size nothing is written, which leaves an earlier file as it was.
  if (state.width <= 0 || state.height <= 0) return;
  if (auto saved = save_window_state(window_state_file(impl), state); !saved) {
    line("desktop_window: window state not saved: " + saved.error().message);
  }
}

// Each change restarts the wait, so changes at 0, 100 and 200 ms lead to a single write at about
// 600 ms. The timer holds a bare pointer to `impl`, which is why the destroy handler has to cancel
// it.
void schedule_window_state_save(Shell::Impl& impl) {
  if (impl.window_state_timer != 0) g_source_remove(impl.window_state_timer);
  impl.window_state_timer = g_timeout_add(
      kWindowStateQuietMs,
      +[](gpointer data) -> gboolean {
        save_window_state_now(*static_cast<Shell::Impl*>(data));
        return G_SOURCE_REMOVE;
      },
      &impl);
}

void watch_window_state(Shell::Impl& impl) {
  g_signal_connect(impl.window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     schedule_window_state_save(*static_cast<Shell::Impl*>(data));
                     return FALSE;
                   }),
                   &impl);
  // Maximising and restoring are reported here, so the saved flag follows them even where no
  // configure-event would tell of it.
  g_signal_connect(impl.window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState*, gpointer data) -> gboolean {
                     schedule_window_state_save(*static_cast<Shell::Impl*>(data));
                     return FALSE;
                   }),
                   &impl);
}

std::int64_t unix_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Prints two wall-clock times to stderr: when the page is committed and when the view is first
// drawn after that. Draws before the commit show no page content and are not counted.
void watch_first_paint(Shell::Impl& impl) {
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto& impl = *static_cast<Shell::Impl*>(data);
                     // Later navigations commit as well; the flag keeps the report to the first
                     // one.
                     if (event == WEBKIT_LOAD_COMMITTED && !impl.paint_armed) {
                       impl.paint_armed = true;
                       std::fprintf(stderr, "[startup] page_committed_unix_ns %" PRId64 "\n", unix_ns());
                     }
                   }),
                   &impl);
  // Connected after the default handler, so the time is taken once the widget has done its own
  // drawing.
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

// Builds the window in a fixed order: sizes and icon, the web view with its settings and signals,
// then loading, placing and showing, and last the watchers. Without a monitor the plan is made
// with no work area, and neither restoring nor docking takes place.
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
  // A starting value only: the plan's size and then a restored size may each replace it below, the
  // last call winning.
  gtk_window_set_default_size(win, kEntryWidth, kEntryHeight);
  if (!impl.options.window_icon_png.empty()) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    const auto* bytes = reinterpret_cast<const guchar*>(impl.options.window_icon_png.data());
    if (loader && gdk_pixbuf_loader_write(loader.get(), bytes, impl.options.window_icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      // The pixbuf belongs to the loader, and the window takes its own reference, so the loader
      // may go at the end of the block. If decoding fails, the window is simply left without this
      // icon.
      gtk_window_set_icon(win, gdk_pixbuf_loader_get_pixbuf(loader.get()));
    }
  }
  for (const std::string& l : plan.lines) line(l);
  if (plan.demo) {
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_resizable(win, TRUE);
  }
  if (plan.sized) {
    // Adding 0.5 rounds to the nearest pixel, as the cast alone cuts off the fraction: 429.6 gives
    // 430, not 429.
    gtk_window_set_default_size(win, static_cast<int>(plan.width + 0.5), static_cast<int>(plan.height + 0.5));
  }
  // On the desktop, the last size and place when they still fit the work area.
  std::optional<WindowState> restored;
  if (!plan.demo && chosen && !impl.options.data_dir.empty()) {
    // Stays empty when nothing could be loaded or the saved place does not fit the work area; the
    // window is then docked like a new one.
    if (auto saved = load_window_state(window_state_file(impl))) restored = fit_window_state(*saved, chosen->area);
  }
  if (restored) {
    gtk_window_set_default_size(win, static_cast<int>(restored->width), static_cast<int>(restored->height));
    line("desktop_window: restored " + std::to_string(restored->width) + "x" + std::to_string(restored->height) +
         " at " + std::to_string(restored->x) + "," + std::to_string(restored->y) +
         (restored->maximized ? " maximized" : ""));
  }

  // Context and content manager can be set only at construction. impl.view has to be filled before
  // the signal setup further down, which reads it.
  impl.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "user-content-manager", impl.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(impl.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  limit_context_menu_to_editing(impl.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (impl.options.test_page_dir) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  connect_view_signals(impl);
  if (impl.options.report_startup_timing) watch_first_paint(impl);
  // The container takes ownership of the view, so impl.view is a borrowed pointer that ends with
  // the window.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl.view));
  impl.window = window;
  // Closing the window ends the application.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& impl = *static_cast<Impl*>(data);
                     // A change not yet written is written now.
                     if (impl.window_state_timer != 0) {
                       g_source_remove(impl.window_state_timer);
                       // Has to come before impl.window is cleared, since the save returns early
                       // without a window.
                       save_window_state_now(impl);
                     }
                     // Cleared so that nothing reaches the destroyed widgets through `impl`; it
                     // also lets create_main_window pass its first check again.
                     impl.window = nullptr;
                     impl.view = nullptr;
                   }),
                   &impl);
  // A GtkApplication keeps running while it has windows, so attaching this one makes its closing
  // end the main loop.
  if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app)) {
    gtk_window_set_application(win, GTK_APPLICATION(app));
  }

  webkit_web_view_load_uri(impl.view, impl.start_uri.c_str());
  // Asked for before the window is shown, so it can open in place instead of jumping there.
  if (restored) gtk_window_move(win, static_cast<int>(restored->x), static_cast<int>(restored->y));
  gtk_widget_show_all(window);
  if (restored) {
    if (restored->maximized) gtk_window_maximize(win);
  } else if (chosen) {
    // Docking waits until after the show, because it needs the realized window and its real frame
    // width.
    dock(win, chosen->area);
  }
  // The demonstration mode never saves, so its size cannot replace the one remembered for the
  // desktop.
  if (!plan.demo) watch_window_state(impl);
  if (!plan.demo) {
    refresh_decoration_interactivity(win);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  }
  gtk_window_present(win);
  return {};
}

}  // namespace orvane::desktop
