/*
 * Answers the thing-browsing queries, each as a coroutine that awaits the index snapshot from the
 * context and builds a JSON reply from it. List and count queries mostly go through current_view,
 * so that sorted children and descendant counts are shared between queries on the same snapshot;
 * the others read the index directly. Record pointers point into the snapshot, so the view or
 * index held in the coroutine frame must stay there until the reply is built. Governed appearance
 * is a second await that can fail, and get_things and get_thing pass that error on.
 */
#include "core/queries/thing_queries.hpp"

#include <algorithm>

#include "core/host/ocr_waiting.hpp"
#include "core/queries/things_near.hpp"
#include "core/things/thing_rank.hpp"

namespace orvane::queries {
namespace {

// The snapshot and its view; list replies take counts from the view.
async::Task<std::shared_ptr<const ThingView>> current_view(std::shared_ptr<QueryContext> ctx) {
  // The returned view holds the snapshot itself, so this local reference may go when the coroutine
  // ends.
  const std::shared_ptr<const ThingIndex> index = co_await ctx->thing_index();
  co_return ctx->thing_view_cache().view_of(index);
}

// Takes the records by value because it may reorder them. They must come from the view's own
// snapshot, since index and counts are read from that view. A null appearance writes rows without
// appearance lines.
json::Tree thing_array(const ThingView& view, std::vector<const ThingRecord*> records, const BlobPresence& blobs,
                       const AppearanceSource* appearance) {
  // The view hands out children already sorted.
  if (!std::is_sorted(records.begin(), records.end(), [](const ThingRecord* a, const ThingRecord* b) {
        return compare_sibling_records(*a, *b) == std::strong_ordering::less;
      })) {
    // Reached for lists that don't come from the view's child groups, such as the subtree's. Equal
    // neighbours count as sorted, so they don't trigger it.
    sort_in_thing_order(records);
  }
  json::Tree out = json::Tree::array();
  out.get_ref<json::Tree::array_t&>().reserve(records.size());
  for (const ThingRecord* r : records) {
    out.push_back(thing_dto_with_count(view.index(), *r, view.descendant_count(r->id), blobs, appearance));
  }
  return out;
}

}  // namespace

async::Task<Result<json::Tree>> get_things(std::shared_ptr<QueryContext> ctx, std::string parent_id, bool deleted) {
  const std::shared_ptr<const ThingView> view = co_await current_view(ctx);
  const auto children = deleted ? view->deleted_children(parent_id) : view->live_children(parent_id);
  // A copy of the pointers only; the view's own list is shared with other queries and must not be
  // reordered. The records stay valid across the await below because `view` is held in this frame.
  std::vector<const ThingRecord*> selected(children.begin(), children.end());
  bool governed = false;
  for (const ThingRecord* r : selected) governed = governed || !r->thing_type_version.empty();
  std::unique_ptr<AppearanceSource> appearance;
  // One governed child is enough to load the state for the whole list. With none, the await and
  // its possible failure are skipped and appearance stays null.
  if (governed) {
    auto lines = co_await ctx->governed_appearance();
    if (!lines) co_return fail(std::move(lines.error()));
    appearance = std::move(*lines);
  }
  co_return thing_array(*view, std::move(selected), ctx->blobs(), appearance.get());
}

async::Task<Result<std::shared_ptr<const QueryAnswer>>> get_things_shared(std::shared_ptr<QueryContext> ctx,
                                                                           std::string parent_id, bool deleted) {
  const std::shared_ptr<const ThingView> view = co_await current_view(ctx);
  // A hit returns before the children are looked up. Live and deleted replies of the same parent
  // are kept apart.
  if (auto kept = view->kept_reply(parent_id, deleted)) co_return kept;
  const auto children = deleted ? view->deleted_children(parent_id) : view->live_children(parent_id);
  // Appearance lines come from the governed state and a photo's
  // "has_local_full_blob" from the blob store: neither is in the snapshot.
  bool snapshot_only = true;
  // One governed child or one photo rules out keeping the whole reply. An empty child list passes,
  // so its empty array is kept too.
  for (const ThingRecord* r : children) snapshot_only = snapshot_only && r->thing_type_version.empty() && !r->photo;
  if (!snapshot_only) {
    // get_things asks for the view again and builds from that one, so nothing from the check above
    // is mixed into its reply. The result is wrapped for this caller alone and not kept.
    auto task = get_things(ctx, std::move(parent_id), deleted);
    auto reply = co_await std::move(task);
    if (!reply) co_return fail(std::move(reply.error()));
    co_return std::make_shared<const QueryAnswer>(std::move(*reply));
  }
  std::vector<const ThingRecord*> selected(children.begin(), children.end());
  // Null appearance loses nothing here, as no child is governed. The answer returned may be one
  // that another query stored first. Once the view holds 64 replies, live and deleted together, a
  // new one is returned without being kept.
  co_return view->keep_reply(parent_id, deleted, thing_array(*view, std::move(selected), ctx->blobs(), nullptr));
}

async::Task<Result<json::Tree>> get_thing(std::shared_ptr<QueryContext> ctx, std::string thing_id) {
  const std::shared_ptr<const ThingIndex> index = co_await ctx->thing_index();
  const ThingRecord* record = index->record(thing_id);
  if (record == nullptr) co_return fail("Thing not found");
  // A record can exist and still have no drill path; both cases give the caller the same error.
  const auto path = thing_drill_ancestor_path(*index, thing_id);
  if (!path) co_return fail("Thing not found");
  // The thing or one of its ancestors may be governed.
  auto appearance = co_await ctx->governed_appearance();
  if (!appearance) co_return fail(std::move(appearance.error()));
  // `record` was read before the await above and is still valid because `index` holds the snapshot
  // in this frame.
  co_return thing_detail_dto(*index, *record, *path, ctx->blobs(), appearance->get());
}

async::Task<json::Tree> get_thing_descendant_count(std::shared_ptr<QueryContext> ctx, std::string thing_id) {
  const auto view = co_await current_view(ctx);
  // Uses the view rather than the index so that a count already found for a list row is reused,
  // and the other way round.
  co_return json::Tree{{"count", view->descendant_count(thing_id)}};
}

async::Task<json::Tree> get_thing_descendant_ids(std::shared_ptr<QueryContext> ctx, std::string thing_id) {
  const auto index = co_await ctx->thing_index();
  json::Tree ids = json::Tree::array();
  for (auto& id : thing_descendant_ids(*index, thing_id)) ids.push_back(std::move(id));
  co_return json::Tree{{"ids", std::move(ids)}};
}

// Answers one flat array with all levels mixed and sorted as a single list; a reader rebuilds the
// nesting from each row's "parent_id". Rows carry no appearance lines, even for governed things.
async::Task<json::Tree> get_things_subtree(std::shared_ptr<QueryContext> ctx, std::string root_id) {
  const auto view = co_await current_view(ctx);
  std::vector<const ThingRecord*> records;
  for (const auto& id : thing_descendant_ids(view->index(), root_id)) {
    // Ids for which the index returns no record are skipped, so the array can be shorter than the
    // list of ids.
    if (const ThingRecord* r = view->index().record(id)) records.push_back(r);
  }
  co_return thing_array(*view, std::move(records), ctx->blobs(), nullptr);
}

async::Task<json::Tree> get_thing_do_date(std::shared_ptr<QueryContext> ctx, std::string thing_id) {
  const auto index = co_await ctx->thing_index();
  // Both keys are there from the start, so an unknown id answers just like a thing without a do
  // date: two nulls and no error.
  json::Tree out{{"doDate", nullptr}, {"doDateSetTs", nullptr}};
  if (const ThingRecord* r = index->record(thing_id)) {
    if (r->do_date) out["doDate"] = *r->do_date;
    if (r->do_date_set_ts) out["doDateSetTs"] = *r->do_date_set_ts;
  }
  co_return out;
}

async::Task<json::Tree> get_thing_color(std::shared_ptr<QueryContext> ctx, std::string thing_id) {
  const auto index = co_await ctx->thing_index();
  json::Tree out{{"color", nullptr}};
  // As with the do date, an unknown id and a thing without a colour both answer null.
  if (const ThingRecord* r = index->record(thing_id); r != nullptr && r->color) out["color"] = *r->color;
  co_return out;
}

async::Task<json::Tree> get_sibling_photos(std::shared_ptr<QueryContext> ctx, std::string thing_id) {
  const auto index = co_await ctx->thing_index();
  const ThingRecord* self = index->record(thing_id);
  const std::string parent = self != nullptr ? self->parent_id : std::string();
  std::vector<const ThingRecord*> photos;
  // Walks every live record of the index, not a child list, so the cost grows with the whole
  // index. The asked photo is itself among the results when it is live.
  for (const auto& [id, r] : index->records) {
    if (r.parent_id == parent && r.thing_type == "photo") photos.push_back(&r);
  }
  sort_in_thing_order(photos);
  // Which of them wait for their text recognition, and why (the viewer says so).
  std::vector<OcrWaiting> waiting;
  // Loaded once for all the photos. Without an app data directory the list stays empty and each
  // "ocr_waiting" below is null.
  if (auto dir = ctx->app_data_dir()) waiting = load_ocr_waiting(*dir);
  json::Tree out = json::Tree::array();
  // Photos list no descendant count: 0 without walking.
  for (const ThingRecord* r : photos) {
    json::Tree dto = thing_dto_with_count(*index, *r, 0, ctx->blobs(), nullptr);
    // The reason goes inside the nested photo object. A record of type "photo" that carries no
    // photo data has no such object, and its row is listed without "ocr_waiting".
    if (auto photo = dto.find("photo"); photo != dto.end() && photo->is_object()) {
      const auto w =
          std::find_if(waiting.begin(), waiting.end(), [&](const OcrWaiting& p) { return p.thing_id == r->id; });
      (*photo)["ocr_waiting"] = w != waiting.end() ? json::Tree(w->reason) : json::Tree(nullptr);
    }
    out.push_back(std::move(dto));
  }
  co_return out;
}

async::Task<json::Tree> count_things_referencing_time_budget(std::shared_ptr<QueryContext> ctx,
                                                             std::string budget_id) {
  const auto index = co_await ctx->thing_index();
  co_return json::Tree{{"count", static_cast<std::uint64_t>(count_records_with_time_budget(*index, budget_id))}};
}

async::Task<Result<json::Tree>> get_things_near(std::shared_ptr<QueryContext> ctx, double center_lat,
                                                double center_lng, double radius_km,
                                                std::optional<std::vector<std::string>> include_collections) {
  // NaN fails too: no distance is within a NaN radius.
  if (!(radius_km > 0)) co_return fail("radius_km must be positive");
  // Comes after the radius check, so a refused radius never waits for the snapshot. An infinite
  // radius passes that check.
  const auto view = co_await current_view(ctx);
  // The view gathers the located things once, so later searches on the same snapshot with another
  // centre or radius reuse them.
  const auto items = query_things_near(view->located(), include_collections, center_lat, center_lng, radius_km);
  co_return things_near_result_to_tree(items);
}

}  // namespace orvane::queries
