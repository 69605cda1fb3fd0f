// The composition root over real stores in a temporary data directory: the
// order of its steps and the texts it stops with.
#include "desktop/bootstrap/bootstrap.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/async/runtime.hpp"
#include "core/commands/handle_command.hpp"
#include "core/pairing/pairing_store.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/registry/registry_client.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/sync_engine.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::desktop {
namespace {

// Answers the data directory for the first `good_calls` calls, then fails.
class CountingPaths final : public host::RuntimePaths {
 public:
  // With good_calls 0 even the first request fails; with 2 the third one does.
  CountingPaths(std::filesystem::path dir, int good_calls) : dir_(std::move(dir)), good_(good_calls) {}
  Result<std::filesystem::path> app_data_dir() const override {
    // The count goes up on failing calls too, so calls() gives the number of requests made and not
    // of those answered.
    if (calls_++ >= good_) return fail("no home folder");
    return dir_;
  }
  // Neither counted nor made to fail, so the tests' call numbers refer to app_data_dir alone.
  Result<std::filesystem::path> download_dir() const override { return dir_; }
  Result<std::filesystem::path> picture_dir() const override { return dir_; }
  int calls() const { return calls_; }

 private:
  std::filesystem::path dir_;
  int good_;
  // Mutable because the interface's methods are const while the count has to change.
  mutable int calls_ = 0;
};

// Builds the application state over a temporary folder and a real async runtime, and takes it down
// again in a fixed order.
class Bootstrap : public ::testing::Test {
 protected:
  // The registry refresh must not leave the machine.
  void SetUp() override { ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1); }

  std::expected<std::shared_ptr<AppState>, BootstrapError> compose(std::shared_ptr<const host::RuntimePaths> paths) {
    // The build demands an entered runtime. The guard holds for this function only, so code after
    // compose goes through rt.block_on.
    async::Runtime::Enter entered(rt);
    auto sink = std::make_shared<testing::CallbackEventSink>([](std::string_view, const json::Tree&) {});
    // Takes a copy of the pointer, since paths is moved away in the next statement.
    auto media = std::make_shared<host::PathPlatformMedia>(paths);
    return build_app_state(std::move(paths), std::move(sink), std::move(media));
  }
  // Tears down in dependency order: the sync engine stops producing work, the projection is shut
  // down, the state is released, and only then are the remaining sync tasks waited for. Without
  // that wait a task could still be running when the next state opens the same folder.
  void stop(std::shared_ptr<AppState>& state) {
    // The state holds the engine through a more general type, so the cast is needed to reach
    // shutdown; if it yields null the step is skipped.
    if (auto engine = std::dynamic_pointer_cast<sync::SyncEngine>(state->sync_engine)) engine->shutdown();
    rt.block_on(state->thing_index->shutdown());
    state.reset();
    relay::testkit::wait_before_teardown([] { return sync::sync_tasks_in_flight() == 0; }, "a sync task");
  }

  async::Runtime rt{2, 2};
  testing::TempDir tmp;
};

TEST_F(Bootstrap, OutsideAnEnteredRuntimeItTouchesNothing) {
  auto paths = std::make_shared<testing::HeadlessRuntimePaths>(tmp / "data");
  auto sink = std::make_shared<testing::CallbackEventSink>([](std::string_view, const json::Tree&) {});
  // Called directly and not through compose, which would enter the runtime.
  auto state = build_app_state(paths, sink, std::make_shared<host::PathPlatformMedia>(paths));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message, "build_app_state must be called inside an entered async runtime");
  // The missing folder shows that the check comes before any work on disk.
  EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
}

