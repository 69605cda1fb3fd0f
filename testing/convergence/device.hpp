#pragma once
// One device of the convergence suite: the core composed by build_app_state,
// as the application composes it, on a data directory of its own. It can be
// stopped (the process ends: engines shut down, the session ends, every
// task waited for) and started again on the same directory.
//
// ScaledEnv runs the replication clock faster than real time, so that the
// pace windows, acknowledgement waits and backoffs of a run take seconds
// rather than minutes; the wall clock (event timestamps) stays real.
//
// Not thread-safe: one driver thread calls a device; the core's own tasks
// run on the shared runtime.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async/env.hpp"
#include "core/async/runtime.hpp"
#include "core/base/error.hpp"
#include "core/json/tree.hpp"
#include "core/relay/relay_clock.hpp"
#include "core/state/app_state.hpp"

namespace orvane::sync {
class SyncPlugin;
}

namespace orvane::testing::convergence {

class ScaledEnv final : public Env, public async::TimerClock, public std::enable_shared_from_this<ScaledEnv> {
 public:
  ScaledEnv(async::Runtime& runtime, int scale) : runtime_(runtime), scale_(scale) {}
  Timestamp now() override;
  std::string new_uuid() override;
  async::Clock::time_point monotonic_now() override;
  std::shared_ptr<async::TimerClock> timer_clock() override { return shared_from_this(); }
  void call_at(async::Clock::time_point at, std::move_only_function<void()> fire) override;

 private:
  async::Runtime& runtime_;
  const int scale_;
  const async::Clock::time_point start_ = async::Clock::now();
};

struct DeviceOptions {
  std::shared_ptr<Env> env;  // the system's when null
  std::optional<relay::RelayTimings> relay_timings;
};

class Device {
 public:
  Device(std::string name, std::filesystem::path dir, async::Runtime& runtime, DeviceOptions options);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Composes the core; the error of build_app_state.
  Result<void> start();
  // Ends it as the process would: nothing of it runs afterwards.
  void stop();
  bool running() const { return state_ != nullptr; }

  // handle_command's or handle_query's answer; {"error": message} on failure.
  json::Tree command(const json::Tree& record);
  json::Tree query(const json::Tree& record);

  const std::string& name() const { return name_; }
  const std::string& install_id() const { return install_id_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::shared_ptr<AppState>& state() const { return state_; }
  const std::shared_ptr<sync::SyncPlugin>& plugin() const { return plugin_; }
  async::Runtime& runtime() { return runtime_; }

 private:
  std::string name_;
  std::filesystem::path dir_;
  async::Runtime& runtime_;
  DeviceOptions options_;
  std::string install_id_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<sync::SyncPlugin> plugin_;
};

}  // namespace orvane::testing::convergence
