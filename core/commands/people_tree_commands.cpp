// The person and install commands that check the people tree first. They
// serialise on one lock: each checks the tree and then appends what it
// built as one batch, so a failure leaves none of its events behind.

#include "core/async/keyed_lock.hpp"
#include "core/base/timestamps.hpp"
#include "core/base/uuid.hpp"
#include "core/commands/handlers.hpp"

namespace orvane::commands {

namespace {

// Besides being refused as a person in commands, this id is passed to find_install_assignment, so
// that an install sitting in the bucket does not count as held by a named person.
constexpr std::string_view kUnknownBucket = "__unknown__";
// One key for all commands of this file, whichever person or install they concern, because a
// change to one person can decide whether a change to another is allowed.
constexpr std::string_view kPeopleLock = "people";


// The people tree, read under the people lock; the caller keeps the guard
// until it has appended.
struct LockedPeopleTree {
  // Holds the people lock for as long as this object lives. Handlers keep it in a local until they
  // return, which is after the append; dropping it sooner would let another command append between
  // the check and the write.
  async::KeyedLock::Guard guard;
  std::shared_ptr<const PeopleTreeView> tree;
};

async::Task<Result<LockedPeopleTree>> locked_people_tree(CommandEnv env) {
  // The lock comes before the read. The other way round, a command could wait for the lock with a
  // tree that the holder is about to make stale. When the read fails the guard is released on
  // return.
  auto lock_task = env.state->command_locks.acquire(std::string(kPeopleLock));
  auto guard = co_await std::move(lock_task);
  auto tree_task = env.state->people_tree->current();
  auto tree = co_await std::move(tree_task);
  if (!tree) co_return fail(std::move(tree.error()));
  co_return LockedPeopleTree{std::move(guard), std::move(*tree)};
}

// This device's install must stay under the Me person.
bool moves_local_install_off_me(const CommandEnv& env, const PeopleTreeView& tree, std::string_view install_id) {
  // Tells whether the install is this device's own and sits under the Me person now; where it
  // would go is left to the caller to compare. Before a Me person exists the answer is false, so
  // nothing is held back.
  if (install_id != env.install_id()) return false;
  const auto me = tree.me_person_id();
  const auto current = tree.find_install_assignment(install_id, kUnknownBucket);
  return me && current && current->person_id == *me;
}

}  // namespace

async::Task<Result<void>> promote_install_to_named_person(CommandEnv env, std::string install_id, std::string name) {
  std::string person_id = env.new_id();
  // Taken before the lock, so a failing clock ends the command without making others wait. All
  // events of the batch share this timestamp.
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  auto tree_task = locked_people_tree(env);
  auto locked = co_await std::move(tree_task);
  if (!locked) co_return fail(std::move(locked.error()));
  // Refers into `locked`, which has to stay in scope while the tree is used and until the append
  // is done.
  const PeopleTreeView& tree = *locked->tree;
  auto current = tree.find_install_assignment(install_id, kUnknownBucket);
  // The target is a person created just below, so it cannot be the Me person and no comparison
  // with a target is needed.
  if (current && moves_local_install_off_me(env, tree, install_id)) {
    co_return fail("This device must stay under your Me identity");
  }

  std::vector<DomainEvent> events;
  std::string event_id = env.new_id();
  // The person comes first because the assignment at the end refers to it. `install_id` and
  // `person_id` are copied here since later events still need them.
  events.emplace_back(PersonCreated{.id = std::move(event_id),
                                    .person_id = person_id,
                                    .name = std::move(name),
                                    .avatar_seed = env.new_id(),
                                    .avatar_options_json = std::nullopt,
                                    .is_me = false,
                                    .is_provisional = false,
                                    .source_install_id = install_id,
                                    .timestamp = *ts});
  // An install held by p1 gives three events: the new person, its removal from p1, its assignment
  // to the new person. An install that no named person holds gives two.
  if (current) {
    events.emplace_back(InstallUnassigned{.id = env.new_id(),
                                          .install_id = install_id,
                                          .person_id = std::move(current->person_id),
                                          .persona_id = std::move(current->persona_id),
                                          .timestamp = *ts});
  }
  events.emplace_back(InstallIdAssigned{.id = env.new_id(),
                                        .install_id = std::move(install_id),
                                        .person_id = std::move(person_id),
                                        .persona_id = std::nullopt,
                                        .timestamp = std::move(*ts)});
  // One batch, so a failure cannot leave the install taken from its old person without a new one.
  auto task = append_events(env, std::move(events));
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::SplitInstallToNewPerson c) {
  // promote_install_to_named_person uses the people tree without testing it, so the test has to
  // come first. The name is checked here too, before the lock is taken.
  if (!env.state->people_tree) co_return fail(not_available_in_build(cmd::SplitInstallToNewPerson::kind_name));
  std::string name = trimmed(c.name);
  if (name.empty()) co_return fail("Person name cannot be empty");
  auto task = reply_null_after(promote_install_to_named_person(env, std::move(c.install_id), std::move(name)));
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::BootstrapMeIdentity) {
  if (!env.state->people_tree) co_return fail(not_available_in_build(cmd::BootstrapMeIdentity::kind_name));
  auto tree_task = locked_people_tree(env);
  auto locked = co_await std::move(tree_task);
  if (!locked) co_return fail(std::move(locked.error()));
  const PeopleTreeView& tree = *locked->tree;
  // Tested under the lock, so that of two bootstraps started together the second reads the tree
  // after the first has finished.
  if (tree.me_person_id()) co_return fail("Me identity already bootstrapped");

  std::string person_id = env.new_id();
  std::string persona_id = env.new_id();
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  std::vector<DomainEvent> events;
  // Person, persona and assignment are appended in the order in which they refer to each other:
  // the persona names the person, and the assignment names both. Both ids are made up front and
  // copied into each event.
  events.emplace_back(PersonCreated{.id = env.new_id(),
                                    .person_id = person_id,
                                    .name = "Me",
                                    .avatar_seed = env.new_id(),
                                    .avatar_options_json = std::nullopt,
                                    .is_me = true,
                                    .is_provisional = false,
                                    .source_install_id = env.install_id(),
                                    .timestamp = *ts});
  events.emplace_back(PersonaCreated{
      .id = env.new_id(), .person_id = person_id, .persona_id = persona_id, .name = "Private", .timestamp = *ts});
  events.emplace_back(InstallIdAssigned{.id = env.new_id(),
                                        .install_id = env.install_id(),
                                        .person_id = person_id,
                                        .persona_id = persona_id,
                                        .timestamp = *ts});
  auto task = reply_null_after(append_events(env, std::move(events)));
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::MergePersons c) {
  if (!env.state->people_tree) co_return fail(not_available_in_build(cmd::MergePersons::kind_name));
  // Needs no tree, so it is answered before the lock is taken.
  if (c.source_person_id == kUnknownBucket || c.target_person_id == kUnknownBucket) {
    co_return fail("Cannot merge the unknown bucket");
  }
  auto tree_task = locked_people_tree(env);
  auto locked = co_await std::move(tree_task);
  if (!locked) co_return fail(std::move(locked.error()));
  const PeopleTreeView& tree = *locked->tree;
  // Just the source is compared, so another person can be merged into Me. Without a Me person the
  // optional is empty and equals no id, and the merge goes on.
  if (tree.me_person_id() == c.source_person_id) {
    co_return fail("Cannot merge your Me identity into another person");
  }
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  std::vector<DomainEvent> events;
  events.emplace_back(PersonsMerged{.id = env.new_id(),
                                    .source_person_id = std::move(c.source_person_id),
                                    .target_person_id = std::move(c.target_person_id),
                                    .timestamp = std::move(*ts)});
  auto task = reply_null_after(append_events(env, std::move(events)));
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::AssignInstallId c) {
  if (!env.state->people_tree) co_return fail(not_available_in_build(cmd::AssignInstallId::kind_name));
  if (c.person_id == kUnknownBucket) co_return fail("Assign to a named person, not the unknown bucket");
  auto tree_task = locked_people_tree(env);
  auto locked = co_await std::move(tree_task);
  if (!locked) co_return fail(std::move(locked.error()));
  const PeopleTreeView& tree = *locked->tree;
  // This device's install may be assigned again within the Me person, for example to another
  // persona; the command fails when the target is someone else.
  if (moves_local_install_off_me(env, tree, c.install_id) && tree.me_person_id() != c.person_id) {
    co_return fail("This device must stay under your Me identity");
  }
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));

  // Moved, not copied: the install leaves the person that holds it now, even
  // when that is the same person and persona.
  std::vector<DomainEvent> events;
  // Copies the install id, because the assignment below still needs it; person and persona are
  // those the tree shows, not those of the command.
  if (auto current = tree.find_install_assignment(c.install_id, kUnknownBucket)) {
    events.emplace_back(InstallUnassigned{.id = env.new_id(),
                                          .install_id = c.install_id,
                                          .person_id = std::move(current->person_id),
                                          .persona_id = std::move(current->persona_id),
                                          .timestamp = *ts});
  }
  events.emplace_back(InstallIdAssigned{.id = env.new_id(),
                                        .install_id = std::move(c.install_id),
                                        .person_id = std::move(c.person_id),
                                        .persona_id = std::move(c.persona_id),
                                        .timestamp = *ts});
  auto task = reply_null_after(append_events(env, std::move(events)));
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::UnassignInstall c) {
  if (!env.state->people_tree) co_return fail(not_available_in_build(cmd::UnassignInstall::kind_name));
  if (c.person_id == kUnknownBucket) co_return fail("Cannot unassign from the unknown bucket");
  auto tree_task = locked_people_tree(env);
  auto locked = co_await std::move(tree_task);
  if (!locked) co_return fail(std::move(locked.error()));
  const PeopleTreeView& tree = *locked->tree;
  // The opposite comparison to AssignInstallId: there the command names the person to go to, here
  // the person to leave, so naming Me is what is refused.
  if (moves_local_install_off_me(env, tree, c.install_id) && tree.me_person_id() == c.person_id) {
    co_return fail("This device must stay under your Me identity");
  }
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  std::vector<DomainEvent> events;
  // Records the person and persona given in the command; the tree serves just the check above.
  events.emplace_back(InstallUnassigned{.id = env.new_id(),
                                        .install_id = std::move(c.install_id),
                                        .person_id = std::move(c.person_id),
                                        .persona_id = std::move(c.persona_id),
                                        .timestamp = std::move(*ts)});
  auto task = reply_null_after(append_events(env, std::move(events)));
  co_return co_await std::move(task);
}

}  // namespace orvane::commands
