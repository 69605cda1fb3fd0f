// Pass 1 of the thing index fold (each event into the state of the thing it
// names), the full fold's steps, the fold's entry points and the in-place
// apply of single-property events. Records, applying to a built fold, last
// children, keyless groups and the copy and estimate are in the
// thing_index_fold_*.cpp beside this file.

#include "core/projection/thing_index_fold.hpp"

#include <type_traits>
#include <utility>

#include "core/base/trace.hpp"
#include "core/events/domain.hpp"
#include "core/json/reader.hpp"
#include "core/things/text_thing_field_projection.hpp"

namespace orvane {
namespace {

// Folds stored domain events into one state per thing, then has those states built into a
// ThingIndex of records. Each event is dispatched by its type through Overloaded, whose members
// are one lambda per handled kind plus a do-nothing base for the listed rest. Most kinds write to
// the thing's state, while labels and parent links go straight into the index. Events must be
// added in store order, since most fields keep the last write, and finish must follow before the
// index is taken. A separate function at the end skips the fold and writes certain single-property
// events directly into an index already built.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded be written with just its lambdas in braces: their types, which cannot be spelled
// out, are deduced from the arguments.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Takes the listed kinds and does nothing with them.
template <class... Kinds>
struct Ignore {
  // Only an exact type match is accepted, so an unlisted kind finds no overload through a
  // conversion. If a kind is listed here and also has its own lambda in the same Overloaded, the
  // lambda wins, because a non-template is preferred over a template that matches equally well.
  template <class E>
    requires(std::is_same_v<E, Kinds> || ...)
  void operator()(const E&) const {}
};

// The kinds that carry nothing a thing record holds: chat, people and
// installs, contacts, collection settings, stock, workflows, relations,
// documents, grouping claims and budgets. There is no catch-all: a new kind
// must be handled by the fold or added here, or the fold does not compile.
using KindsWithoutThingFields =
    Ignore<ChatMessageSent, MessageDelivered, ChatReadMarked, ThingCreatedFromMessage, MessageAttachedToThing, PersonCreated, PersonAvatarSet, PersonRenamed, PersonArchived, PersonRestored, PersonaCreated, PersonaRenamed, PersonaRemoved, InstallIdAssigned, InstallUnassigned, InstallDeviceLabelSet, InstallAvatarSet, InstallSuggestedNameSet, InstallLocaleSet, InstallIgnored, InstallUnignored, PersonsMerged, ThingsCollectionAttentionSet, ContactRequestPing, ContactRequestAccepted, ContactRequestRefused, ThingsCollectionDefinitionAvailabilitySet, CollectionStockAdjusted, WorkflowStepMetaSet, WorkflowDefinitionPublished, WorkflowDefinitionRetired, WorkflowRunStarted, WorkflowStepEntered, WorkflowStepCompleted, WorkflowAskAnswered, WorkflowAskLocationAnswered, WorkflowAskLocationAnswerRemoved, WorkflowDecided, WorkflowRunCompleted, WorkflowRunMaterialized, ThingTypeVersionConfigured, ThingRelationAdded, ThingRelationRemoved, DocumentSpecSet, InstallGroupingClaimed, InstallGroupingClaimCorrected, TimeBudgetCreated, TimeBudgetDefinitionSet, TimeBudgetArchived>;

namespace ttfp = text_thing_field_projection;

}  // namespace

// True if putting id under parent would make id its own ancestor. Example: A is already under B
// and B is to move under A. The walk starts at A, steps up to B, meets the id and returns true.
// Moving a thing under itself is caught on the first step.
bool ThingIndexFold::closes_parent_loop(const std::string& id, const std::string& parent) const {
  // Up the parent links from the new parent; a chain that loops already
  // (an index saved before moves were refused) ends at the bound.
  const std::string* current = &parent;
  // The bound allows one more visit than there are links, enough for any chain without a loop to
  // reach its end. With the two links A to B and B to A, asking about C under A visits A, B, A and
  // stops.
  for (std::size_t steps = 0; steps <= index_.parent_by_child.size(); ++steps) {
    // An empty parent means the top was reached, the same as having no link at all.
    if (current->empty()) return false;
    if (*current == id) return true;
    const auto up = index_.parent_by_child.find(*current);
    if (up == index_.parent_by_child.end()) return false;
    // Points at the string held in the map and copies nothing, which holds because the walk never
    // changes the map.
    current = &up->second;
  }
  // The bound ran out without meeting id, so the loop above it does not pass through id and this
  // move is not the one that closes it.
  return false;
}

// Returns the key of the thing whose state was reached, or null when the event reached none: an
// ignored kind, a refused move, or a field write with no effect. The pointer leads into the state
// itself. touched_state_ is written only when a state is reached, so after a null return it still
// holds what an earlier event left there.
const std::string* ThingIndexFold::fold_event(const StoredDomainEvent& stored) {
  // Counts every event passed in, including those that change nothing.
  ++events_folded_;
  const DomainEvent& ev = stored.event;
  const std::string* touched = nullptr;
  // Finds or creates the state for an id and marks it as touched. An edit may therefore create a
  // state before its creation event arrives; such a state has created unset and no ordinal yet.
  auto at = [&](const std::string& id) -> State& {
    auto [it, inserted] = states_.try_emplace(id);
    if (inserted) it->second.key = it->first;
    touched = &*it->second.key;
    touched_state_ = &it->second;
    return it->second;
  };
  // Calls at first because own_fields needs the key that at has just put in touched.
  auto fields = [&](const std::string& id) -> Fields& {
    State& s = at(id);
    return own_fields(*touched, s);
  };
  // Writes a generic field effect to the same members that the dedicated events set, so both ways
  // of changing a property end in one place. An effect without a value clears the member.
  auto apply_effect = [](Fields& s, ttfp::FieldEffect&& e, std::string_view time) {
    using P = ttfp::FieldEffect::Property;
    switch (e.property) {
      case P::Status:
        // The status and its time are set or cleared together, so a time never stays behind
        // without its status.
        if (e.text) {
          s.status = std::move(e.text);
          s.status_ts = std::string(time);
        } else {
          s.status.reset();
          s.status_ts.reset();
        }
        break;
      case P::DoDate:
        // The set time follows the date: present when there is a date, absent when the date is
        // cleared.
        s.do_date_set_ts = e.text ? std::optional<std::string>(time) : std::nullopt;
        s.do_date = std::move(e.text);
        break;
      case P::Color: s.color = std::move(e.text); break;
      case P::Notes: s.notes = std::move(e.text); break;
      case P::TimeBudget: s.time_budget_id = std::move(e.text); break;
      case P::Special: s.special = e.flag; break;
      case P::HelpMe: s.help_me = e.flag; break;
      case P::Location: s.location = std::move(e.location); break;
      case P::Duration: s.duration_minutes = e.duration; break;
      case P::None: break;
    }
  };

  ev.visit(
      Overloaded{
          [&](const ThingCreated& e) {
            State& s = at(e.id);
            // The ordinal is given once, at the first creation. If the creations come as A, B, A,
            // then A keeps its first number and B has the next; the repeat uses none up.
            if (!s.created) {
              s.created = true;
              s.ordinal = next_ordinal_++;
            }
            // A thing's edits follow its creation in the relay's order, but
            // a store may hold one before it (taken in out of turn): what
            // an edit set stands, so that either order folds alike.
            index_.labels.try_emplace(e.id, e.label);
            index_.parent_by_child.try_emplace(e.id, e.parent_id);
            Fields& f = own_fields(*touched, s);
            f.creator = e.creator;
            f.thing_type = e.thing_type;
            // Fills the version only where none is held, so one published before the creation was
            // folded stays. The creator, type and creation time have no edit kind here and are
            // written outright.
            if (!e.thing_type_version.empty() && !f.thing_type_version) f.thing_type_version = e.thing_type_version;
            // A creation without a locale leaves the held one alone.
            if (!e.content_locale.empty()) f.content_locale = e.content_locale;
            f.created_ts = e.created_ts;
          },
          [&](const FieldValueSet& e) { fields(e.thing_id).field_value = e.value; },
          [&](const ThingStatusSet& e) {
            Fields& s = fields(e.thing_id);
            s.status = e.status;
            s.status_ts = e.timestamp;
          },
          [&](const ThingLabelSet& e) {
            at(e.thing_id);
            index_.labels.insert_or_assign(e.thing_id, e.label);
          },
          [&](const ThingRankSet& e) {
            State& s = at(e.thing_id);
            // The rank is decided by comparing writes, not by arrival: the greater one stays in
            // whichever order they are folded, and a write that compares equal leaves the held one
            // in place.
            RankWrite w{e.timestamp, stored.seq, e.set_by, e.id, e.rank};
            if (!s.rank || compare_rank_write(w, *s.rank) > 0) s.rank = std::move(w);
          },
          [&](const ThingParentSet& e) {
            // Concurrent moves on two devices can each be sound alone and
            // close a loop together (A under B, B under A): a loop has no
            // collection root, so the move that would close it, the later
            // one in the store's (the relay's) order, is refused, the same
            // on every device.
            if (closes_parent_loop(e.thing_id, e.parent_id)) return;
            // Reached only once the move is accepted, so a refused one creates no state and
            // returns no touched key.
            at(e.thing_id);
            index_.parent_by_child.insert_or_assign(e.thing_id, e.parent_id);
          },
          [&](const ThingAssigneeAdded& e) {
            Fields& s = fields(e.thing_id);
            if (!s.assignees) s.assignees.emplace();
            auto& v = *s.assignees;
            // The list is kept sorted and free of duplicates, which the binary search here and in
            // the removal relies on. Adding b to [a, c] gives [a, b, c]; adding b again changes
            // nothing.
            auto pos = std::lower_bound(v.begin(), v.end(), e.assignee_install_id);
            if (pos == v.end() || *pos != e.assignee_install_id) v.insert(pos, e.assignee_install_id);
          },
          [&](const ThingAssigneeRemoved& e) {
            Fields& s = fields(e.thing_id);
            // Nothing was ever added, so the list stays absent. Removing the last assignee is
            // different: it leaves an empty list that is present.
            if (!s.assignees) return;
            auto& v = *s.assignees;
            auto pos = std::lower_bound(v.begin(), v.end(), e.assignee_install_id);
            if (pos != v.end() && *pos == e.assignee_install_id) v.erase(pos);
          },
          [&](const ThingDeleted& e) { at(e.thing_id).lifecycle = Lifecycle::Deleted; },
          [&](const ThingRestored& e) { at(e.thing_id).lifecycle = Lifecycle::Restored; },
          [&](const DoDateAdded& e) {
            Fields& s = fields(e.thing_id);
            s.do_date = e.do_date;
            s.do_date_set_ts = e.timestamp;
          },
          [&](const DoDateModified& e) {
            Fields& s = fields(e.thing_id);
            s.do_date = e.do_date;
            s.do_date_set_ts = e.timestamp;
          },
          [&](const DoDateRemoved& e) {
            Fields& s = fields(e.thing_id);
            s.do_date.reset();
            s.do_date_set_ts.reset();
          },
          [&](const ThingColorSet& e) { fields(e.thing_id).color = e.color; },
          [&](const ThingColorCleared& e) { fields(e.thing_id).color.reset(); },
          [&](const ThingLocationSet& e) {
            // The location is built whole and replaces the old one, so a coordinate or label
            // missing from this event does not survive from an earlier one.
            LocationData loc;
            loc.precision = e.precision;
            if (e.lat) loc.lat = location::parse_coordinate(*e.lat);
            if (e.lng) loc.lng = location::parse_coordinate(*e.lng);
            loc.geohash = e.geohash;
            loc.radius_m = e.radius_m;
            loc.place_label = e.place_label;
            fields(e.thing_id).location = std::move(loc);
          },
          [&](const ThingLocationCleared& e) { fields(e.thing_id).location.reset(); },
          [&](const ThingSpecialSet& e) { fields(e.thing_id).special = e.special; },
          [&](const ThingHelpMeSet& e) { fields(e.thing_id).help_me = e.help_me; },
          [&](const PhotoBlobLinked& e) {
            // Replaces all of the photo's data at once. The text read from a photo is a separate
            // field and is not touched by this.
            fields(e.thing_id).photo =
                PhotoData{e.content_hash, e.mime_type, e.size_bytes, e.width, e.height, e.thumb_mime, e.thumb_base64};
          },
          [&](const PhotoOcrTextSet& e) { fields(e.thing_id).photo_ocr_text = e.text; },
          [&](const ThingTypeVersionPublished& e) {
            // The reference joins id and version with an at sign: definition "note" at version "2"
            // becomes "note@2". Unlike the creation, this replaces whatever version is held.
            fields(e.thing_id).thing_type_version = e.definition_id + "@" + e.version;
          },
          [&](const ThingFieldValueSet& e) {
            // The version used to read the value is the event's own if it has one, otherwise the
            // one the thing holds now, and empty if neither is found.
            std::string_view ref = e.thing_type_version;
            // Looks the state up without creating it, because a write that turns out to have no
            // effect must leave no state behind.
            if (auto it = std::as_const(states_).find(e.thing_id); ref.empty() && it != states_.end()) {
              const State& held = it->second;
              if (held.fields) {
                if (held.fields->thing_type_version) ref = *held.fields->thing_type_version;
              } else if (held.set & kSetThingTypeVersion) {
                if (const ThingRecord* r = held_record(e.thing_id)) ref = r->thing_type_version;
              }
            }
            // Worked out before fields() is called, since ref may be a view into the very state or
            // record that call works on.
            auto effect = ttfp::field_set_effect(e.field_id, e.value_json, ref);
            if (!effect) return;
            apply_effect(fields(e.thing_id), std::move(*effect), e.timestamp);
          },
          [&](const ThingFieldValueCleared& e) {
            // Reserved field ids cannot be cleared this way, and an id that maps to no property is
            // dropped below; both return before any state is created.
            if (ttfp::is_reserved_field_id(e.field_id)) return;
            auto effect = ttfp::field_effect(e.field_id, nullptr);
            if (effect.property == ttfp::FieldEffect::Property::None) return;
            apply_effect(fields(e.thing_id), std::move(effect), e.timestamp);
          },
          KindsWithoutThingFields{},
      });
  return touched;
}

// May be called several times before finish, with the events continuing in order. The touched keys
// are ignored because finish builds everything.
void ThingIndexFold::add(std::span<const StoredDomainEvent> events) {
  for (const auto& e : events) fold_event(e);
}

// The same fold over shared events; each pointer is dereferenced unchecked, so none may be null.
void ThingIndexFold::add(std::span<const std::shared_ptr<const StoredDomainEvent>> events) {
  for (const auto& e : events) fold_event(*e);
}

// Builds from all the states gathered so far, so it belongs after the last add.
void ThingIndexFold::finish() { build_all(); }

ThingIndexFold ThingIndexFold::from_events(std::span<const StoredDomainEvent> events) {
  ThingIndexFold fold;
  fold.add(events);
  fold.finish();
  return fold;
}

ThingIndexFold ThingIndexFold::from_shared(std::span<const std::shared_ptr<const StoredDomainEvent>> events) {
  ThingIndexFold fold;
  fold.add(events);
  fold.finish();
  return fold;
}

// --- the fold entry points ---

void trace_thing_index_summary(std::size_t event_count, const ThingIndex& index) {
  constexpr std::string_view kTarget = "orvane_core::thing_projection";
  // Returns before any text is made, so the counts cost nothing when this level is off.
  if (!trace::enabled(trace::Level::Debug, kTarget)) return;
  const std::string count = std::to_string(event_count);
  const std::string visible = std::to_string(index.visible.size());
  const std::string records = std::to_string(index.records.size());
  trace::event(trace::Level::Debug, kTarget, "projection",
               {{"projection", "thing"}, {"event_count", count}, {"visible", visible}, {"records", records}});
}

// The fold is a temporary that gives up its index, so no fold state outlives the call. The summary
// is traced after the build because it reports the finished sizes.
ThingIndex build_thing_index_inner(std::span<const StoredDomainEvent> events, bool trace_summary) {
  ThingIndex index = ThingIndexFold::from_events(events).take_index();
  if (trace_summary) trace_thing_index_summary(events.size(), index);
  return index;
}

ThingIndex build_thing_index(std::span<const StoredDomainEvent> events) {
  return build_thing_index_inner(events, true);
}

ThingIndex build_thing_index_silent(std::span<const StoredDomainEvent> events) {
  return build_thing_index_inner(events, false);
}

// --- in-place apply of single-property events ---

bool try_apply_stored_event_incremental(ThingIndex& index, const DomainEvent& event) {
  // Deleted things keep their records in a map of their own, so an edit to one is applied there as
  // well.
  auto find = [&](const std::string& id) -> ThingRecord* {
    if (auto it = index.records.find(id); it != index.records.end()) return &it->second;
    if (auto it = index.deleted_records.find(id); it != index.deleted_records.end()) return &it->second;
    return nullptr;
  };
  // The result tells whether the event was applied. It is false for a thing without a record and
  // for every kind not listed, including creations, moves, labels and ranks, and the index is then
  // unchanged. No order is checked here: the last event applied wins, so callers must pass events
  // in order.
  return event.visit(
      Overloaded{
          [&](const ThingStatusSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->status = e.status;
            // Written with the status, as in the fold, so that both ways give the same pair.
            r->status_ts = e.timestamp;
            return true;
          },
          [&](const ThingColorSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->color = e.color;
            return true;
          },
          [&](const ThingColorCleared& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->color.reset();
            return true;
          },
          [&](const ThingSpecialSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->special = e.special;
            return true;
          },
          [&](const ThingHelpMeSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->help_me = e.help_me;
            return true;
          },
          [&](const PhotoOcrTextSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->photo_ocr_text = e.text;
            return true;
          },
          [&](const ThingFieldValueSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            // Copied, not viewed, so the version stays the same through the call even if the
            // record's own one is written during it. As in the fold, the event's version comes
            // before the held one.
            const std::string ref = e.thing_type_version.empty() ? r->thing_type_version : e.thing_type_version;
            return ttfp::apply_field_set_to_record(*r, e.field_id, e.value_json, e.timestamp, ref);
          },
          [&](const ThingFieldValueCleared& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            // Refuses the same reserved ids as the fold does, before the record is touched.
            if (ttfp::is_reserved_field_id(e.field_id)) return false;
            ttfp::apply_field_value_to_record(*r, e.field_id, nullptr, "");
            return true;
          },
          [](const auto&) { return false; },
      });
}

}  // namespace orvane
