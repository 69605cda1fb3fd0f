#include "core/contacts/contact_grouping_claims.hpp"

#include "core/async/env.hpp"
#include "core/base/trace.hpp"
#include "core/pairing/pairing_store.hpp"
#include "core/people/collection_views.hpp"
#include "core/people/grouping_claim_planners.hpp"
#include "core/people/people_engine.hpp"

namespace orvane::contacts {

namespace {

const InstallGroupingContext* context_of(const DomainEvent& e) {
  if (const auto* c = e.get_if<InstallGroupingClaimed>()) return &c->context;
  if (const auto* c = e.get_if<InstallGroupingClaimCorrected>()) return &c->context;
  return nullptr;
}

}  // namespace

bool ImportedGroupingClaims::issued_invite(std::string_view things_collection_id,
                                           const InstallGroupingContext& context) const {
  const auto* join = std::get_if<PairJoin>(&context);
  if (!join || !join->pair_invite_id || !pairing_) return false;
  auto invites = pairing_->list_invites();
  if (!invites) return false;
  for (const auto& row : *invites) {
    if (row.id == *join->pair_invite_id && row.things_collection_thing_id == things_collection_id) return true;
  }
  return false;
}

Result<std::vector<DomainEvent>> ImportedGroupingClaims::plan_people_updates_for_grouping_claim(
    const DomainEvent& claim, std::string_view install_id, const PeopleTreeView* people) {
  const auto fact = people::parse_grouping_claim_fact(claim);
  if (!fact || !people) return std::vector<DomainEvent>{};
  const people::PeopleTreeDto* tree = people::people_tree_of(*people);
  if (!tree) return std::vector<DomainEvent>{};
  const bool by_me = fact->claimed_by_install_id == install_id;
  const bool about_me = fact->subject_install_id == install_id;
  if (!by_me && about_me && std::holds_alternative<SamePersonAsClaimer>(fact->claim)) {
    const InstallGroupingContext* context = context_of(claim);
    if (!context || !issued_invite(fact->things_collection_id, *context)) {
      trace::event(trace::Level::Info, trace::kTarget,
                   "grouping claim about this device kept as a suggestion: no invite of ours names it",
                   {{"claimed_by", fact->claimed_by_install_id}, {"event_id", fact->event_id}});
      return std::vector<DomainEvent>{};
    }
  }
  return people::plan_people_updates_for_grouping_claim(claim, install_id, *tree,
                                                        [this] { return env_->new_uuid(); });
}

}  // namespace orvane::contacts
