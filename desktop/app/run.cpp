#include "desktop/app/run.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/base/process_memory.hpp"
#include "core/base/trace.hpp"
#include "core/json/tree.hpp"
#include "desktop/app/app_calls.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/app/host_adapters.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/config/launch_args.hpp"
#include "desktop/config/process_env.hpp"
#include "desktop/runtime/instance_lock.hpp"
#include "desktop/shell/shell.hpp"

namespace orvane_app_lib {
namespace {

using namespace orvane;
using namespace orvane::desktop;

// What the primary instance holds for the life of the process.
struct Running {
  ApplicationContext context;
  LaunchArgs args;
  std::optional<std::filesystem::path> data_dir;  // --data-dir, made absolute
  bool started = false;
  std::unique_ptr<InstanceLock> lock;
  std::unique_ptr<async::Runtime> runtime;
  std::unique_ptr<Shell> shell;
  std::shared_ptr<host::EventSink> sink;
  std::shared_ptr<AppState> state;
};

Running* g_running = nullptr;

std::vector<std::string> arguments_of(GApplicationCommandLine* cl) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cl, &argc);
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  g_strfreev(argv);
  return out;
}

// With ORVANE_STARTUP_TIMING, the moments the start-up benchmark splits the
// start by.
void startup_mark(const char* what) {
  static const bool on = std::getenv("ORVANE_STARTUP_TIMING") != nullptr;
  if (!on) return;
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::fprintf(stderr, "[startup] %s_unix_ns %lld\n", what, static_cast<long long>(ns));
}

// The setup hook: host adapters, the composition root, the window. Returns
// the failure's message.
Result<void> set_up(Running& r, std::optional<std::string> deep_link) {
  auto paths = std::make_shared<DesktopRuntimePaths>(r.data_dir);
  auto dir = paths->app_data_dir();
  if (dir) {
    // A folder that cannot be made is the composition root's to report.
    if (auto lock = InstanceLock::acquire(*dir); lock) {
      r.lock = std::move(*lock);
    } else if (lock.error().message.starts_with("Orvane is already running")) {
      return fail(lock.error().message);
    }
  }
  ShellOptions options;
  options.data_dir = dir ? *dir : std::filesystem::path();
  options.assets = r.context.assets;
  if (r.args.test_page_dir) options.test_page_dir = std::filesystem::absolute(*r.args.test_page_dir);
  options.current_deep_link = std::move(deep_link);
  options.window_icon_png = r.context.window_icon_png;
  options.report_startup_timing = std::getenv("ORVANE_STARTUP_TIMING") != nullptr;
  r.shell = std::make_unique<Shell>(std::move(options));

  r.sink = std::make_shared<DesktopEventSink>(r.shell->events());
  auto media = std::make_shared<DesktopPlatformMedia>(paths);
  r.runtime = std::make_unique<async::Runtime>(4, 4);
  Result<std::shared_ptr<AppState>> state = [&]() -> Result<std::shared_ptr<AppState>> {
    // Tasks the composition root starts land on the runtime.
    async::Runtime::Enter entered(*r.runtime);
    auto built = build_app_state(paths, r.sink, media);
    if (!built) return fail(built.error().message);
    return std::move(*built);
  }();
  if (!state) return fail(std::move(state.error()));
  startup_mark("composed");
  r.state = std::move(*state);
  r.shell->set_app_call_handler(make_app_call_handler(*r.runtime, r.state));
  auto window = r.shell->create_main_window();
  startup_mark("window");
  return window;
}

int on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer) {
  Running& r = *g_running;
  auto parsed = parse_launch_args(arguments_of(cl));
  std::optional<std::string> link = parsed ? current_deep_link(parsed->rest) : std::nullopt;
  if (r.started) {
    // A later launch for this data directory: its link goes to the page, by
    // the road every back-end event takes.
    if (link) r.sink->emit_json(kDeepLinkEvent, json::Tree::array({*link}));
    r.shell->present();
    return 0;
  }
  r.started = true;
  startup_mark("setup");
  if (auto ok = set_up(r, std::move(link)); !ok) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", ok.error().message.c_str());
    std::fflush(stderr);
    // The stores and tasks already started are not wound down.
    _exit(1);
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  tune_process_allocator();
  // OpenSSL's default provider and configuration for every TLS client of
  // the process; a second initialisation is a no-op.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  trace::trace_init();
  prepare_process_environment();

  static Running running;
  g_running = &running;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_launch_args(args);
  if (!parsed) {
    std::fprintf(stderr, "orvane_app: %s\n", parsed.error().message.c_str());
    return 2;
  }
  running.args = std::move(*parsed);
  if (running.args.help) {
    // Before the display check: the options are readable anywhere.
    const std::string_view usage = launch_usage();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }
  if (running.args.data_dir) {
    std::error_code ec;
    running.data_dir = std::filesystem::weakly_canonical(std::filesystem::absolute(*running.args.data_dir), ec);
    if (ec) running.data_dir = std::filesystem::absolute(*running.args.data_dir);
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    std::fprintf(stderr,
                 "orvane_app needs a graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set); to run it "
                 "without one, start it under xvfb-run: xvfb-run -a orvane_app --data-dir DIR\n");
    return 1;
  }

  running.context = build_application_context();

  const std::string id =
      application_id(running.data_dir ? std::optional<std::string>(running.data_dir->string()) : std::nullopt);
  GtkApplication* app = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  // The window closed: the process ends without winding down the back end's
  // threads and stores (every write is already committed).
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace orvane_app_lib
