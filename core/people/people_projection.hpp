#pragma once
// The people tree: the persons a user deals with, the personas under each
// person, the devices (installs) that belong to them and the contact-request
// interactions with installs outside the circle, folded from the stored log
// in log order.
//
// PeopleFold takes events one at a time and hands out immutable snapshots,
// so the engine keeps one fold current from the store's broadcast instead of
// re-reading the log per call; build_people_tree folds a whole list at once.
// Times are compared as stored texts, byte by byte; ids exactly.
//
// The lookups below read a built tree only; they are pure and thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/json/tree.hpp"
#include "core/state/app_state.hpp"

namespace orvane::people {

// The placeholder person holding installs no active person holds.
inline constexpr std::string_view kUnknownPersonId = "__unknown__";
inline constexpr std::string_view kStayUnderMe = "This device must stay under your Me identity";

struct InstallDto {
  std::string install_id;
  std::string primary_label;
  std::optional<std::string> device_label;
  std::optional<std::string> suggested_display_name;
  std::optional<std::string> content_locale;
  std::string first_seen;
  std::string last_seen;
  bool is_local = false;
  bool operator==(const InstallDto&) const = default;
};

struct PersonaDto {
  std::string id;
  std::string name;
  std::vector<InstallDto> installs;
  bool operator==(const PersonaDto&) const = default;
};

struct PersonDto {
  std::string id;
  std::string name;
  std::string avatar_seed;
  std::optional<std::string> avatar_options_json;
  bool is_me = false;
  bool is_provisional = false;
  std::vector<PersonaDto> personas;
  std::vector<InstallDto> unassigned_installs;
  bool operator==(const PersonDto&) const = default;
};

struct PublicInteractionDto {
  std::string install_id;
  std::optional<std::string> name_hint;
  std::string last_outcome;
  std::vector<std::string> listing_subjects;
  std::vector<std::string> listing_ids;
  std::vector<std::string> things_collection_thing_ids;
  std::string first_interaction_at;
  std::string last_interaction_at;
  std::string avatar_seed;
  std::optional<std::string> avatar_options_json;
  bool operator==(const PublicInteractionDto&) const = default;
};

struct PeopleTreeDto {
  std::optional<std::string> me_person_id;
  std::string local_install_id;
  bool needs_me_bootstrap = true;
  std::vector<PersonDto> people;  // active persons, then the placeholder person
  std::vector<PersonDto> archived_people;
  std::vector<InstallDto> archived_installs;
  std::vector<PublicInteractionDto> public_interactions;
  bool operator==(const PeopleTreeDto&) const = default;
};

// The query answer: camelCase keys, absent optionals as null.
json::Tree people_tree_json(const PeopleTreeDto& tree);
json::Tree install_json(const InstallDto& install);

// What a person's device record says besides its placement.
struct InstallRecord {
  std::string first_seen;
  std::string last_seen;
  std::optional<std::string> device_label;
  std::optional<std::string> suggested_display_name;
  std::optional<std::string> content_locale;
  std::optional<std::string> avatar_seed;
  std::optional<std::string> avatar_options_json;
  bool ignored = false;
};

// A people tree snapshot: the result tree and the install records it was
// assembled from (device claim and search views read both).
struct PeopleSnapshot {
  PeopleTreeDto tree;
  std::unordered_map<std::string, InstallRecord> installs;
  std::int64_t last_seq = 0;
};

class PeopleFold {
 public:
  explicit PeopleFold(std::string local_install_id);
  PeopleFold(PeopleFold&&) noexcept;
  PeopleFold& operator=(PeopleFold&&) noexcept;
  ~PeopleFold();

  // Folds one stored event; events at or below the last folded seq are
  // skipped.
  void apply(const StoredDomainEvent& stored);
  void apply_all(std::span<const StoredDomainEvent> events);
  void advance_to(std::int64_t seq);
  std::int64_t last_seq() const;
  // The tree of everything folded so far; the same snapshot until an event
  // that touches people arrives. Emits the people projection trace when it
  // assembles a new one.
  std::shared_ptr<const PeopleSnapshot> snapshot();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The tree of a whole event list (log order) for this device's install id.
PeopleTreeDto build_people_tree(std::span<const StoredDomainEvent> events, std::string_view local_install_id);

// --- text helpers ---

// Trimmed; none when absent, empty, "Me" or "Unknown Person".
std::optional<std::string> sanitize_public_name_hint(const std::optional<std::string>& hint);
// Appends the trimmed text unless it is absent, empty or already listed.
void push_unique(std::vector<std::string>& list, const std::optional<std::string>& text);

// --- lookups over a tree ---

// The installs of a person: its own, then each persona's in list order.
std::vector<const InstallDto*> person_installs(const PersonDto& person);
// The installs of every listed Me person plus `local_install_id`, sorted.
std::vector<std::string> me_install_ids(const PeopleTreeDto& tree, std::string_view local_install_id);
// Install id to the id of the listed person holding it; an unplaced install
// maps to itself.
std::unordered_map<std::string, std::string> install_to_person_map(const PeopleTreeDto& tree);
// Where a listed person (not `skip_person_id`) holds the install.
std::optional<InstallAssignment> find_install_assignment(const PeopleTreeDto& tree, std::string_view install_id,
                                                         std::string_view skip_person_id);
// The install is this device's and the Me person holds it.
bool local_install_is_on_me(const PeopleTreeDto& tree, std::string_view install_id);
std::optional<std::string> me_person_display_name(const PeopleTreeDto& tree);
// The two guards that keep this device under the Me person; both fail with
// "This device must stay under your Me identity".
Result<void> ensure_local_install_stays_on_me(const PeopleTreeDto& tree, std::string_view install_id,
                                              std::string_view target_person_id);
Result<void> ensure_local_install_not_removed_from_me(const PeopleTreeDto& tree, std::string_view install_id,
                                                      std::string_view person_id);

// The normalised locale of the install's last InstallLocaleSet, or "en".
std::string install_content_locale(std::span<const StoredDomainEvent> events, std::string_view install_id);

}  // namespace orvane::people
