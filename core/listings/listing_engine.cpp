#include "core/listings/listing_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/async/runtime.hpp"
#include "core/base/timestamps.hpp"
#include "core/base/trace.hpp"
#include "core/commands/command_support.hpp"
#include "core/contacts/contact_relay_client.hpp"
#include "core/dataset/schemas.hpp"
#include "core/dataset/store.hpp"
#include "core/dto/command.hpp"
#include "core/dto/kind_index.hpp"
#include "core/governed/governed_log.hpp"
#include "core/listings/listing_display_rows.hpp"
#include "core/listings/listing_text.hpp"
#include "core/people/people_engine.hpp"
#include "core/people/people_projection.hpp"
#include "core/sync/sync_tasks.hpp"

namespace orvane::listings {
namespace {

using json::Tree;

constexpr std::int64_t kDefaultLimit = 50;
constexpr std::int64_t kMaxLimit = 200;
constexpr std::int64_t kCapabilityLifetimeSeconds = 90LL * 24 * 60 * 60;

std::int64_t bounded_limit(const std::optional<std::uint64_t>& limit) {
  if (!limit) return kDefaultLimit;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*limit, kMaxLimit));
}

Tree hits_reply(const std::vector<dataset::MarketplaceHit>& hits) {
  Tree out = Tree::object();
  out["items"] = dataset::marketplace_hits_to_json(hits);
  return out;
}

Tree optional_text(const std::optional<std::string>& text) { return text ? Tree(*text) : Tree(nullptr); }

Tree withdrawal_reply(const dataset::ListingRecord& tombstone) {
  Tree out = Tree::object();
  out["listingId"] = tombstone.listing_id;
  out["supersedesListingId"] = optional_text(tombstone.supersedes_listing_id);
  out["tombstone"] = tombstone.tombstone;
  return out;
}

processes::ListingView view_of(const std::string& direction, const std::optional<std::string>& subject_text,
                               const std::optional<std::string>& name_hint,
                               const std::vector<dataset::ListingDisplayRow>& rows,
                               const dataset::SuggestedDealTerms& terms) {
  processes::ListingView view;
  view.direction = direction;
  view.subject_text = subject_text;
  view.publisher_public_name_hint = name_hint;
  for (const auto& r : rows) view.display_rows.push_back({r.field_id, r.label, r.value});
  if (terms.give_leg) view.suggested_deal_terms.give_leg = dataset::deal_leg_to_json_value(*terms.give_leg);
  if (terms.get_leg) view.suggested_deal_terms.get_leg = dataset::deal_leg_to_json_value(*terms.get_leg);
  view.subject_hint = format_listing_subject_hint(direction, subject_text);
  return view;
}

class PlaneLookups final : public processes::ListingLookups {
 public:
  explicit PlaneLookups(std::shared_ptr<const PublicListingPlane> plane) : plane_(std::move(plane)) {}

  std::optional<processes::ListingView> cached_listing_record(std::string_view listing_id) const override {
    auto r = plane_->cached_listing_record(listing_id);
    if (!r) return std::nullopt;
    return view_of(r->direction, r->subject_text, r->publisher_public_name_hint, r->display_rows,
                   r->suggested_deal_terms);
  }

  async::Task<Result<std::optional<processes::ListingView>>> lookup_listing(std::string listing_id) const override {
    auto search =
        async::spawn_blocking([plane = plane_, id = std::move(listing_id)] { return plane->lookup_listing(id); });
    auto hit = co_await std::move(search);
    if (!hit) co_return fail(std::move(hit.error()));
    if (!*hit) co_return std::optional<processes::ListingView>{};
    const dataset::MarketplaceHit& h = **hit;
    co_return std::optional<processes::ListingView>(
        view_of(h.direction, h.subject_text, h.publisher_public_name_hint, h.display_rows, h.suggested_deal_terms));
  }

  async::Task<std::optional<std::string>> resolve_listing_subject_hint(std::string listing_id) const override {
    // A listing of this device's own needs no search.
    if (auto cached = plane_->resolve_listing_subject_hint_cached(listing_id)) co_return cached;
    auto search = async::spawn_blocking(
        [plane = plane_, id = std::move(listing_id)] { return plane->resolve_listing_subject_hint(id); });
    co_return co_await std::move(search);
  }

 private:
  std::shared_ptr<const PublicListingPlane> plane_;
};

class PlaneProgressSink final : public processes::FormBoxProgressSink {
 public:
  explicit PlaneProgressSink(std::shared_ptr<const PublicListingPlane> plane) : plane_(std::move(plane)) {}
  Result<void> emit_form_box_progress(const std::string& thing_id, const std::string& definition_ref,
                                      const definition_kernel::BoxStatuses& statuses, const std::string& timestamp,
                                      bool run_completed) override {
    return plane_->emit_form_box_progress(thing_id, definition_ref, statuses, timestamp, run_completed);
  }

