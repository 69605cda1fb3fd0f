/*
 * Takes a command to the code that carries it out and turns the outcome, a thrown std::exception
 * included, into one reply. handle_command traces the command and awaits dispatch, which offers
 * kinds without a `run` overload to the state's engines and runs the others with a CommandEnv.
 * That env carries a snapshot source over the live thing index, which handlers validate against.
 * The handler that rebuilds this index is here too.
 */
#include "core/commands/handle_command.hpp"

#include <exception>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "core/commands/handlers.hpp"
#include "core/projection/thing_index_projection.hpp"

namespace orvane::commands {

namespace {

class ProjectionSnapshots final : public SnapshotSource {
 public:
  explicit ProjectionSnapshots(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  async::Task<std::shared_ptr<const ThingIndex>> snapshot(bool catch_up) override {
    // The index can trail the store: with 42 appended locally and 40 applied the call waits, with
    // 42 applied it answers at once unless `catch_up` is set. The wait's result is dropped, so the
    // caller gets the index as it then stands, caught up or not.
    if (catch_up || state_->thing_index->last_applied_seq() < state_->last_local_append_seq.load()) {
      auto wait = state_->thing_index->wait_until_caught_up(state_->event_store, kCatchUpLimit);
      (void)co_await std::move(wait);
    }
    co_return state_->thing_index->get();
  }

 private:
  std::shared_ptr<AppState> state_;
};

// A kind is built in when `run` has an overload for it.
template <class T>
concept BuiltIn = requires(CommandEnv env, T c) { run(std::move(env), std::move(c)); };

bool is_built_in(const Command& command) {
  return std::visit([](const auto& c) { return BuiltIn<std::remove_cvref_t<decltype(c)>>; }, command.value);
}

// Lets the visitor in dispatch return one type for every alternative; dispatch has already
// answered for the kinds that would get here.
async::Task<Reply> unreachable_kind(std::string_view name) { co_return fail(not_available_in_build(name)); }

async::Task<Reply> dispatch(std::shared_ptr<AppState> state, Command command) {
  // Built-in kinds never reach the engines, so an engine cannot replace one. Otherwise the first
  // non-null engine that handles the kind gets the command.
  if (!is_built_in(command)) {
    for (const auto& engine : state->command_engines) {
      if (engine && engine->handles(command.kind())) {
        auto task = engine->handle(state, std::move(command));
        co_return co_await std::move(task);
      }
    }
    co_return fail(not_available_in_build(command.name()));
  }
  if (!state->thing_index || !state->event_store) co_return fail(not_available_in_build(command.name()));
  CommandEnv env{state, projection_snapshots(state)};
  auto task = std::visit(
      [&](auto& c) -> async::Task<Reply> {
        using T = std::remove_cvref_t<decltype(c)>;
        if constexpr (BuiltIn<T>) {
          return run(env, std::move(c));
        } else {
          return unreachable_kind(T::kind_name);
        }
      },
      command.value);
  co_return co_await std::move(task);
}

}  // namespace

std::shared_ptr<SnapshotSource> projection_snapshots(std::shared_ptr<AppState> state) {
  return std::make_shared<ProjectionSnapshots>(std::move(state));
}

async::Task<Result<json::Tree>> handle_command(std::shared_ptr<AppState> state, Command command) {
  trace_command(command);
  // Copied before the command is moved away, because the catch block still needs the name.
  const std::string kind(command.name());
  try {
    auto task = dispatch(std::move(state), std::move(command));
    co_return co_await std::move(task);
  } catch (const std::exception& e) {
    // A bug in a handler must not take the process down with it.
    co_return fail(fmt::format("{} failed: {}", kind, e.what()));
  }
}

async::Task<Reply> run(CommandEnv env, cmd::RebuildProjection c) {
  std::string name = c.name ? trimmed(*c.name) : std::string();
  // A missing or blank name means the thing index, the one projection accepted here.
  if (name.empty()) name = projection::kThingIndexCheckpoint;
  if (name != projection::kThingIndexCheckpoint) co_return fail(fmt::format("Unknown projection: {}", name));

  const auto& projection = env.state->thing_index;
  auto invalidate_task = projection->invalidate();
  auto invalidated = co_await std::move(invalidate_task);
  if (!invalidated) co_return fail(std::move(invalidated.error()));
  auto rebuild_task = projection->rebuild_from_event_store(env.state->event_store);
  auto rebuilt = co_await std::move(rebuild_task);
  if (!rebuilt) co_return fail(std::move(rebuilt.error()));

  json::Tree out = json::Tree::object();
  out["lastAppliedSeq"] = projection->last_applied_seq();
  out["name"] = std::move(name);
  co_return out;
}

}  // namespace orvane::commands
