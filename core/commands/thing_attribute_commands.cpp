// Status, do date, colour, location and the special flag of one thing.

#include <charconv>

#include "core/base/timestamps.hpp"
#include "core/base/uuid.hpp"
#include "core/commands/handlers.hpp"
#include "core/things/location.hpp"
#include "core/things/thing_color.hpp"

namespace orvane::commands {

namespace {

constexpr std::string_view kThingNotFound = "Thing not found";

// Shortest decimal text that reads back as the same double, never with an
// exponent: 52.37 stays 52.37, 4.0 becomes 4.
std::string coordinate_text(double v) {
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

async::Task<Reply> run(CommandEnv env, cmd::SetThingStatus c) {
  auto ts = env.now_rfc3339_precise();
  if (!ts) co_return fail(std::move(ts.error()));
  DomainEvent event = ThingStatusSet{.id = env.new_id(),
                                     .thing_id = std::move(c.thing_id),
                                     .status = std::move(c.status),
                                     .set_by = env.install_id(),
                                     .timestamp = std::move(*ts)};
  // Deliberately no sync wake: the export engine picks the event up from the
  // local-appends broadcast.
  auto task = reply_null_after(append_direct(env, std::move(event)));
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::SetThingDoDate c) {
  auto lock_task = env.state->command_locks.acquire("thing:" + c.thing_id);
  auto guard = co_await std::move(lock_task);

  // The do date lives in the thing's own events; the lock makes sure an
  // earlier call's append is among them.
  auto history_task = load_thing_events(env, c.thing_id);
  auto history = co_await std::move(history_task);
  if (!history) co_return fail(std::move(history.error()));
  auto snapshot_task = env.snapshots->snapshot(false);
  const std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);
  if (!index->thing_visible(c.thing_id)) co_return fail(std::string(kThingNotFound));

  enum class Current { NeverSet, Removed, Value };
  Current current = Current::NeverSet;
  std::string current_value;
  for (const auto& stored : *history) {
    const DomainEvent& e = stored.event;
    if (const auto* added = e.get_if<DoDateAdded>(); added && added->thing_id == c.thing_id) {
      current = Current::Value;
      current_value = added->do_date;
    } else if (const auto* modified = e.get_if<DoDateModified>(); modified && modified->thing_id == c.thing_id) {
      current = Current::Value;
      current_value = modified->do_date;
    } else if (const auto* removed = e.get_if<DoDateRemoved>(); removed && removed->thing_id == c.thing_id) {
      current = Current::Removed;
      current_value.clear();
    }
  }

  std::string requested = c.do_date ? trimmed(*c.do_date) : std::string();
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));

  std::optional<DomainEvent> event;
  if (requested.empty()) {
    if (current == Current::Value) {
      event = DoDateRemoved{.id = env.new_id(),
                            .thing_id = std::move(c.thing_id),
                            .removed_by = env.install_id(),
                            .timestamp = std::move(*ts)};
    }
  } else if (current != Current::Value) {
    event = DoDateAdded{.id = env.new_id(),
                        .thing_id = std::move(c.thing_id),
                        .do_date = std::move(requested),
                        .set_by = env.install_id(),
                        .timestamp = std::move(*ts)};
  } else if (requested != current_value) {
    event = DoDateModified{.id = env.new_id(),
                           .thing_id = std::move(c.thing_id),
                           .do_date = std::move(requested),
                           .set_by = env.install_id(),
                           .timestamp = std::move(*ts)};
  }
  if (!event) co_return json::Tree(nullptr);
  auto task = reply_null_after(append_event(env, std::move(*event)));
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::SetThingColor c) {
  auto lock_task = env.state->command_locks.acquire("thing:" + c.thing_id);
  auto guard = co_await std::move(lock_task);
  auto snapshot_task = env.snapshots->snapshot(guard.waited());
  const std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);
  if (!index->thing_visible(c.thing_id)) co_return fail(std::string(kThingNotFound));

  const ThingRecord* record = index->record(c.thing_id);
  const SharedString current = record ? record->color : SharedString();
  const std::string requested = c.color ? trimmed(*c.color) : std::string();

  Result<void> appended;
  if (requested.empty()) {
    if (!current) co_return json::Tree(nullptr);
    auto task = append_thing_color_cleared(env, std::move(c.thing_id));
    appended = co_await std::move(task);
  } else {
    // Compared before normalising: another spelling of the same colour is
    // normalised and stored again.
    if (current && *current == requested) co_return json::Tree(nullptr);
    auto normalized = thing_color::normalize_thing_color(requested);
    if (!normalized) co_return fail(std::move(normalized.error()));
    if (!thing_color::thing_color_meets_surface_contrast(*normalized)) {
      co_return fail("Color contrast is too low for light and dark themes (WCAG 3:1)");
    }
    auto task = append_thing_color_set(env, std::move(c.thing_id), std::move(*normalized));
    appended = co_await std::move(task);
  }
  if (!appended) co_return fail(std::move(appended.error()));
  co_return json::Tree(nullptr);
}