TEST_F(Bootstrap, EachStepStopsTheStartWithItsOwnText) {
  // One way to make the start fail. The files in made show how far it got before stopping; they
  // are the ones that must exist, not a complete list.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<const host::RuntimePaths>()> paths;
    std::string message;            // a prefix
    std::vector<std::string> made;  // files that exist afterwards
  };
  const auto data = tmp / "data";
  // Most rows block a step by putting a directory where it expects a file, or a plain file where
  // it expects a directory. The counting rows fail a chosen request for the data directory
  // instead, and the presence or absence of the "path error: " prefix tells the second request
  // from the third.
  const std::vector<Case> cases = {
      {"no data directory at all",
       [] { return std::make_shared<CountingPaths>("/unused", 0); },
       "path error: app_data_dir: no home folder",
       {}},
      {"the event store path's call",
       [&] { return std::make_shared<CountingPaths>(data, 1); },
       "path error: app_data_dir: no home folder",
       {"install_id.json"}},
      {"the data directory's own call",
       [&] { return std::make_shared<CountingPaths>(data, 2); },
       "app_data_dir: no home folder",
       {"install_id.json"}},
      {"an unreadable install id",
       [&] {
         // Reading a directory as a file fails, which stands for an install id that exists but
         // cannot be read.
         std::filesystem::create_directories(data / "install_id.json");
         return std::make_shared<testing::HeadlessRuntimePaths>(data);
       },
       "io error: Is a directory",
       {}},
      {"a pairing store that cannot open",
       [&] {
         // SQLite cannot open a directory as a database.
         std::filesystem::create_directories(data / "pairing.sqlite3");
         return std::make_shared<testing::HeadlessRuntimePaths>(data);
       },
       "db open error: unable to open database file",
       {"install_id.json"}},
      {"a pairing secret that cannot be written",
       [&] {
         // The inner folder makes the directory non-empty, so it can be neither overwritten as a
         // file nor replaced by renaming one over it.
         std::filesystem::create_directories(data / "pairing_secret.bin" / "inside");
         return std::make_shared<testing::HeadlessRuntimePaths>(data);
       },
       "io error: ",
       {"install_id.json", "pairing.sqlite3"}},
      {"a public plane outbox that cannot open",
       [&] {
         std::filesystem::create_directories(data / "public_plane_outbox.sqlite3");
         return std::make_shared<testing::HeadlessRuntimePaths>(data);
       },
       "public plane outbox: worker thread closed",
       {"install_id.json", "definition_cache.sqlite3"}},
      {"a dataset plane that cannot open",
       [&] {
         std::filesystem::create_directories(data);
         // A plain file takes the name of the folder this store needs.
         std::ofstream(data / "dataset-plane") << "x";
         return std::make_shared<testing::HeadlessRuntimePaths>(data);
       },
       "store: io: ",
       {"install_id.json", "definition_cache.sqlite3"}},
      {"a definition cache that cannot open",
       [&] {
         std::filesystem::create_directories(data / "definition_cache.sqlite3");
         return std::make_shared<testing::HeadlessRuntimePaths>(data);
       },
       "unable to open database file",
       {"install_id.json"}},
      {"a blob folder that cannot be made",
       [&] {
         std::filesystem::create_directories(data);
         // The same obstacle for the blob folder: nothing can be created beneath a plain file.
         std::ofstream(data / "blobs") << "x";
         return std::make_shared<testing::HeadlessRuntimePaths>(data);
       },
       "Not a directory",
       {"install_id.json"}},
  };
  for (const Case& c : cases) {
    // A start stopped late lets go of the event store's files on its worker
    // thread, which may still be deleting them.
    for (int i = 0; i < 200; ++i) {
      // The overload with an error code reports failure without throwing, so the loop can try
      // again: up to 200 rounds of 10 milliseconds, about two seconds.
      std::error_code ec;
      std::filesystem::remove_all(data, ec);
      if (!ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The row's function runs only now, after the folder was cleared. Obstacles set up while the
    // table was being built would have been deleted by the first round.
    auto state = compose(c.paths());
    ASSERT_FALSE(state) << c.name;
    // A start stopped late waited for the tasks it had started.
    EXPECT_EQ(sync::sync_tasks_in_flight(), 0u) << c.name;
    // Compared as a prefix, because some texts end in details from the system or the library.
    EXPECT_TRUE(state.error().message.starts_with(c.message)) << c.name << ": " << state.error().message;
    for (const std::string& f : c.made) EXPECT_TRUE(std::filesystem::exists(data / f)) << c.name << " " << f;
  }
  // A data directory inside a plain file cannot hold the install id.
  tmp.write("plain", "x");
  // Here the whole message is compared: creating a folder below a regular file fails the same way
  // each time.
  auto blocked = compose(std::make_shared<testing::HeadlessRuntimePaths>(tmp / "plain" / "data"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "io error: Not a directory");
}

TEST_F(Bootstrap, TheStateHoldsTheStoresEnginesAndAStableIdentity) {
  // The limit is far above what a start uses, so this instance only counts.
  auto paths = std::make_shared<CountingPaths>(tmp / "data", 1000);
  auto state = compose(paths);
  ASSERT_TRUE(state) << state.error().message;
  std::shared_ptr<AppState> s = std::move(*state);
  EXPECT_EQ(paths->calls(), 4);  // install id, event store path, data directory, saved relay URL
  EXPECT_EQ(s->data_dir, tmp / "data");
  EXPECT_EQ(s->install_id.size(), 36u);
  EXPECT_TRUE(s->runtime_paths && s->event_sink && s->platform_media && s->event_store && s->thing_index &&
              s->registry_client && s->query_context && s->governed_things);
  EXPECT_TRUE(s->relay_client);
  EXPECT_TRUE(s->sync_engine);
  // The registry's query engine; the governed-thing, inventory, relay,
  // photo, plan, sync and listing engines for commands and queries; the
  // people, search and views engines for queries; the process, pairing,
  // grouping claim and contacts engines for commands.
  EXPECT_EQ(s->query_engines.size(), 11u);
  // The same seven shared engines plus four for commands only also make 11, so the two equal
  // counts do not mean equal lists.
  EXPECT_EQ(s->command_engines.size(), 11u);
  EXPECT_TRUE(s->listing_plane);
  // The contact stores, opened after the pairing store.
  for (const char* file : {"acting_as.sqlite3", "contact_consent.sqlite3", "blocked_installs.sqlite3"}) {
    EXPECT_TRUE(std::filesystem::exists(tmp / "data" / file)) << file;
  }
  // The pairing store, before the event store: its file and a private secret.
  EXPECT_TRUE(s->pairing_invites);
  EXPECT_TRUE(std::filesystem::exists(tmp / "data" / "pairing.sqlite3"));
  EXPECT_EQ(std::filesystem::file_size(tmp / "data" / "pairing_secret.bin"), 32u);
  // The mask keeps the nine read, write and execute bits, and the comparison is exact: read or
  // write access for group or others would fail it.
  EXPECT_EQ(std::filesystem::status(tmp / "data" / "pairing_secret.bin").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(s->blob_store);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "data" / "blobs"));
  EXPECT_TRUE(s->people_tree);
  // Confirms that the address set in SetUp reached the client, and so that the refresh stays on
  // this machine.
  EXPECT_EQ(s->registry_client->base_url(), "http://127.0.0.1:1");
  // Copied out first, because stop releases the state the text lives in.
  const std::string id = s->install_id;
  stop(s);
  // A second start over the same folder must find the stored id and not make a new one.
  auto again = compose(std::make_shared<testing::HeadlessRuntimePaths>(tmp / "data"));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->install_id, id);
  stop(*again);
}

