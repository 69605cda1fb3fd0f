#include "desktop/bootstrap/bootstrap.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "core/app/app_query_context.hpp"
#include "core/async/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/contacts/contact_device_inbox.hpp"
#include "core/contacts/contact_grouping_claims.hpp"
#include "core/contacts/contacts_engine.hpp"
#include "core/definition_kernel/text.hpp"
#include "core/governed/governed_engine.hpp"
#include "core/inventory/inventory_engine.hpp"
#include "core/listings/listing_engine.hpp"
#include "core/listings/relay_contact_capabilities.hpp"
#include "core/ocr/photo_ocr.hpp"
#include "core/pairing/pairing_engine.hpp"
#include "core/people/people_engine.hpp"
#include "core/people/people_projection.hpp"
#include "core/people/search_engine.hpp"
#include "core/people/views_engine.hpp"
#include "core/photos/photo_blob_tasks.hpp"
#include "core/photos/photo_engine.hpp"
#include "core/plan/plan_engine.hpp"
#include "core/processes/process_engine.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/queries/registry_query_engine.hpp"
#include "core/registry/registry_cache.hpp"
#include "core/registry/registry_client.hpp"
#include "core/relay_engine/relay_engine.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/catch_up_engine.hpp"
#include "core/sync/export_engine.hpp"
#include "core/sync/live_push_import.hpp"
#include "core/sync/sync_plugin.hpp"
#include "core/sync/things_collection_sync_coordinator.hpp"
#include "desktop/runtime/runtime_files.hpp"