async::Task<Reply> run(CommandEnv env, cmd::SetThingLocation c) {
  auto snapshot_task = env.snapshots->snapshot(false);
  const std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);
  if (!index->thing_visible(c.thing_id)) co_return fail(std::string(kThingNotFound));

  std::optional<std::string_view> place_label;
  if (c.place_label) place_label = *c.place_label;
  auto snapped = location::snap_location(c.precision, c.lat, c.lng, place_label);
  if (!snapped) co_return fail(std::move(snapped.error()));
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));

  DomainEvent event = ThingLocationSet{
      .id = env.new_id(),
      .thing_id = std::move(c.thing_id),
      .precision = std::move(snapped->precision),
      .lat = snapped->lat ? std::optional<std::string>(coordinate_text(*snapped->lat)) : std::nullopt,
      .lng = snapped->lng ? std::optional<std::string>(coordinate_text(*snapped->lng)) : std::nullopt,
      .geohash = std::move(snapped->geohash),
      .radius_m = snapped->radius_m,
      .place_label = std::move(snapped->place_label),
      .set_by = env.install_id(),
      .timestamp = std::move(*ts)};
  auto task = reply_null_after(append_event(env, std::move(event)));
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::ClearThingLocation c) {
  auto lock_task = env.state->command_locks.acquire("thing:" + c.thing_id);
  auto guard = co_await std::move(lock_task);
  auto snapshot_task = env.snapshots->snapshot(guard.waited());
  const std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);
  if (!index->thing_visible(c.thing_id)) co_return fail(std::string(kThingNotFound));
  const ThingRecord* record = index->record(c.thing_id);
  if (!record || !record->location) co_return json::Tree(nullptr);

  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  DomainEvent event = ThingLocationCleared{
      .id = env.new_id(), .thing_id = std::move(c.thing_id), .cleared_by = env.install_id(), .timestamp = std::move(*ts)};
  auto task = reply_null_after(append_event(env, std::move(event)));
  co_return co_await std::move(task);
}

async::Task<Reply> run(CommandEnv env, cmd::SetThingSpecial c) {
  auto lock_task = env.state->command_locks.acquire("thing:" + c.thing_id);
  auto guard = co_await std::move(lock_task);
  auto snapshot_task = env.snapshots->snapshot(guard.waited());
  const std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);
  if (!index->thing_visible(c.thing_id)) co_return fail(std::string(kThingNotFound));
  const ThingRecord* record = index->record(c.thing_id);
  const bool current = record && record->special;
  if (current == c.special) co_return json::Tree(nullptr);

  auto ts = env.now_rfc3339_precise();
  if (!ts) co_return fail(std::move(ts.error()));
  DomainEvent event = ThingSpecialSet{.id = env.new_id(),
                                      .thing_id = std::move(c.thing_id),
                                      .special = c.special,
                                      .set_by = env.install_id(),
                                      .timestamp = std::move(*ts)};
  auto task = reply_null_after(append_event(env, std::move(event)));
  co_return co_await std::move(task);
}

}  // namespace orvane::commands
