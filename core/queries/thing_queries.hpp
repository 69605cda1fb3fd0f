#pragma once
// The queries that browse the thing tree and answer from the thing index:
// children (live or deleted), one thing with its breadcrumb, descendants,
// do date, colour, sibling photos, things near a point, and the count of
// things planned against a time budget. Each reads one index snapshot; the
// ones that show appearance lines of governed things also read the log.
//
// Coroutines; the context must outlive each task.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/json/tree.hpp"
#include "core/queries/query_answer.hpp"
#include "core/queries/query_context.hpp"

namespace orvane::queries {

// Array of `Thing` in thing order; `deleted` lists the deleted children.
async::Task<Result<json::Tree>> get_things(std::shared_ptr<QueryContext> ctx, std::string parent_id, bool deleted);
// The same reply shared: a reply that depends on the index snapshot alone
// (no governed thing, no photo) is kept with the snapshot's view and handed
// out again, unbuilt, uncopied and written once, until the index changes.
async::Task<Result<std::shared_ptr<const QueryAnswer>>> get_things_shared(std::shared_ptr<QueryContext> ctx,
                                                                           std::string parent_id, bool deleted);
// `ThingDetail`, or "Thing not found" for an id that is not live or is a
// Things collection root.
async::Task<Result<json::Tree>> get_thing(std::shared_ptr<QueryContext> ctx, std::string thing_id);
async::Task<json::Tree> get_thing_descendant_count(std::shared_ptr<QueryContext> ctx, std::string thing_id);
async::Task<json::Tree> get_thing_descendant_ids(std::shared_ptr<QueryContext> ctx, std::string thing_id);
async::Task<json::Tree> get_things_subtree(std::shared_ptr<QueryContext> ctx, std::string root_id);
async::Task<json::Tree> get_thing_do_date(std::shared_ptr<QueryContext> ctx, std::string thing_id);
async::Task<json::Tree> get_thing_color(std::shared_ptr<QueryContext> ctx, std::string thing_id);
async::Task<json::Tree> get_sibling_photos(std::shared_ptr<QueryContext> ctx, std::string thing_id);
async::Task<json::Tree> count_things_referencing_time_budget(std::shared_ptr<QueryContext> ctx,
                                                             std::string budget_id);
// "radius_km must be positive" for a radius that is 0, negative or NaN.
async::Task<Result<json::Tree>> get_things_near(std::shared_ptr<QueryContext> ctx, double center_lat,
                                                double center_lng, double radius_km,
                                                std::optional<std::vector<std::string>> include_collections);

}  // namespace orvane::queries
