#pragma once
// What the command handlers share: the environment a handler runs in, the
// two append operations with the sync engine's wake, the direct append that
// does not wake it, and the helpers that read a thing's events, pick the
// content locale and append colour events.
//
// Every operation runs on the calling task; errors are display texts that the
// calling command returns as its own.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/json/tree.hpp"
#include "core/state/app_state.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::commands {

// A command's answer: a JSON value whose objects are maps ordered by key, so
// every object is written with its keys in ascending byte order.
using Reply = Result<json::Tree>;

// Where handlers take thing index snapshots from.
class SnapshotSource {
 public:
  virtual ~SnapshotSource() = default;
  // The current index, reflecting at least every event that commands of this
  // process appended. With `catch_up`, first waits (at most kCatchUpLimit)
  // for the index to reflect every event stored so far; a handler asks for
  // that after waiting on another holder of its lock.
  virtual async::Task<std::shared_ptr<const ThingIndex>> snapshot(bool catch_up) = 0;
};

inline constexpr std::chrono::milliseconds kCatchUpLimit{5000};

// Snapshots of the state's thing index projection.
std::shared_ptr<SnapshotSource> projection_snapshots(std::shared_ptr<AppState> state);

// What one handler call works with; copied into each handler's frame.
struct CommandEnv {
  std::shared_ptr<AppState> state;
  std::shared_ptr<SnapshotSource> snapshots;

  const std::string& install_id() const { return state->install_id; }
  // Time and ids come from the state's Env, so tests can fix both.
  std::string new_id() const { return state->env->new_uuid(); }
  Timestamp now() const { return state->env->now(); }
  Result<std::string> now_rfc3339() const { return state->env->now_rfc3339(); }
  Result<std::string> now_rfc3339_precise() const { return state->env->now_rfc3339_precise(); }
};

// Appends one event and, once it is stored (a duplicate id counts as
// stored), wakes the sync engine. The store's display text on failure, with
// no wake.
async::Task<Result<void>> append_event(CommandEnv env, DomainEvent event);
// Appends the events in one transaction and wakes the sync engine; an empty
// list succeeds without calling the store or waking.
async::Task<Result<void>> append_events(CommandEnv env, std::vector<DomainEvent> events);
// Appends one event without waking the sync engine (the export engine still
// sees it on the local-appends broadcast).
async::Task<Result<void>> append_direct(CommandEnv env, DomainEvent event);
// Deletes every stored event (the event store's wipe_all, which announces
// the wipe to the projection) and forgets the seqs commands appended before:
// numbering starts again at 1, and no snapshot may wait for a seq that no
// longer exists. The store's display text on failure.
async::Task<Result<void>> wipe_event_store(CommandEnv env);
// Awaits an append and answers null, or the append's error.
async::Task<Reply> reply_null_after(async::Task<Result<void>> append);

// Every stored event of one thing, in sequence order; what a handler reads
// instead of the whole log when only that thing's events matter.
async::Task<Result<std::vector<StoredDomainEvent>>> load_thing_events(CommandEnv env, std::string thing_id);

// The normalised locale of this installation's last InstallLocaleSet, or
// "en" (also when the log cannot be read). Never fails.
async::Task<std::string> local_content_locale(CommandEnv env);

// One of the supported content locales for a locale text: trimmed and lower
// cased, its first two bytes matched against "nl", "fr", "de", "es", "uk",
// "it", "pt", "ru", "zh" in that order; "en" otherwise.
std::string normalize_content_locale(std::string_view locale);

// ThingColorSet / ThingColorCleared with a whole-second timestamp, appended
// with append_event. The colour is stored as given.
async::Task<Result<void>> append_thing_color_set(CommandEnv env, std::string thing_id, std::string color);
async::Task<Result<void>> append_thing_color_cleared(CommandEnv env, std::string thing_id);
// Gives a new child the effective colour of `parent_id` in `index` (the
// index read before the child was appended); nothing for an empty parent id
// or a colourless ancestry.
async::Task<Result<void>> inherit_parent_thing_color(CommandEnv env, std::shared_ptr<const ThingIndex> index,
                                                     std::string parent_id, std::string thing_id);

// Tells the UI ("sync:domain-imported") that a change of `thing_id` made
// here is in the thing index, with the PascalCase `event_type` of the change.
// Nothing when the thing's Things collection cannot be resolved in the
// current index (not applied yet). Never fails.
void notify_ui_after_local_projection(const CommandEnv& env, std::string_view thing_id, std::string_view event_type);

// The text with Unicode white space removed at both ends.
std::string trimmed(std::string_view text);

}  // namespace orvane::commands
