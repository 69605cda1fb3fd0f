/*
 * Runs child processes and the private display and bus that window tests use. Each ChildProcess
 * has two reader threads that append its pipes to buffers under one mutex, and a condition
 * variable wakes whoever waits for a line or for the pipes to end. DesktopSession builds on this:
 * it starts Xvfb and dbus-daemon, learns their addresses from the first matching output line and
 * hands them on through env(). page_with_driver prepares the page such an application loads, and
 * screenshot opens its own connection to the display.
 */
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "desktop_session.hpp"

namespace orvane::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
  int out[2];
  int err[2];
  // O_CLOEXEC keeps these descriptors out of other programs the test starts; the copies dup2 makes
  // on 1 and 2 do survive execve. On failure no thread is started, so the destructor has nothing
  // to join.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // The pointers refer into argv and env_text, which stay alive past the fork. Building the arrays
  // beforehand leaves the child with nothing but system calls, which matters because the test may
  // have other threads at the fork.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Nothing else of the test is handed down: a listening socket the child
    // kept open (the test relay's, taken down for an outage) would hold its port.
    ::close_range(3, ~0U, 0);
    ::setpgid(0, 0);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now. Were they still open, read would never report the
  // end of the pipe and the joins in the destructor would hang.
  out_reader_ = std::thread([this, fd = out[0]] { read_loop(fd, &out_); });
  err_reader_ = std::thread([this, fd = err[0]] { read_loop(fd, &err_); });
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    // The whole group: the application's own helper processes included.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(10));
  }
  // The readers use mu_, cv_ and the buffers, so they must end before the members go. Destroying a
  // joinable std::thread would also terminate the test.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void ChildProcess::read_loop(int fd, std::string* into) {
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    into->append(buf, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  // Counted after the last append, so a waiter that sees 2 knows both buffers are complete.
  ++readers_done_;
  cv_.notify_all();
}

std::optional<std::string> ChildProcess::wait_for_line(std::string_view needle, std::chrono::milliseconds limit,
                                                       bool err) {
  std::unique_lock lock(mu_);
  std::optional<std::string> found;
  // The search covers everything read so far, so a line printed before the call is found at once,
  // and the same needle finds the same line again. In "a\nfoo bar\n" the needle "bar" is at 6, the
  // newlines around it at 1 and 9, so substr(2, 7) gives "foo bar".
  cv_.wait_for(lock, limit, [&] {
    const std::string& text = err ? err_ : out_;
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return false;
    const std::size_t start = text.rfind('\n', at);
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // the line is not complete yet
    found = text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    return true;
  });
  return found;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so the status is kept for later calls.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // The readers may not have drained the pipes yet. A helper process the
      // child left behind can hold them open, so the wait is bounded.
      std::unique_lock lock(mu_);
      // This wait comes on top of `limit`, so the call can take up to five seconds longer.
      cv_.wait_for(lock, std::chrono::seconds(5), [&] { return readers_done_ == 2; });
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::signal(int sig) {
  // Once reaped, the pid may belong to another process, hence the check of status_. Unlike the
  // destructor, this reaches the child alone and not its group.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::string ChildProcess::out() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string ChildProcess::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

DesktopSession::DesktopSession() {
  char tmpl[] = "/tmp/orvane-session-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  runtime_dir_ = tmpl;
  std::map<std::string, std::string> base = {{"PATH", "/usr/bin:/bin"}, {"HOME", runtime_dir_.string()}};
  // Xvfb writes the display number it chose to standard output. Without
  // auto-repeat (-r): the tests' keys are taps, and a server that stalls
  // 660 ms between a press and its release would repeat the key.
  xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                                                  "1280x1024x24", "-nolisten", "tcp", "-noreset", "-r"},
                                         base);
  // An empty needle matches at position 0, so this takes the first complete line: "99" becomes
  // ":99". On a timeout display_ stays empty and ok() is false.
  if (auto line = xvfb_->wait_for_line("", std::chrono::seconds(30), false)) display_ = ":" + *line;
  bus_daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                               "--address=unix:dir=" + runtime_dir_.string()},
      base);
  if (auto line = bus_daemon_->wait_for_line("unix:", std::chrono::seconds(30), false)) bus_ = *line;
}

