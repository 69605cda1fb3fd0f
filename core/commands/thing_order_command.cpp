// Reordering the children of one parent: one new key for the one thing that
// moved, between its new neighbours; the other siblings keep theirs.

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/timestamps.hpp"
#include "core/base/trace.hpp"
#include "core/base/uuid.hpp"
#include "core/commands/handlers.hpp"
#include "core/commands/order_keys.hpp"
#include "core/commands/rank_placement.hpp"
#include "core/things/thing_rank.hpp"

namespace orvane::commands {

async::Task<Reply> run(CommandEnv env, cmd::SetThingOrder c) {
  const std::optional<std::string_view> moved_arg =
      c.moved_thing_id ? std::optional<std::string_view>(*c.moved_thing_id) : std::nullopt;
  trace::set_thing_order_request(c.parent_id, c.thing_ids, moved_arg);

  // Two reorders of one parent must not both place against the same keys.
  auto lock_task = env.state->command_locks.acquire("order:" + c.parent_id);
  auto guard = co_await std::move(lock_task);
  auto snapshot_task = env.snapshots->snapshot(guard.waited());
  const std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);

  std::unordered_set<std::string_view> seen;
  for (const auto& id : c.thing_ids) {
    if (!seen.insert(id).second) {
      trace::set_thing_order_rejected(c.parent_id, "duplicate_thing_id", id);
      co_return fail("Duplicate Thing id in order");
    }
    const ThingRecord* record = index->record(id);
    if (!record) {
      trace::set_thing_order_rejected(c.parent_id, "thing_not_found", id);
      co_return fail(fmt::format("Thing not found: {}", id));
    }
    if (record->parent_id != c.parent_id) {
      trace::set_thing_order_rejected(c.parent_id, "wrong_parent",
                                      fmt::format("thing_id={} record_parent={}", id, record->parent_id));
      co_return fail("Cannot reorder Things across different parents");
    }
  }

  const std::vector<const ThingRecord*> siblings = sorted_siblings(*index, c.parent_id);
  std::vector<std::string> current_ids;
  current_ids.reserve(siblings.size());
  for (const ThingRecord* r : siblings) current_ids.push_back(r->id);
  if (current_ids.size() != c.thing_ids.size()) {
    trace::set_thing_order_rejected(
        c.parent_id, "sibling_count_mismatch",
        fmt::format("current_count={} requested_count={} current_ids={} thing_ids={}", current_ids.size(),
                    c.thing_ids.size(), trace::debug_list(current_ids), trace::debug_list(c.thing_ids)));
    co_return fail("Thing order must include every visible sibling");
  }

  auto moved = resolve_moved_thing_id(current_ids, c.thing_ids, moved_arg);
  if (!moved) co_return fail(std::move(moved.error()));
  if (!*moved) {
    const char* reason = current_ids == c.thing_ids ? "order_unchanged"
                         : !c.moved_thing_id        ? "cannot_infer_single_move"
                                                    : "moved_thing_position_unchanged";
    trace::set_thing_order_noop(c.parent_id, reason, current_ids, c.thing_ids);
    co_return json::Tree(nullptr);
  }
  const std::string moved_id = std::move(**moved);
  const auto at = static_cast<std::size_t>(std::find(c.thing_ids.begin(), c.thing_ids.end(), moved_id) -
                                           c.thing_ids.begin());

  // A neighbour without a stored key stands at the default key of its place.
  auto key_at = [&](std::size_t i) -> std::string {
    const ThingRecord* r = index->record(c.thing_ids[i]);
    return r && r->rank ? *r->rank : thing_order_rank(i);
  };
  std::optional<std::string> before, after;
  if (at > 0) before = key_at(at - 1);
  if (at + 1 < c.thing_ids.size()) after = key_at(at + 1);
  const ThingRecord* moved_record = index->record(moved_id);
  const std::optional<std::string_view> current_key =
      moved_record->rank ? std::optional<std::string_view>(*moved_record->rank) : std::nullopt;
  std::string new_key = rank_for_reorder(before, after, at, moved_id, current_key);

  const std::size_t old_position = rank_sorted_position_1based(siblings, moved_id, current_key);
  const std::size_t new_position = rank_sorted_position_1based(siblings, moved_id, new_key);
  std::string indicator = thing_rank_extra_indicator(old_position, new_position, siblings.size());

  // Each rank write of a thing must be later than all its earlier ones, even
  // when a peer's clock ran ahead; only the thing's own events hold them.
  auto history_task = load_thing_events(env, moved_id);
  auto history = co_await std::move(history_task);
  if (!history) co_return fail(std::move(history.error()));
  Result<std::string> ts;
  if (auto latest = latest_rank_timestamp(*history, moved_id)) {
    ts = timestamp_strictly_after(*latest, env.now());
  } else {
    ts = env.now_rfc3339_precise();
  }
  if (!ts) co_return fail(std::move(ts.error()));

  trace::set_thing_order_appended(c.parent_id, moved_id, old_position, new_position, new_key, *ts);
  DomainEvent event = ThingRankSet{.id = env.new_id(),
                                   .thing_id = moved_id,
                                   .rank = std::move(new_key),
                                   .set_by = env.install_id(),
                                   .timestamp = std::move(*ts),
                                   .extra_indicator = std::move(indicator)};
  auto task = reply_null_after(append_event(env, std::move(event)));
  co_return co_await std::move(task);
}

}  // namespace orvane::commands