 private:
  std::shared_ptr<const PublicListingPlane> plane_;
};

// The rows the thing's publish step shows; none (with a line on standard
// error) when its definition cannot be resolved.
async::Task<std::vector<dataset::ListingDisplayRow>> display_rows_of(const governed::GovernedDeps& deps,
                                                                     std::string definition_ref,
                                                                     const GovernedThing& thing,
                                                                     std::shared_ptr<const ThingIndex> index,
                                                                     std::shared_ptr<const GovernedState> governed) {
  auto resolve = deps.definitions->ensure_resolved(std::move(definition_ref));
  auto resolved = co_await std::move(resolve);
  if (!resolved) {
    std::fprintf(stderr, "listing display_rows: resolve failed: %s\n", resolved.error().message.c_str());
    co_return std::vector<dataset::ListingDisplayRow>{};
  }
  co_return listing_display_rows(**resolved, thing.fields, *index, governed.get());
}

// The steps of a publication once its capability (if any) is registered;
// a failure leaves the request's capability with no listing to carry it.
async::Task<Result<dataset::ListingRecord>> publish_registered(commands::CommandEnv env, ListingEngine::Options options,
                                                               cmd::PublishPublicListing c, PublishRequest request,
                                                               GovernedThing thing, std::string definition_ref,
                                                               std::shared_ptr<const ThingIndex> index,
                                                               std::shared_ptr<const GovernedState> governed) {
  auto rows_task = display_rows_of(options.governed, std::move(definition_ref), thing, index, governed);
  request.display_rows = co_await std::move(rows_task);

  // The public name: the command's hint (which names the Me person when it
  // has no name yet), else the Me person's name.
  std::optional<std::string> hint = people::sanitize_public_name_hint(c.public_name_hint);
  std::optional<std::string> me_name;
  if (options.people) {
    auto people_task = options.people->snapshot();
    auto people = co_await std::move(people_task);
    if (!people) co_return fail(std::move(people.error()));
    const people::PeopleTreeDto& tree = (*people)->tree;
    me_name = people::me_person_display_name(tree);
    if (hint && tree.me_person_id && !me_name) {
      DomainEvent rename = PersonRenamed{
          .id = env.new_id(), .person_id = *tree.me_person_id, .name = *hint, .timestamp = request.published_ts};
      auto append = commands::append_event(env, std::move(rename));
      if (auto appended = co_await std::move(append); !appended) co_return fail(std::move(appended.error()));
    }
  }
  request.publisher_public_name_hint = hint ? hint : me_name;

  auto publish_task = options.plane->publish_from_governed(std::move(request), std::move(thing), index, governed);
  co_return co_await std::move(publish_task);
}

