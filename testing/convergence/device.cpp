#include "testing/convergence/device.hpp"

#include <cstdio>
#include <thread>

#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/sync/sync_plugin.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "testing/ipc/host/headless_host.hpp"

namespace orvane::testing::convergence {

namespace {

// The UI's events are not looked at here.
class DroppingSink final : public host::EventSink {
 public:
  void emit_json(std::string_view, const json::Tree&) override {}
};

}  // namespace

Timestamp ScaledEnv::now() { return system_env()->now(); }
std::string ScaledEnv::new_uuid() { return system_env()->new_uuid(); }

async::Clock::time_point ScaledEnv::monotonic_now() { return start_ + (async::Clock::now() - start_) * scale_; }

void ScaledEnv::call_at(async::Clock::time_point at, std::move_only_function<void()> fire) {
  const auto real = (at - monotonic_now()) / scale_;
  if (real <= async::Clock::duration::zero()) {
    runtime_.post(std::move(fire));
  } else {
    runtime_.post_after(real, std::move(fire));
  }
}

Device::Device(std::string name, std::filesystem::path dir, async::Runtime& runtime, DeviceOptions options)
    : name_(std::move(name)), dir_(std::move(dir)), runtime_(runtime), options_(std::move(options)) {}

Device::~Device() { stop(); }

Result<void> Device::start() {
  if (state_) return {};
  async::Runtime::Enter entered(runtime_);
  auto paths = std::make_shared<HeadlessRuntimePaths>(dir_);
  desktop::BootstrapOptions options;
  options.env = options_.env;
  options.relay_timings = options_.relay_timings;
  auto state = desktop::build_app_state(paths, std::make_shared<DroppingSink>(),
                                        std::make_shared<host::PathPlatformMedia>(paths), std::move(options));
  if (!state) return fail(state.error().message);
  state_ = *state;
  install_id_ = state_->install_id;
  for (const auto& e : state_->command_engines) {
    if (auto p = std::dynamic_pointer_cast<sync::SyncPlugin>(e)) plugin_ = p;
  }
  if (!plugin_) return fail("the composed state has no sync plug-in");
  return {};
}

void Device::stop() {
  if (!state_) return;
  plugin_->services().engine->shutdown();
  state_->relay_client->disconnect();
  runtime_.block_on(state_->thing_index->shutdown());
  const auto client = plugin_->services().relay_client;
  for (int i = 0; i < 60000 && client && client->tasks_in_flight() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto& tasks = plugin_->services().engine->tasks();
  if (!tasks->wait_ended(std::chrono::seconds(60))) {
    std::fprintf(stderr, "[convergence] %s: %zu replication tasks still running after stop\n", name_.c_str(),
                 static_cast<std::size_t>(tasks->running()));
  }
  plugin_.reset();
  state_.reset();
}

json::Tree Device::command(const json::Tree& record) {
  if (!state_) return json::Tree{{"error", "device stopped"}};
  auto read = read_command(json::from_tree(record));
  if (!read) return json::Tree{{"error", read.error().message}};
  auto answer = runtime_.block_on(commands::handle_command(state_, std::move(*read)));
  if (!answer) return json::Tree{{"error", answer.error().message}};
  return *answer;
}

json::Tree Device::query(const json::Tree& record) {
  if (!state_) return json::Tree{{"error", "device stopped"}};
  auto read = read_query(json::from_tree(record));
  if (!read) return json::Tree{{"error", read.error().message}};
  auto answer = runtime_.block_on(handle_query(*state_->query_context, std::move(*read)));
  if (!answer) return json::Tree{{"error", answer.error().message}};
  return *answer;
}

}  // namespace orvane::testing::convergence
