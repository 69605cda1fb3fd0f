#include "core/relay_engine/relay_engine.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "core/base/device_log.hpp"
#include "core/dto/command.hpp"
#include "core/host/host.hpp"
#include "core/relay/connect_relay_session.hpp"
#include "core/relay/relay_config.hpp"
#include "core/relay/relay_url.hpp"

namespace orvane::relay {

namespace {

class EnvTimer final : public Timer::Impl {
 public:
  explicit EnvTimer(async::Deadline d) : deadline_(std::move(d)) {}
  std::optional<std::monostate> try_take() override { return deadline_.try_take(); }
  void arm(async::WaitStatePtr w) override { deadline_.arm(std::move(w)); }
  void disarm(const async::WaitState* w) override { deadline_.disarm(w); }

 private:
  async::Deadline deadline_;
};

// The relay clock on the state's Env: its monotonic time and its timers.
class EnvRelayClock final : public RelayClock {
 public:
  explicit EnvRelayClock(std::shared_ptr<Env> env) : env_(std::move(env)) {}
  Clock::time_point now() override { return env_->monotonic_now(); }
  Timer timer_at(Clock::time_point at) override { return Timer(std::make_shared<EnvTimer>(env_->deadline_at(at))); }

 private:
  std::shared_ptr<Env> env_;
};

constexpr std::array<std::string_view, 4> kHandled = {
    cmd::JoinThingsCollection::kind_name, cmd::SubscribeThingsCollection::kind_name,
    cmd::LeaveThingsCollection::kind_name, cmd::UnsubscribeThingsCollection::kind_name};

json::Tree thing_id_answer(const std::string& root_id) {
  json::Tree out = json::Tree::object();
  out["thingId"] = root_id;
  return out;
}

// The collection's root as the command names it: ids are used as given,
// and whether a thing of that id exists is not asked (a collection may be
// joined before any of its events arrived).
const std::string& collection_root(const std::string& things_collection_thing_id) {
  return things_collection_thing_id;
}

// The coordinator's refresh: every collection of the log is asked for.
async::Task<void> refresh_subscriptions(std::shared_ptr<AppState> state) {
  if (!state || !state->things_collection_sync) co_return;
  auto refresh = state->things_collection_sync->refresh_subscriptions();
  (void)co_await std::move(refresh);
}

async::Task<Result<json::Tree>> join(std::shared_ptr<AppState> state, std::shared_ptr<WsClient> client,
                                     cmd::JoinThingsCollection c) {
  // A session to a relay it could never reach, or reach only in the clear
  // over a network, would answer success and retry for ever.
  if (auto refused = check_relay_ws_url(c.relay_url); !refused) co_return fail(std::move(refused.error()));
  const std::string root = collection_root(c.things_collection_thing_id);
  const auto& engine = client->services().sync_engine;
  auto subscribed = engine->set_things_collection_subscribed(root, true);
  co_await std::move(subscribed);
  engine->wake();
  auto connect = connect_relay_session(state, client, std::move(c.relay_url), root);
  co_await std::move(connect);
  auto refresh = refresh_subscriptions(state);
  co_await std::move(refresh);
  auto catch_up = client->request_catch_up(root);
  if (Result<void> asked = co_await std::move(catch_up); !asked) {
    device_log::push("catch-up", fmt::format("join schedule deferred (ws not ready): {}", asked.error().message));
  }
  client->services().photo_blobs->spawn_hydrate_collection_photo_blobs(root);
  co_return thing_id_answer(root);
}

async::Task<Result<json::Tree>> subscribe(std::shared_ptr<AppState> state, std::shared_ptr<WsClient> client,
                                          cmd::SubscribeThingsCollection c) {
  const std::string root = collection_root(c.things_collection_thing_id);
  auto refresh = refresh_subscriptions(state);
  co_await std::move(refresh);
  if (client->is_connected()) {
    auto add = client->subscribe_things_collection(root);
    (void)co_await std::move(add);
    auto catch_up = client->request_catch_up(root);
    if (Result<void> asked = co_await std::move(catch_up); !asked) {
      device_log::push("catch-up", fmt::format("subscribe schedule deferred things_collection={}: {}", root,
                                               asked.error().message));
    }
  }
  co_return thing_id_answer(root);
}

async::Task<Result<json::Tree>> leave(std::shared_ptr<WsClient> client) {
  auto clear = client->services().sync_engine->clear_subscribed_things_collections();
  co_await std::move(clear);
  client->disconnect();
  co_return json::Tree();
}

async::Task<Result<json::Tree>> unsubscribe(std::shared_ptr<WsClient> client, cmd::UnsubscribeThingsCollection c) {
  auto flag = client->services().sync_engine->set_things_collection_subscribed(c.things_collection_thing_id, false);
  co_await std::move(flag);
  if (client->is_connected()) {
    auto drop = client->unsubscribe_things_collection(std::move(c.things_collection_thing_id));
    (void)co_await std::move(drop);
  }
  co_return json::Tree();
}

}  // namespace

bool RelayEngine::handles(std::size_t kind) const {
  const auto names = command_kind_names();
  if (kind >= names.size()) return false;
  for (auto name : kHandled) {
    if (names[kind] == name) return true;
  }
  return false;
}

async::Task<Result<json::Tree>> RelayEngine::handle(std::shared_ptr<AppState> state, Command command) {
  if (auto* c = std::get_if<cmd::JoinThingsCollection>(&command.value))
    return join(std::move(state), client_, std::move(*c));
  if (auto* c = std::get_if<cmd::SubscribeThingsCollection>(&command.value)) {
    return subscribe(std::move(state), client_, std::move(*c));
  }
  if (command.get_if<cmd::LeaveThingsCollection>()) return leave(client_);
  if (auto* c = std::get_if<cmd::UnsubscribeThingsCollection>(&command.value))
    return unsubscribe(client_, std::move(*c));
  return [](std::string name) -> async::Task<Result<json::Tree>> {
    co_return fail(not_available_in_build(name));
  }(std::string(command.name()));
}

bool RelayEngine::answers(std::size_t kind) const { return kind == query_kind_of<qry::GetConnectionStatus>; }

async::Task<Result<json::Tree>> RelayEngine::answer(std::shared_ptr<QueryContext>, Query) {
  json::Tree out = json::Tree::object();
  out["connected"] = client_->is_connected();
  std::optional<std::string> last = relay_config_ ? load_last_relay_url(*relay_config_) : std::nullopt;
  if (last) out["lastRelayUrl"] = std::move(*last);
  else out["lastRelayUrl"] = nullptr;
  co_return out;
}

std::shared_ptr<RelayEngine> install_relay_engine(AppState& state, WsClientOptions options,
                                                  std::shared_ptr<WsRelayTransport> transport) {
  if (!options.clock && state.env) options.clock = std::make_shared<EnvRelayClock>(state.env);
  if (!transport) transport = std::make_shared<WsRelayTransport>();
  auto client = WsClient::create(std::move(transport), std::move(options));
  std::optional<std::filesystem::path> config;
  if (state.runtime_paths) {
    if (auto dir = state.runtime_paths->app_data_dir()) {
      config = relay_config_path(*dir);
      if (auto url = load_last_relay_url(*config)) {
        if (auto base = ws_url_to_http_base(*url)) state.relay_http_base.set(std::move(*base));
      }
    }
  }
  state.relay_client = client;
  auto engine = std::make_shared<RelayEngine>(client, std::move(config));
  state.command_engines.push_back(engine);
  state.query_engines.push_back(engine);
  return engine;
}

}  // namespace orvane::relay