TEST_F(Bootstrap, TheLandingBaseOfInviteLinksIsTheSettingAsSetUnlessItIsBlank) {
  struct Case {
    // Unset and empty are different inputs to the environment but must both lead to no base.
    const char* value;  // nullptr: unset
    std::optional<std::string> base;
  } cases[] = {{nullptr, std::nullopt},
               {"   ", std::nullopt},
               {"", std::nullopt},
               {" https://pair.example/ ", " https://pair.example/ "}};
  // The last row keeps its surrounding spaces in the result: blankness is judged on the content,
  // but the value itself is not trimmed.
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("PAIR_LANDING_BASE_URL", c.value, 1);
    } else {
      ::unsetenv("PAIR_LANDING_BASE_URL");
    }
    // The variable is in place before the state is built. Each round stops its state at the end,
    // so the next one can open the same folder.
    auto state = compose(std::make_shared<testing::HeadlessRuntimePaths>(tmp / "data"));
    ASSERT_TRUE(state) << state.error().message;
    auto store = std::dynamic_pointer_cast<pairing::PairingStore>((*state)->pairing_invites);
    // The cast gives null if the invites were served by another type, and the next line would then
    // dereference it.
    ASSERT_TRUE(store);
    EXPECT_EQ(store->landing_base(), c.base) << (c.value ? c.value : "<unset>");
    stop(*state);
  }
  ::unsetenv("PAIR_LANDING_BASE_URL");
}