async::Task<Result<Tree>> publish(commands::CommandEnv env, ListingEngine::Options options,
                                  cmd::PublishPublicListing c) {
  auto current = options.governed.log->current();
  auto snapshot = co_await std::move(current);
  if (!snapshot) co_return fail(std::move(snapshot.error()));
  // The snapshot shares its state; the plane borrows it for the call.
  const std::shared_ptr<const GovernedState> governed(*snapshot, &(*snapshot)->state);
  const GovernedThing* found = governed->get(c.thing_id);
  auto index_task = env.snapshots->snapshot(false);
  const std::shared_ptr<const ThingIndex> index = co_await std::move(index_task);
  // A deleted thing keeps its governed values; it is not published.
  if (found == nullptr || !index->record(c.thing_id)) co_return fail("Thing not found");
  GovernedThing thing = *found;
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));

  // The definition is checked before a capability is registered, so that a
  // thing that cannot be published leaves nothing behind at the relay.
  auto definition_ref = thing.definition_ref();
  if (!definition_ref) co_return fail("Thing has no pinned definition");
  if (!PublicListingPlane::may_publish_definition(*definition_ref)) {
    co_return fail(fmt::format("definition {} is not allowed for public listing", *definition_ref));
  }

  PublishRequest request;
  request.listing_id = env.new_id();
  request.published_ts = *ts;
  if (options.capabilities) {
    std::string capability_id = env.new_id();
    std::string token = fmt::format("contact~{}~{}", capability_id, env.new_id());
    Timestamp expiry = env.now();
    expiry.unix_seconds += kCapabilityLifetimeSeconds;
    auto expires_at = format_rfc3339(expiry);
    if (!expires_at) co_return fail(std::move(expires_at.error()));
    auto registration = options.capabilities->register_capability(
        env.state, CapabilityRegistration{.capability_id = capability_id,
                                          .token_hash = contacts::hash_token(token),
                                          .listing_id = request.listing_id,
                                          .expires_at = std::move(*expires_at)});
    auto registered = co_await std::move(registration);
    if (!registered) co_return fail(std::move(registered.error()));
    request.contact_capability = std::move(token);
    request.capability_id = std::move(capability_id);
    request.capability_relay_url = std::move(*registered);
  }

  std::optional<CapabilityAt> registered;
  if (request.capability_id) registered = CapabilityAt{*request.capability_id, request.capability_relay_url};
  const std::string listing_id = request.listing_id;
  auto rest = publish_registered(env, options, c, std::move(request), std::move(thing), std::move(*definition_ref),
                                 index, governed);
  auto record = co_await std::move(rest);
  if (!record) {
    if (registered) {
      // Nobody holds its token, but the relay would keep it for months: it
      // is revoked like a withdrawn listing's.
      auto revoke = options.plane->enqueue_revoke(listing_id, c.thing_id, *registered);
      if (auto queued = co_await std::move(revoke); !queued) {
        // The outbox refused it too: asked of the relay once, now.
        auto now =
            options.capabilities->revoke_capability(registered->relay_url.value_or(""), registered->capability_id);
        if (auto revoked = co_await std::move(now); !revoked && !revoked.error().not_found) {
          trace::warn(kEngineTraceTarget, "capability of a failed publication left registered",
                      {{"listing_id", listing_id}, {"err", revoked.error().message}});
        }
      }
    }
    co_return fail(std::move(record.error()));
  }
  Tree out = Tree::object();
  out["contactCapabilityId"] = optional_text(record->contact_capability_id);
  out["datasetId"] = std::string(dataset::kListingsDatasetId);
  out["direction"] = record->direction;
  out["listingId"] = record->listing_id;
  out["publisherPublicNameHint"] = optional_text(record->publisher_public_name_hint);
  out["sourceThingId"] = record->source_thing_id;
  out["subjectText"] = optional_text(record->subject_text);
  out["tombstone"] = record->tombstone;
  co_return out;
}

async::Task<Result<Tree>> withdraw(commands::CommandEnv env, std::shared_ptr<PublicListingPlane> plane,
                                   std::string listing_id) {
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  auto task = plane->withdraw(std::move(listing_id), std::move(*ts));
  auto tombstone = co_await std::move(task);
  if (!tombstone) co_return fail(std::move(tombstone.error()));
  co_return withdrawal_reply(*tombstone);
}

async::Task<Result<Tree>> withdraw_for_thing(commands::CommandEnv env, std::shared_ptr<PublicListingPlane> plane,
                                             std::string thing_id) {
  auto ts = env.now_rfc3339();
  if (!ts) co_return fail(std::move(ts.error()));
  auto task = plane->withdraw_for_source_thing(thing_id, std::move(*ts));
  auto tombstone = co_await std::move(task);
  if (!tombstone) co_return fail(std::move(tombstone.error()));
  Tree out = withdrawal_reply(*tombstone);
  out["sourceThingId"] = thing_id;
  co_return out;
}

}  // namespace

bool ListingEngine::handles(std::size_t kind) const {
  return kind == command_kind_of<cmd::PublishPublicListing> || kind == command_kind_of<cmd::WithdrawPublicListing> ||
         kind == command_kind_of<cmd::WithdrawPublicListingForThing>;
}

