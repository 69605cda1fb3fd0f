#include "core/people/people_engine.hpp"

#include <mutex>
#include <utility>

#include "core/people/grouping_claim_commands.hpp"
#include "core/projection/live_log_fold.hpp"
#include "core/store/event_store.hpp"

namespace orvane::people {
namespace {

class SnapshotView final : public PeopleTreeView {
 public:
  explicit SnapshotView(std::shared_ptr<const PeopleSnapshot> snapshot) : snap_(std::move(snapshot)) {}
  std::optional<std::string> me_person_id() const override { return snap_->tree.me_person_id; }
  std::optional<InstallAssignment> find_install_assignment(std::string_view install_id,
                                                           std::string_view skip_person_id) const override {
    return people::find_install_assignment(snap_->tree, install_id, skip_person_id);
  }
  std::vector<std::string> me_install_ids() const override {
    return people::me_install_ids(snap_->tree, snap_->tree.local_install_id);
  }
  std::optional<std::string> me_display_name() const override { return people::me_person_display_name(snap_->tree); }
  const PeopleTreeDto& tree() const { return snap_->tree; }

 private:
  std::shared_ptr<const PeopleSnapshot> snap_;
};

}  // namespace

const PeopleTreeDto* people_tree_of(const PeopleTreeView& view) {
  const auto* snapshot = dynamic_cast<const SnapshotView*>(&view);
  return snapshot ? &snapshot->tree() : nullptr;
}

PeopleEngine::PeopleEngine(std::shared_ptr<EventStore> store, std::string local_install_id)
    : live_(std::make_unique<projection::LiveLogFold<PeopleFold>>(
          std::move(store), [id = std::move(local_install_id)] { return PeopleFold(id); })) {}

PeopleEngine::~PeopleEngine() = default;

async::Task<Result<std::shared_ptr<const PeopleSnapshot>>> PeopleEngine::snapshot() const {
  auto task = live_->current();
  co_return co_await std::move(task);
}

async::Task<Result<std::shared_ptr<const PeopleTreeView>>> PeopleEngine::current() const {
  auto task = snapshot();
  auto snap = co_await std::move(task);
  if (!snap) co_return fail(std::move(snap.error()));
  co_return people_tree_view(std::move(*snap));
}

bool PeopleEngine::answers(std::size_t kind) const { return kind == query_kind_of<qry::GetPeople>; }

async::Task<Result<json::Tree>> PeopleEngine::answer(std::shared_ptr<QueryContext>, Query) {
  auto task = snapshot();
  auto snap = co_await std::move(task);
  if (!snap) co_return fail(std::move(snap.error()));
  // The answer is built once per snapshot.
  std::lock_guard lock(json_mu_);
  if (json_of_ != *snap) {
    json_ = std::make_shared<const json::Tree>(people_tree_json((*snap)->tree));
    json_of_ = *snap;
  }
  co_return *json_;
}

std::shared_ptr<const PeopleTreeView> people_tree_view(std::shared_ptr<const PeopleSnapshot> snapshot) {
  return std::make_shared<SnapshotView>(std::move(snapshot));
}

std::shared_ptr<PeopleEngine> install_people_engine(AppState& state) {
  auto engine = std::make_shared<PeopleEngine>(state.event_store, state.install_id);
  state.people_tree = engine;
  state.query_engines.push_back(engine);
  state.command_engines.push_back(std::make_shared<GroupingClaimCommands>(engine));
  return engine;
}

}  // namespace orvane::people
