#include "core/people/grouping_claim_commands.hpp"

#include "core/commands/command_support.hpp"
#include "core/dto/command.hpp"
#include "core/dto/kind_index.hpp"
#include "core/people/collection_views.hpp"
#include "core/people/grouping_claim_planners.hpp"
#include "core/store/event_store.hpp"
#include "core/people/people_engine.hpp"

namespace orvane::people {

namespace {

using Reply = Result<json::Tree>;

constexpr std::string_view kPeopleLock = "people";

// Appends a grouping claim with the people updates it implies, in one batch.
async::Task<Result<void>> append_claim_with_people_updates(commands::CommandEnv env, DomainEvent claim,
                                                           const PeopleTreeDto& tree) {
  auto planned = plan_people_updates_for_grouping_claim(claim, env.state->install_id, tree,
                                                        [&env] { return env.new_id(); });
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  std::vector<DomainEvent> events;
  events.reserve(planned->size() + 1);
  events.push_back(std::move(claim));
  for (auto& e : *planned) events.push_back(std::move(e));
  auto append = commands::append_events(env, std::move(events));
  co_return co_await std::move(append);
}

async::Task<Reply> submit(std::shared_ptr<AppState> state, std::shared_ptr<const PeopleEngine> people,
                          cmd::SubmitInstallGroupingClaim c) {
  if (commands::trimmed(c.things_collection_id).empty()) co_return fail("things_collection_id is required");
  if (commands::trimmed(c.subject_install_id).empty()) co_return fail("subject_install_id is required");
  if (c.subject_install_id == state->install_id) {
    co_return fail("Cannot classify your own install as the pair-join subject");
  }
  if (const auto* distinct = std::get_if<DistinctPerson>(&c.claim);
      distinct && commands::trimmed(distinct->device_label).empty()) {
    co_return fail("Device label is required when the sharing device belongs to someone else");
  }
  commands::CommandEnv env{state, commands::projection_snapshots(state)};
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  // The people commands serialise here: the plan is made against the tree
  // the batch is appended on.
  auto lock_task = state->command_locks.acquire(std::string(kPeopleLock));
  auto guard = co_await std::move(lock_task);
  auto snapshot_task = people->snapshot();
  auto snapshot = co_await std::move(snapshot_task);
  if (!snapshot) co_return fail(std::move(snapshot.error()));
  DomainEvent claim = InstallGroupingClaimed{.id = env.new_id(),
                                             .things_collection_id = std::move(c.things_collection_id),
                                             .subject_install_id = std::move(c.subject_install_id),
                                             .claimed_by_install_id = state->install_id,
                                             .claim = std::move(c.claim),
                                             .context = std::move(c.context),
                                             .timestamp = std::move(*ts)};
  auto append = append_claim_with_people_updates(env, std::move(claim), (*snapshot)->tree);
  if (Result<void> r = co_await std::move(append); !r) co_return fail(std::move(r.error()));
  co_return json::Tree();
}

async::Task<Reply> correct(std::shared_ptr<AppState> state, std::shared_ptr<const PeopleEngine> people,
                           cmd::SubmitInstallGroupingClaimCorrected c) {
  if (commands::trimmed(c.supersedes_event_id).empty()) co_return fail("supersedes_event_id is required");
  if (commands::trimmed(c.things_collection_id).empty()) co_return fail("things_collection_id is required");
  if (commands::trimmed(c.subject_install_id).empty()) co_return fail("subject_install_id is required");
  if (c.subject_install_id == state->install_id) co_return fail("Cannot classify your own install as the subject");
  if (const auto* distinct = std::get_if<DistinctPerson>(&c.claim);
      distinct && commands::trimmed(distinct->device_label).empty()) {
    co_return fail("Device label is required when the device belongs to someone else");
  }
  commands::CommandEnv env{state, commands::projection_snapshots(state)};
  auto lock_task = state->command_locks.acquire(std::string(kPeopleLock));
  auto guard = co_await std::move(lock_task);
  // The claim corrected: the stored event of that id.
  auto seq_task = state->event_store->local_seq_for_event_id(c.supersedes_event_id);
  auto seq = co_await std::move(seq_task);
  if (!seq) co_return fail(seq.error().message());
  std::optional<StoredDomainEvent> prior;
  if (*seq) {
    auto read = state->event_store->read_after_sequence(**seq - 1, 1);
    auto events = co_await std::move(read);
    if (!events) co_return fail(events.error().message());
    if (!events->empty()) prior = std::move(events->front());
  }
  if (!prior) co_return fail("Prior grouping claim not found");
  const auto fact = parse_grouping_claim_fact(prior->event);
  if (!fact) co_return fail("supersedes_event_id is not a grouping claim");
  if (fact->claimed_by_install_id != state->install_id) co_return fail("You can only correct your own grouping claims");
  if (fact->subject_install_id != c.subject_install_id) {
    co_return fail("subject_install_id does not match the claim being corrected");
  }
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  auto snapshot_task = people->snapshot();
  auto snapshot = co_await std::move(snapshot_task);
  if (!snapshot) co_return fail(std::move(snapshot.error()));
  DomainEvent claim = InstallGroupingClaimCorrected{.id = env.new_id(),
                                                    .supersedes_event_id = std::move(c.supersedes_event_id),
                                                    .things_collection_id = std::move(c.things_collection_id),
                                                    .subject_install_id = std::move(c.subject_install_id),
                                                    .claimed_by_install_id = state->install_id,
                                                    .claim = std::move(c.claim),
                                                    .context = std::move(c.context),
                                                    .timestamp = std::move(*ts)};
  auto append = append_claim_with_people_updates(env, std::move(claim), (*snapshot)->tree);
  if (Result<void> r = co_await std::move(append); !r) co_return fail(std::move(r.error()));
  co_return json::Tree();
}

async::Task<Reply> not_available(std::string name) { co_return fail(not_available_in_build(name)); }

}  // namespace

bool GroupingClaimCommands::handles(std::size_t kind) const {
  return kind == command_kind_of<cmd::SubmitInstallGroupingClaim> ||
         kind == command_kind_of<cmd::SubmitInstallGroupingClaimCorrected>;
}

async::Task<Result<json::Tree>> GroupingClaimCommands::handle(std::shared_ptr<AppState> state, Command command) {
  if (auto* c = std::get_if<cmd::SubmitInstallGroupingClaim>(&command.value)) {
    return submit(std::move(state), people_, std::move(*c));
  }
  if (auto* c = std::get_if<cmd::SubmitInstallGroupingClaimCorrected>(&command.value)) {
    return correct(std::move(state), people_, std::move(*c));
  }
  return not_available(std::string(command.name()));
}

}  // namespace orvane::people