async::Task<Result<json::Tree>> ListingEngine::handle(std::shared_ptr<AppState> state, Command command) {
  auto snapshots = commands::projection_snapshots(state);
  commands::CommandEnv env{std::move(state), std::move(snapshots)};
  if (auto* c = std::get_if<cmd::PublishPublicListing>(&command.value)) {
    auto task = publish(std::move(env), options_, std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::WithdrawPublicListing>(&command.value)) {
    auto task = withdraw(std::move(env), options_.plane, std::move(c->listing_id));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::WithdrawPublicListingForThing>(&command.value)) {
    auto task = withdraw_for_thing(std::move(env), options_.plane, std::move(c->thing_id));
    co_return co_await std::move(task);
  }
  co_return fail(fmt::format("{} is not handled by the listing plane", command.name()));
}

bool ListingEngine::answers(std::size_t kind) const {
  return kind == query_kind_of<qry::MarketplaceListingsNear> ||
         kind == query_kind_of<qry::MarketplaceListingsBySubject>;
}

async::Task<Result<json::Tree>> ListingEngine::answer(std::shared_ptr<QueryContext>, Query query) {
  if (const auto* q = query.get_if<qry::MarketplaceListingsNear>()) {
    // Not above 0 (NaN included).
    if (!(q->radius_km > 0)) co_return fail("radius_km must be positive");
    auto search =
        async::spawn_blocking([plane = options_.plane, lat = q->center_lat, lng = q->center_lng, radius = q->radius_km,
                               limit = bounded_limit(q->limit)] { return plane->query_near(lat, lng, radius, limit); });
    auto hits = co_await std::move(search);
    if (!hits) co_return fail(std::move(hits.error()));
    co_return hits_reply(*hits);
  }
  if (const auto* q = query.get_if<qry::MarketplaceListingsBySubject>()) {
    auto search =
        async::spawn_blocking([plane = options_.plane, text = commands::trimmed(q->query),
                               limit = bounded_limit(q->limit)] { return plane->query_by_subject(text, limit); });
    auto hits = co_await std::move(search);
    if (!hits) co_return fail(std::move(hits.error()));
    co_return hits_reply(*hits);
  }
  co_return fail(fmt::format("{} is not answered by the listing plane", query.name()));
}

std::shared_ptr<const processes::ListingLookups> listing_lookups(std::shared_ptr<const PublicListingPlane> plane) {
  return std::make_shared<PlaneLookups>(std::move(plane));
}

std::shared_ptr<processes::FormBoxProgressSink> form_box_progress_sink(
    std::shared_ptr<const PublicListingPlane> plane) {
  return std::make_shared<PlaneProgressSink>(std::move(plane));
}

namespace {

// The marketplace's rows, loaded before the first search asks (which waits
// for the load when it comes first).
void load_listings(const PublicListingPlane& plane) {
  if (auto loaded = plane.load_listings(); !loaded) {
    trace::warn(kEngineTraceTarget, "marketplace listings load failed", {{"error", loaded.error().message}});
  }
}

// The plane's first requests to the S3 service, off the start-up's path, and
// then the rows' load; the group's wait at shutdown covers them.
async::Task<void> pull_initial_catalog(std::shared_ptr<PublicListingPlane> plane, sync::SyncTasks::Member) {
  auto pull = async::spawn_blocking([plane] {
    plane->pull_initial_catalog();
    load_listings(*plane);
  });
  co_await std::move(pull);
}

}  // namespace

Result<ListingPlaneParts> open_listing_plane(async::Runtime& runtime, ListingPlaneOptions options) {
  auto outbox = PublicPlaneOutbox::open((options.app_data_dir / "public_plane_outbox.sqlite3").string());
  if (!outbox) return fail(std::move(outbox.error()));
  auto plane = PublicListingPlane::open(options.app_data_dir, *outbox, options.env);
  if (!plane) return fail(std::move(plane.error()));
  // What this installation published before, so that its things' deletions
  // and withdrawals still find their listings.
  if (auto restored = runtime.block_on((*plane)->restore_from_outbox()); !restored) {
    return fail(fmt::format("public plane outbox: {}", restored.error().message));
  }
  if (!options.tasks) options.tasks = std::make_shared<sync::SyncTasks>();
  if (!(*plane)->ready()) {
    runtime.spawn(pull_initial_catalog(*plane, options.tasks->enter()));
  } else {
    runtime.post_blocking([plane = *plane] { load_listings(*plane); });
  }
  auto engine = PublicPlaneEngine::create({.outbox = *outbox,
                                           .plane = *plane,
                                           .env = options.env,
                                           .capabilities = std::move(options.capabilities),
                                           .tasks = std::move(options.tasks),
                                           .limits = options.limits});
  (*plane)->bind_engine(engine);
  engine->start(&runtime);
  return ListingPlaneParts{.outbox = std::move(*outbox), .plane = std::move(*plane), .engine = std::move(engine)};
}

std::shared_ptr<ListingEngine> install_listing_engine(std::shared_ptr<AppState> state, ListingPlaneParts parts,
                                                      governed::GovernedDeps governed,
                                                      std::shared_ptr<people::PeopleEngine> people,
                                                      std::shared_ptr<ContactCapabilities> capabilities) {
  state->listing_plane = parts.plane;
  auto engine = std::make_shared<ListingEngine>(ListingEngine::Options{.plane = parts.plane,
                                                                       .engine = parts.engine,
                                                                       .governed = std::move(governed),
                                                                       .people = std::move(people),
                                                                       .capabilities = std::move(capabilities)});
  state->command_engines.push_back(engine);
  state->query_engines.push_back(engine);
  parts.engine->bind_app_state(state);
  return engine;
}

}  // namespace orvane::listings
