// People, personas and installs that need no people tree, the collection
// attention of this install, and the welcome-screen preference.
//
// Person, persona and install events concern no thing and never replicate.

#include <fmt/format.h>

#include "core/base/timestamps.hpp"
#include "core/base/uuid.hpp"
#include "core/commands/handlers.hpp"
#include "core/dto/attention_state.hpp"
#include "core/host/host.hpp"
#include "core/host/ui_prefs.hpp"

namespace orvane::commands {

namespace {

// Reserved person id that stands for no named person; the handlers that rename, archive, restore
// or set the avatar of a person refuse it before they append.
constexpr std::string_view kUnknownBucket = "__unknown__";

// Takes the whole-second timestamp, builds the event with it and appends it.
template <class Build>
async::Task<Reply> append_stamped(CommandEnv env, Build build) {
  // `build` runs once, and not before a timestamp is in hand. The lambdas passed here capture the
  // handler's locals by reference and move out of them, which holds because the handler awaits the
  // task while its own frame is still alive. A handler that let the task outlive it, or a second
  // call of `build`, would read dead or emptied values.
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  DomainEvent event = build(std::move(*ts));
  // Success is answered with JSON null, so a handler that has more to tell replaces the reply
  // after awaiting it.
  auto task = reply_null_after(append_event(env, std::move(event)));
  co_return co_await std::move(task);
}

// Absent options stay absent, while options of nothing but blanks become an empty string, so the
// event still tells the two apart.
std::optional<std::string> trimmed_options(const std::optional<std::string>& options) {
  if (!options) return std::nullopt;
  return trimmed(*options);
}

}  // namespace

async::Task<Reply> run(CommandEnv env, cmd::RenamePerson c) {
  if (c.person_id == kUnknownBucket) co_return fail("Cannot rename the provisional unknown bucket");
  // Trimmed before the test, so a name of blanks is refused and the event stores the name without
  // its outer blanks.
  std::string name = trimmed(c.name);
  if (name.empty()) co_return fail("Person name cannot be empty");
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return PersonRenamed{.id = env.new_id(), .person_id = std::move(c.person_id), .name = std::move(name),
                         .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::SetPersonAvatar c) {
  if (c.person_id == kUnknownBucket) co_return fail("Cannot set avatar for the unknown bucket");
  // The seed is required, the options are not: blank options are recorded as an empty string, a
  // blank seed fails the command.
  std::string seed = trimmed(c.avatar_seed);
  if (seed.empty()) co_return fail("Avatar seed cannot be empty");
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return PersonAvatarSet{.id = env.new_id(), .person_id = std::move(c.person_id), .avatar_seed = std::move(seed),
                           .avatar_options_json = trimmed_options(c.avatar_options_json),
                           .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::CreatePersona c) {
  std::string name = trimmed(c.name);
  if (name.empty()) co_return fail("Persona name cannot be empty");
  // Made before the event because the caller gets it back; the lambda copies it instead of moving
  // it, or the reply below would carry an emptied id.
  std::string persona_id = env.new_id();
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return PersonaCreated{.id = env.new_id(), .person_id = std::move(c.person_id), .persona_id = persona_id,
                          .name = std::move(name), .timestamp = std::move(ts)};
  });
  auto appended = co_await std::move(task);
  // A failed append is passed on as it is. On success the null reply gives way to an object with
  // the new id, for use in later rename and remove commands.
  if (!appended) co_return appended;
  json::Tree out = json::Tree::object();
  out["personaId"] = std::move(persona_id);
  co_return out;
}

async::Task<Reply> run(CommandEnv env, cmd::RenamePersona c) {
  std::string name = trimmed(c.name);
  if (name.empty()) co_return fail("Persona name cannot be empty");
  // The event names the persona by its own id alone, without the person it belongs to, and this
  // handler does not look the persona up.
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return PersonaRenamed{.id = env.new_id(), .persona_id = std::move(c.persona_id), .name = std::move(name),
                          .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::RemovePersona c) {
  // There is no name or bucket to check here; the one failure this handler can meet comes from the
  // timestamp or the append.
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return PersonaRemoved{.id = env.new_id(), .persona_id = std::move(c.persona_id), .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::ArchivePerson c) {
  // Archiving and restoring refuse the bucket alike. Neither reads the person's present state, so
  // archiving twice passes this handler twice and appends two events.
  if (c.person_id == kUnknownBucket) co_return fail("Cannot archive the unknown bucket");
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return PersonArchived{.id = env.new_id(), .person_id = std::move(c.person_id), .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::RestorePerson c) {
  if (c.person_id == kUnknownBucket) co_return fail("Cannot restore the unknown bucket");
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return PersonRestored{.id = env.new_id(), .person_id = std::move(c.person_id), .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::SetInstallDeviceLabel c) {
  // Unlike a person's name, the label may be empty: a label of blanks is trimmed and recorded as
  // an empty string.
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return InstallDeviceLabelSet{.id = env.new_id(), .install_id = std::move(c.install_id),
                                 .label = trimmed(c.label), .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::SetInstallAvatar c) {
  // Same seed and options rules as for a person's avatar, but the id is that of an install, so
  // there is no bucket to refuse.
  std::string seed = trimmed(c.avatar_seed);
  if (seed.empty()) co_return fail("Avatar seed cannot be empty");
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return InstallAvatarSet{.id = env.new_id(), .install_id = std::move(c.install_id),
                            .avatar_seed = std::move(seed),
                            .avatar_options_json = trimmed_options(c.avatar_options_json),
                            .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::SetInstallLocale c) {
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    // The install id comes from the env and not from the command, so a caller can set the locale
    // of this install and no other. The locale is normalised before it is stored.
    return InstallLocaleSet{.id = env.new_id(), .install_id = env.install_id(),
                            .locale = normalize_content_locale(c.locale), .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::IgnoreInstall c) {
  // The id comes from the command, so this can concern another install than the one running.
  // RestoreInstall is the counterpart and records InstallUnignored.
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return InstallIgnored{.id = env.new_id(), .install_id = std::move(c.install_id), .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::RestoreInstall c) {
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return InstallUnignored{.id = env.new_id(), .install_id = std::move(c.install_id), .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::MarkWelcomeFirstRunSeen) {
  // Appends no event: the mark goes to the preferences file under the app data directory, so it
  // needs the runtime paths and neither a timestamp nor an event id. Without those paths the kind
  // answers as not available.
  if (!env.state->runtime_paths) co_return fail(not_available_in_build(cmd::MarkWelcomeFirstRunSeen::kind_name));
  auto dir = env.state->runtime_paths->app_data_dir();
  // Prefixed so that a directory that cannot be resolved can be told from a failed write, whose
  // message is passed on unchanged.
  if (!dir) co_return fail(fmt::format("app_data_dir: {}", dir.error().message));
  auto written = mark_welcome_first_run_seen(ui_prefs_path(*dir));
  if (!written) co_return fail(std::move(written.error()));
  co_return json::Tree(nullptr);
}

async::Task<Reply> run(CommandEnv env, cmd::SetThingsCollectionAttention c) {
  // The attention belongs to the pair of collection and install, and the install is this one. The
  // state is stored by its name as text, and the collection is not looked up here.
  auto task = append_stamped(env, [&](std::string ts) -> DomainEvent {
    return ThingsCollectionAttentionSet{.id = env.new_id(),
                                        .things_collection_thing_id = std::move(c.things_collection_thing_id),
                                        .install_id = env.install_id(),
                                        .state = std::string(attention_state_name(c.state)),
                                        .timestamp = std::move(ts)};
  });
  co_return co_await std::move(task);
}

}  // namespace orvane::commands