// The plan's "me" is the Me person's installs as the people tree holds them:
// another install joining Me brings its assigned things into this plan, and
// a snapshot document keeps the Me installs of its cut.
TEST_F(Bootstrap, ThePlansMeIsTheMePersonsInstallsAndASnapshotKeepsThoseOfItsCut) {
  using namespace std::chrono_literals;
  auto state = compose(std::make_shared<testing::HeadlessRuntimePaths>(tmp / "data"));
  ASSERT_TRUE(state) << state.error().message;
  std::shared_ptr<AppState> s = std::move(*state);
  const std::string local = s->install_id;
  constexpr const char* kLaptop = "install-laptop";
  // Runs a command to completion. A failure is recorded and null returned, so the test goes on and
  // shows the later mismatches too.
  const auto send = [&](Command c) {
    auto r = rt.block_on(commands::handle_command(s, std::move(c)));
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : json::Tree();
  };
  const auto ask = [&](Query q) {
    // Commands append events, and queries read a projection that follows them. Without this wait a
    // query could answer from before the last command.
    EXPECT_TRUE(rt.block_on(s->thing_index->wait_until_caught_up(s->event_store, 60s)));
    auto r = rt.block_on(handle_query(*s->query_context, std::move(q)));
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : json::Tree();
  };
  // Undated, so they are "flexible" whatever today is.
  const auto flexible = [&] {
    std::vector<std::string> out;
    const json::Tree plan = ask(qry::GetMyPlan{"2026-03-01T00:00:00Z", "2026-03-02T00:00:00Z", 0});
    for (const auto& i : plan["flexible"]) {
      out.push_back(i["thingId"]);
    }
    return out;
  };
  const auto renders_laptop_task = [&](const std::string& doc) {
    const json::Tree render = ask(qry::GetDocumentRender{doc});
    // Without this check an empty render would count as "the laptop's task is absent" and let the
    // negative expectations pass for the wrong reason.
    EXPECT_FALSE(render["provenance"].empty()) << json::write_tree(render);
    for (const auto& p : render["provenance"]) {
      if (p["thingId"] == "laptop-task") return true;
    }
    return false;
  };

  EXPECT_TRUE(send(cmd::BootstrapMeIdentity{}).is_null());
  // The person must exist before its id can be asked for; AssignInstallId and UnassignInstall
  // below both need that id.
  const std::string me = ask(qry::GetPeople{})["mePersonId"];
  const std::string ts = "2026-01-01T00:00:00Z";
  std::vector<DomainEvent> seed;
  // Parents come before their children and things before their assignees. The laptop's task is
  // created by and assigned to kLaptop, which no person holds yet.
  seed.emplace_back(ThingCreated{"home", "", "Home", local, "thing", "", "en", ts});
  seed.emplace_back(ThingCreated{"folder", "home", "Folder", local, "thing", "", "en", ts});
  seed.emplace_back(ThingCreated{"local-task", "home", "Here", local, "thing", "", "en", "2026-01-02T00:00:00Z"});
  seed.emplace_back(ThingAssigneeAdded{"a1", "local-task", local, ts});
  seed.emplace_back(ThingCreated{"laptop-task", "home", "There", kLaptop, "thing", "", "en", "2026-01-01T00:00:00Z"});
  seed.emplace_back(ThingAssigneeAdded{"a2", "laptop-task", kLaptop, ts});
  // Written straight to the event store in one batch, which lets the test record events of another
  // install.
  ASSERT_TRUE(rt.block_on(s->event_store->append_batch(std::move(seed))).has_value());
  // The laptop's task is already in the log, but its assignee is not one of Me's installs, so only
  // the local task counts.
  EXPECT_EQ(flexible(), std::vector<std::string>{"local-task"});

  const std::string doc = send(cmd::CreateDocument{"folder", "Day", "schedule", std::nullopt, std::nullopt})["thingId"];
  // The first cut: Me consists of the local install alone.
  const std::string before_join =
      send(cmd::CreateDocumentSnapshot{.source_document_id = doc, .parent_id = "folder", .label = "Before"})["thingId"];
  EXPECT_FALSE(renders_laptop_task(doc));

  EXPECT_TRUE(send(cmd::AssignInstallId{kLaptop, me, std::nullopt}).is_null());
  // Joining is enough to bring the task in; no event of the task itself changed. It is listed
  // first although it was appended later; its creation time is a day earlier.
  EXPECT_EQ(flexible(), (std::vector<std::string>{"laptop-task", "local-task"}));
  EXPECT_TRUE(renders_laptop_task(doc));
  // The thing and its assignee were in the log before that cut; the laptop
  // joined Me after it.
  EXPECT_FALSE(renders_laptop_task(before_join));

  // The second cut, taken while the laptop belongs to Me.
  const std::string after_join =
      send(cmd::CreateDocumentSnapshot{.source_document_id = doc, .parent_id = "folder", .label = "After"})["thingId"];
  // After the laptop leaves, three documents tell the cases apart: the live one follows the
  // present and loses the task, the "After" snapshot keeps it, and the "Before" snapshot still has
  // never had it.
  EXPECT_TRUE(send(cmd::UnassignInstall{kLaptop, me, std::nullopt}).is_null());
  EXPECT_EQ(flexible(), std::vector<std::string>{"local-task"});
  EXPECT_FALSE(renders_laptop_task(doc));
  EXPECT_TRUE(renders_laptop_task(after_join));
  EXPECT_FALSE(renders_laptop_task(before_join));
  stop(s);
}

}  // namespace
}  // namespace orvane::desktop