namespace orvane::desktop {

namespace {

async::Task<Result<plan::InstallSet>> me_installs_now(std::shared_ptr<const PeopleTree> people,
                                                       std::string local_install_id) {
  plan::InstallSet out{local_install_id};
  if (!people) co_return out;
  auto view = co_await people->current();
  if (!view) co_return std::unexpected(std::move(view.error()));
  if (*view) {
    for (auto& id : (*view)->me_install_ids()) out.insert(std::move(id));
  }
  co_return out;
}

// The plan's "me": the live people tree for the log as it stands, a fold of
// the cut for a snapshot document.
plan::MeInstalls me_installs_from(std::shared_ptr<const PeopleTree> people) {
  return plan::MeInstalls{
      .current = [people](std::string id) { return me_installs_now(people, std::move(id)); },
      .of_events =
          [](std::span<const StoredDomainEvent> events, std::string_view id) {
            plan::InstallSet out{std::string(id)};
            for (auto& i : people::me_install_ids(people::build_people_tree(events, id), id)) out.insert(std::move(i));
            return out;
          },
  };
}

}  // namespace
namespace {

std::unexpected<BootstrapError> stop(std::string message) {
  return std::unexpected(BootstrapError{std::move(message)});
}

// PAIR_LANDING_BASE_URL as set (untrimmed), unless it is unset, not UTF-8 or
// blank.
std::optional<std::string> pair_landing_base() {
  const char* raw = std::getenv("PAIR_LANDING_BASE_URL");
  if (!raw) return std::nullopt;
  std::string value(raw);
  if (!is_valid_utf8(value) || definition_kernel::is_blank(value)) return std::nullopt;
  return value;
}

// The photo text recognition settings: the model download base of
// OCR_MODEL_BASE_URL as set, unless it is unset, not UTF-8 or blank.
ocr::PhotoOcrOptions photo_ocr_options() {
  ocr::PhotoOcrOptions options;
  const char* raw = std::getenv("OCR_MODEL_BASE_URL");
  if (raw && is_valid_utf8(raw) && !definition_kernel::is_blank(raw)) options.download.base_url = raw;
  return options;
}

// Runs once, detached; only reports. Counted with the replication tasks
// (its member), so that a host waiting for their end does not let go of the
// runtime while the blocking sync is still out.
async::Task<void> refresh_published_list(std::shared_ptr<RegistryClient> client, sync::SyncTasks::Member) {
  // Named first: GCC 12 destroys temporaries of a co_await expression twice.
  auto sync = [client] { return client->sync_published(); };
  auto task = async::spawn_blocking(std::move(sync));
  const PublishedSyncOutcome outcome = co_await std::move(task);
  if (outcome.error) {
    std::fprintf(stderr, "[registry] published sync skipped: %s\n", outcome.error->c_str());
  } else if (outcome.updated) {
    std::fprintf(stderr, "[registry] published list synced to revision %" PRId64 "\n", outcome.list_revision);
  }
}

// Runs once, detached: the first advancing command after start-up would
// otherwise pay the built-in definitions' refresh on its own time. Counted
// with the replication tasks for the same reason as the published sync.
async::Task<void> warm_processes(std::shared_ptr<processes::ProcessEngine> engine, sync::SyncTasks::Member) {
  auto warm = engine->warm();
  if (auto done = co_await std::move(warm); !done) {
    std::fprintf(stderr, "[processes] warm-up skipped: %s\n", done.error().message.c_str());
  }
}

// Runs once, detached: envelopes rejected by an older allow-list come in
// now, and the index is rebuilt when any did.
async::Task<void> replay_rejected_imports(std::shared_ptr<sync::ImportPipeline> pipeline,
                                          std::shared_ptr<projection::ThingIndexProjection> thing_index,
                                          std::shared_ptr<EventStore> store, sync::SyncTasks::Member) {
  auto replay = pipeline->replay_rejected_now_allowed();
  auto stats = co_await std::move(replay);
  if (!stats) {
    std::fprintf(stderr, "import inbox rejected replay failed: %s\n", stats.error().message.c_str());
    co_return;
  }
  if (stats->imported == 0) co_return;
  auto invalidate = thing_index->invalidate();
  if (auto r = co_await std::move(invalidate); !r) {
    std::fprintf(stderr, "thing index invalidation after replay failed: %s\n", r.error().message.c_str());
    co_return;
  }
  auto rebuild = thing_index->rebuild_from_event_store(store);
  if (auto r = co_await std::move(rebuild); !r) {
    std::fprintf(stderr, "thing index rebuild after replay failed: %s\n", r.error().message.c_str());
  }
}

}  // namespace

std::expected<std::shared_ptr<AppState>, BootstrapError> build_app_state(
    std::shared_ptr<const host::RuntimePaths> runtime_paths, std::shared_ptr<host::EventSink> event_sink,
    std::shared_ptr<host::PlatformMedia> platform_media, BootstrapOptions bootstrap_options) {
  // 1
  async::Runtime* runtime = async::Runtime::current();
  if (!runtime) return stop("build_app_state must be called inside an entered async runtime");
  // 2
  auto install_id = load_or_create_install_id(*runtime_paths);
  if (!install_id) return stop(install_id.error().display());
  // 3
  auto store_path = domain_event_store_path(*runtime_paths);
  if (!store_path) return stop(store_path.error().display());
  // 4
  auto data_dir = runtime_paths->app_data_dir();
  if (!data_dir) return stop("app_data_dir: " + data_dir.error().message);
  const std::shared_ptr<Env> env = bootstrap_options.env ? bootstrap_options.env : system_env();
  // The photo blobs' background tasks: started by imports, acknowledgements,
  // joins and the photo commands, bound to the state once it exists.
  auto photo_tasks = std::make_shared<photos::PhotoBlobTasks>(photos::PhotoBlobTaskOptions{.runtime = runtime});
  // 5
  auto pairing_store = pairing::PairingStore::open(*data_dir / std::string(pairing::kPairingDbFileName),
                                                   *data_dir / std::string(pairing::kPairingSecretFileName),
                                                   pair_landing_base(), env);
  if (!pairing_store) return stop(pairing_store.error().display());
  // 6-8
  auto acting_as = contacts::ActingAsStore::open(*data_dir / std::string(contacts::kActingAsFileName),
                                                 [env] { return env->new_uuid(); });
  if (!acting_as) return stop(acting_as.error().display());
  auto consent = contacts::ContactConsentStore::open(*data_dir / std::string(contacts::kContactConsentFileName));
  if (!consent) return stop(consent.error().display());
  auto blocks = contacts::BlockStore::open(*data_dir / std::string(contacts::kBlockedInstallsFileName));
  if (!blocks) return stop(blocks.error().display());
  // 9
  EventStoreOptions options;
  options.purge_selector = things_collection_purge_selector();
  auto event_store = SqliteDomainEventStore::open(store_path->string(), std::move(options));
  if (!event_store) return stop(event_store.error().message());
  std::shared_ptr<EventStore> store = std::move(*event_store);
  // 10, 11
  auto outbox = sync::ExportProjection::open(store_path->string());
  if (!outbox) return stop(outbox.error().message);
  auto inbox = sync::ImportInbox::open(store_path->string());
  if (!inbox) return stop(inbox.error().message);
  // 12, 13
  auto push_slot = std::make_shared<relay::WsRelayTransport>();
  auto delivery = std::make_shared<sync::DeliveryEngine>(event_sink);
  // 14, 15
  auto cursors = sync::StreamCursorStore::open((*data_dir / "sync_inbox_cursors.sqlite3").string());
  if (!cursors) return stop(cursors.error().message);
  if (auto n = (*cursors)->invalidate_legacy_validated_without_tuple(); n && *n > 0) {
    std::fprintf(stderr, "stream cursor migration: invalidated %llu legacy validated rows\n",
                 static_cast<unsigned long long>(*n));
  }
  // 16
  auto checkpoints =
      projection::ProjectionCheckpointStore::open((*data_dir / "projection_checkpoints.sqlite3").string());
  if (!checkpoints) return stop(checkpoints.error().message);
  // 17
  auto notifier = sync::DomainImportNotifier::create(event_sink);
  // 18
  auto thing_index = projection::ThingIndexProjection::open(std::move(*checkpoints), notifier);
  thing_index->start(store, runtime);
  // 19-22
  sync::SyncEngineOptions engine_options{
      *outbox, std::make_shared<sync::WsPushTransport>(push_slot, env), env, event_sink, delivery, thing_index, {},
      *cursors};
  engine_options.event_store = store;
  engine_options.photo_uploads = photo_tasks;
  auto sync_engine = sync::SyncEngine::create(std::move(engine_options));
  sync_engine->start(runtime);
  // Every replication task joins the engine's group: shutdown ends them all.
  const auto sync_tasks = sync_engine->tasks();
  photo_tasks->set_group(sync_tasks);
  sync::DeliveryEngine::start(delivery, store, runtime, sync_tasks);
  sync::ImportPipelineOptions pipeline_options;
  pipeline_options.install_id = *install_id;
  pipeline_options.inbox = *inbox;
  pipeline_options.event_store = store;
  pipeline_options.domain_import_notifier = notifier;
  pipeline_options.event_sink = event_sink;
  pipeline_options.sync_engine = sync_engine;
  pipeline_options.export_projection = *outbox;
  pipeline_options.stream_cursors = *cursors;
  pipeline_options.thing_index = [thing_index] { return thing_index->get(); };
  pipeline_options.env = env;
  // Claims about this device that would put another install under Me need
  // an invite of this device behind them.
  pipeline_options.grouping_claims = std::make_shared<contacts::ImportedGroupingClaims>(*pairing_store, env);
  pipeline_options.photo_blobs = photo_tasks;
  auto pipeline = std::make_shared<sync::ImportPipeline>(std::move(pipeline_options));
  sync::CatchUpTaskOptions catch_up_options;
  catch_up_options.pipeline = pipeline;
  catch_up_options.cursors = *cursors;
  catch_up_options.projection = thing_index;
  catch_up_options.event_sink = event_sink;
  catch_up_options.env = env;
  catch_up_options.runtime = runtime;
  catch_up_options.tasks = sync_tasks;
  sync::ExportEngine::start({*outbox, *install_id, sync_engine, thing_index, env, sync_tasks}, store, runtime);
  // 26
  auto cache = RegistryCache::open(*data_dir / "definition_cache.sqlite3", resolve_definitions_override_dir(*data_dir));
  // A start-up that fails from here on ends what it started: the
  // projection's task would go on folding for nobody, and the replication
  // tasks would hold the stores open, beyond a host that ends the start-up
  // without ending the process. The projection is held here: the state
  // takes it over below.
  auto abandon = [&, projection = thing_index](std::string message) {
    runtime->block_on(projection->shutdown());
    sync_engine->shutdown();
    (void)sync_tasks->wait_ended(std::chrono::seconds(30));
    return stop(std::move(message));
  };
  if (!cache) return abandon(cache.error().message);
  auto registry = std::make_shared<RegistryClient>(std::move(*cache));
  runtime->spawn(refresh_published_list(registry, sync_tasks->enter()));
  // 27-29. The public plane outbox, the listing plane over the dataset plane
  // (its maps rebuilt from the outbox) and the engine that drains it. Each
  // listing is published with a contact capability registered at the relay
  // under the focused acting-as handle, revoked once the listing is
  // withdrawn.
  const auto capabilities = listings::relay_contact_capabilities(*acting_as);
  auto listing_plane = listings::open_listing_plane(
      *runtime, {.app_data_dir = *data_dir, .env = env, .capabilities = capabilities, .tasks = sync_tasks});
  if (!listing_plane) return abandon(listing_plane.error().message);
  // 33
  auto state = std::make_shared<AppState>();
  state->install_id = std::move(*install_id);
  state->env = env;
  state->data_dir = *data_dir;
  state->runtime_paths = std::move(runtime_paths);
  state->event_sink = std::move(event_sink);
  state->platform_media = std::move(platform_media);
  state->event_store = std::move(store);
  state->thing_index = std::move(thing_index);
  state->registry_client = registry;
  // Set before anything can import a deletion (the replay of rejected
  // imports below): each imported ThingDeleted withdraws its listing.
  state->listing_plane = listing_plane->plane;
  state->query_engines.push_back(std::make_shared<RegistryQueryEngine>(registry));
  // The governed-thing engine: the governed road of AddThing, its commands
  // and queries, and the appearance lines of thing records.
  // Failed resolutions are remembered for 30 s on the state's clock.
  auto governed = std::make_shared<governed::GovernedThings>(state->event_store, registry,
                                                             governed::DefinitionsOptions{.env = state->env});
  state->governed_things = governed;
  // Replicated stock adjustments are checked against the lines the
  // governed fold last gave.
  pipeline->set_stock_lines([log = governed->deps().log]() -> std::shared_ptr<const views::StockLedger> {
    auto latest = log->latest();
    return latest ? latest->stock : nullptr;
  });
  state->command_engines.push_back(governed);
  state->query_engines.push_back(governed);
  // Stock, units and the built-in packs, over the governed engine's log.
  auto inventory = std::make_shared<inventory::InventoryEngine>(governed->deps());
  state->command_engines.push_back(inventory);
  state->query_engines.push_back(inventory);
  // Processes and deals over the same log; offers come from the listing
  // plane, and FormBox progress goes to its workflow-run dataset.
  auto process_engine =
      processes::install_process_engine(*state, governed->deps(), listings::listing_lookups(listing_plane->plane),
                                        listings::form_box_progress_sink(listing_plane->plane));
  runtime->spawn(warm_processes(std::move(process_engine), sync_tasks->enter()));
  // 23. The relay client; its sessions run on the runtime of the command
  // that connects them.
  relay::WsClientOptions relay_options;
  relay_options.clock = relay::steady_relay_clock();
  if (bootstrap_options.relay_timings) relay_options.timings = *bootstrap_options.relay_timings;
  relay_options.services.sync_engine = sync_engine;
  relay_options.services.photo_blobs = photo_tasks;
  relay_options.services.live_push_import = std::make_shared<sync::LivePushImporter>(pipeline);
  // The contact commands over the stores of steps 6-8; the device inbox
  // (live pushes and the catch-up of each session) applies contact pings.
  auto contacts_engine = contacts::install_contacts_engine(
      *state, {.consent = *consent,
               .blocks = *blocks,
               .acting_as = *acting_as,
               .log = nullptr,
               .stream_cursors = *cursors,
               .outbox = *outbox,
               .listings = listings::listing_lookups(listing_plane->plane),
               .governed = governed->deps(),
               .network = nullptr});
  auto device_inbox = std::make_shared<contacts::ContactDeviceInbox>(
      state, contacts_engine, *cursors, std::make_shared<sync::CatchUpTaskSpawner>(std::move(catch_up_options)),
      sync_tasks);
  relay_options.services.device_inbox_import = device_inbox;
  relay_options.services.catch_up = device_inbox;
  auto relay_engine = relay::install_relay_engine(*state, std::move(relay_options), push_slot);
  // 24. The subscriptions follow the collections of the log, from the
  // start: every local collection replicates once the device joins one.
  auto coordinator = sync::ThingsCollectionSyncCoordinator::create(
      {relay_engine->client(), state->event_store, sync_engine, state->thing_index, sync_tasks});
  coordinator->start(runtime);
  state->things_collection_sync = coordinator;
  // 25. The photos' blob folder, AddPhotoThing (with the text recognition
  // of each added photo), the photo blob commands and queries.
  if (auto photos = photos::install_photo_engine(state, *data_dir,
                                                 ocr::photo_ocr_spawner(photo_ocr_options(), sync_tasks), photo_tasks);
      !photos) {
    return abandon(photos.error().message);
  }
  // Photos whose text recognition waited for its models are tried again.
  ocr::spawn_waiting_photo_ocr(state, std::make_shared<const ocr::PhotoOcrOptions>(photo_ocr_options()), runtime,
                               sync_tasks);
  // 31
  runtime->spawn(replay_rejected_imports(pipeline, state->thing_index, state->event_store, sync_tasks->enter()));
  // 34
  sync::install_sync_plugin(state, {*outbox, *inbox, *cursors, sync_engine, delivery, pipeline, relay_engine->client()});
  // The pairing commands, over the store of step 5.
  pairing::install_pairing_engine(
      *state, {.store = *pairing_store, .stream_cursors = *cursors, .sync_engine = sync_engine, .network = nullptr});
  // The people tree kept current from the log: the people commands' checks,
  // the Me installs, GetPeople.
  auto people_engine = people::install_people_engine(*state);
  // Time budgets, the plan, the scheduled plan and documents; "me" is the
  // Me person's installs in the people tree.
  plan::install_plan_engine(*state, me_installs_from(state->people_tree));
  // Publishing and withdrawing listings, and the marketplace searches.
  listings::install_listing_engine(state, std::move(*listing_plane), governed->deps(), people_engine, capabilities);
  // Local search over the snapshots of the thing index, the governed state,
  // the people tree and the chat messages.
  people::install_search_engine(*state, people_engine, governed->deps().log);
  // The install and collection activity views and the device claim graph.
  people::install_views_engine(*state);
  // Its first fold of the log happens on the first call that needs it: a
  // detached start-up fold still reading when the runtime ends would be
  // left suspended there.
  state->query_context = make_app_query_context(*state, [governed] { return governed->appearance(); });
  return state;
}

}  // namespace orvane::desktop
