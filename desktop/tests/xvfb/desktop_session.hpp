#pragma once
// What the window tests start and stop themselves: an Xvfb display with a
// D-Bus session bus of its own, and the real application as a child process
// whose output lines can be awaited.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::testing {

// A child process with its standard output and error read into buffers.
class ChildProcess {
 public:
  // `env` replaces the environment entirely.
  ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& env);
  ~ChildProcess();  // SIGKILL when still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The first line of stdout (err = false) or stderr holding `needle`,
  // waiting at most `limit`.
  std::optional<std::string> wait_for_line(std::string_view needle, std::chrono::milliseconds limit, bool err);
  // The exit status (or 128 + signal), waiting at most `limit`. Once the
  // child is reaped, what it wrote before exiting is in out() and err().
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  void signal(int sig);
  std::string out() const;
  std::string err() const;

 private:
  void read_loop(int fd, std::string* into);
  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::string err_;
  int readers_done_ = 0;  // pipes read to their end
  std::thread out_reader_;
  std::thread err_reader_;
};

// A relay address on loopback that refuses at once: the UI's page connects to
// its deployment's relay at start, and a test's page reaches nothing outside.
inline constexpr std::string_view kRefusingRelayUrl = "ws://127.0.0.1:1/ws";

// What a window test adds to a copy of the UI's page.
struct DriverPage {
  std::string driver;                                   // a module in ui/e2e/desktop
  std::string relay_url = std::string(kRefusingRelayUrl);  // the deployment's default relay
  std::string driver_setup;                             // a script run just before the driver; none when empty
};

// The UI's build output copied to `dir`, with the deployment's relay set
// before the page's own scripts and the driver after them. An empty path when
// the page has no script or no </body> to place them at.
std::filesystem::path page_with_driver(const std::filesystem::path& dir, const DriverPage& page);

// Xvfb on a free display number (local connections only) and a session bus.
class DesktopSession {
 public:
  DesktopSession();
  ~DesktopSession();
  bool ok() const { return !display_.empty() && !bus_.empty(); }
  const std::string& display() const { return display_; }
  // The environment for the application: the display, the bus, a runtime
  // folder, and the definition registry and the text recognition models at
  // an address on loopback that refuses at once.
  std::map<std::string, std::string> env() const;
  // Saves the whole screen as PNG.
  bool screenshot(const std::filesystem::path& png) const;

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> bus_daemon_;
  std::string display_;
  std::string bus_;
  std::filesystem::path runtime_dir_;
};

}  // namespace orvane::testing