DesktopSession::~DesktopSession() {
  // Both servers stop before their folder is removed, since the bus keeps its socket there. The
  // error_code overload reports failure without throwing from the destructor.
  bus_daemon_.reset();
  xvfb_.reset();
  std::error_code ec;
  if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ec);
}

std::map<std::string, std::string> DesktopSession::env() const {
  return {{"PATH", "/usr/bin:/bin"},
          {"HOME", runtime_dir_.string()},
          {"XDG_RUNTIME_DIR", runtime_dir_.string()},
          {"DISPLAY", display_},
          {"DBUS_SESSION_BUS_ADDRESS", bus_},
          {"NO_AT_BRIDGE", "1"},
          {"GTK_A11Y", "none"},
          {"ORVANE_REGISTRY_URL", "http://127.0.0.1:1"},
          {"OCR_MODEL_BASE_URL", "http://127.0.0.1:1"},
          {"ASAN_OPTIONS", "detect_leaks=0"},
          {"LANG", "C.UTF-8"}};
}

namespace {

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

std::filesystem::path page_with_driver(const std::filesystem::path& dir, const DriverPage& page) {
  namespace fs = std::filesystem;
  // Copying throws when a file of the same name is already there, so each page needs a folder of
  // its own.
  fs::copy(ORVANE_UI_DIST, dir, fs::copy_options::recursive);
  const fs::path drivers = fs::path(ORVANE_SOURCE_DIR) / "ui/e2e/desktop";
  fs::copy_file(drivers / page.driver, dir / "driver.js");
  // The drivers' shared modules, imported beside them.
  for (const char* shared : {"pointing.js", "real-input.js", "first-steps.js"}) {
    fs::copy_file(drivers / shared, dir / shared);
  }
  write_text(dir / "deployment.js",
             "window.__ORVANE_DEPLOYMENT__ = " + nlohmann::json{{"defaultRelayUrl", page.relay_url}}.dump() + ";\n");
  std::string scripts;
  // The setup is a classic script and runs as the parser meets it, while the driver is a module
  // and is deferred until the document is parsed.
  if (!page.driver_setup.empty()) {
    write_text(dir / "driver-setup.js", page.driver_setup);
    scripts += "<script src=\"./driver-setup.js\"></script>\n";
  }
  scripts += "<script type=\"module\" src=\"./driver.js\"></script>\n";
  std::string html = read_text(dir / "index.html");
  const auto first_script = html.find("<script");
  const auto body_end = html.rfind("</body>");
  if (first_script == std::string::npos || body_end == std::string::npos) return {};
  // The later position is filled first; inserting at first_script would shift body_end.
  html.insert(body_end, scripts);
  html.insert(first_script, "<script src=\"./deployment.js\"></script>\n");
  write_text(dir / "index.html", html);
  return dir;
}

bool DesktopSession::screenshot(const std::filesystem::path& png) const {
  // Done once per process. The backend has to be chosen before a display is opened, and
  // gtk_parse_args initialises GTK without opening one, so the session's display can be named
  // below.
  static const bool initialised = [] {
    gdk_set_allowed_backends("x11");
    return gtk_parse_args(nullptr, nullptr);
  }();
  GdkDisplay* display = initialised ? gdk_display_open(display_.c_str()) : nullptr;
  if (!display) return false;
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!pixels) return false;
  std::filesystem::create_directories(png.parent_path());
  const bool saved = gdk_pixbuf_save(pixels, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixels);
  gdk_display_close(display);
  return saved;
}

}  // namespace orvane::testing
