/*
 * Checks how environment variables become a plane configuration, and how a plane is then opened
 * over a folder store or an S3 store. The combination test passes plane_config_from_env a lookup
 * over a map, so the process environment cannot affect its result. The opening tests work in
 * temporary directories and look at the directories, errors and standard error that result. The S3
 * tests share one local server, whose request log shows what was sent; SetUp resets that log and
 * the injected faults, but not what the buckets hold. A failed catalog pull is reported on
 * standard error and leaves the plane open, while a directory that cannot be made fails the open
 * itself.
 */
#include "core/dataset/plane.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/dataset/tests/files_support.hpp"
#include "core/dataset/tests/s3_support.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Builds an EnvLookup that owns its map, so the lookup stays valid after the caller's map is gone.
// A name missing from the map gives nullopt, which is how a test says "unset"; a name mapped to ""
// gives an empty string, and the plane treats the two differently.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    // The map's default ordering compares std::string keys, so the string_view has to be copied
    // into a string before the search.
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Every combination of the plane's variables (each set to values of every
// kind it can hold, or unset) and of the deployment's default endpoint.
TEST(PlaneConfig, PicksTheStoreForEveryCombinationOfTheVariables) {
  // A value, or none for unset, with what it means.
  struct Backend {
    // Matching ignores case and surrounding blanks but needs the whole word: "  FileSystem \t"
    // selects the folder store, "filesystems" does not.
    std::optional<std::string> value;
    bool selects_folder;
  };
  struct Endpoint {
    std::optional<std::string> value;
    // A blank value counts as off, unlike an unset one, which leaves the choice to the
    // deployment's default.
    bool off;                 // selects the folder store
    std::string endpoint;     // the endpoint it names otherwise ("" when unset)
  };
  struct Setting {
    std::optional<std::string> value;
    // Blank values fall back to the default for bucket and region, and count as missing for the
    // two credentials. Values that count are not trimmed: " b " stays " b ".
    bool counts;              // set and not blank: used as it stands
  };
  // "s3" is listed as not selecting the folder store, yet it does not force the S3 store either:
  // with no endpoint and no default the folder store is still used.
  const Backend backends[] = {{std::nullopt, false}, {"  FileSystem \t", true}, {"Local", true}, {"fs", true},
                              {"FS ", true},         {"s3", false},             {" ", false},   {"filesystems", false}};
  // The endpoint is trimmed where the other settings are not, and the trimming covers the no-break
  // space U+00A0 as well as ASCII blanks. "local" is an endpoint name here, although the same word
  // selects the folder store as a backend.
  const Endpoint endpoints[] = {{std::nullopt, false, ""},
                                {"OFF", true, ""},
                                {"Fs", true, ""},
                                {"", true, ""},
                                {" \t ", true, ""},
                                {"local", false, "local"},
                                {" \u00a0https://s3.example:9000\n", false, "https://s3.example:9000"}};
  const Setting buckets[] = {{std::nullopt, false}, {" ", false}, {" b ", true}};
  const Setting regions[] = {{std::nullopt, false}, {"\t", false}, {"eu-west-1", true}};
  const Setting key_ids[] = {{std::nullopt, false}, {" ", false}, {"AKIDTEST", true}};
  const Setting secrets[] = {{std::nullopt, false}, {"", false}, {" SECRET ", true}};
  // Without a default, an unset S3_ENDPOINT means the folder store; with one, it means the
  // deployment's endpoint.
  const std::optional<std::string> defaults[] = {std::nullopt, "https://deployment.example"};

  int combinations = 0;
  for (const auto& backend : backends)
    for (const auto& endpoint : endpoints)
      for (const auto& bucket : buckets)
        for (const auto& region : regions)
          for (const auto& key_id : key_ids)
            for (const auto& secret : secrets)
              for (const auto& fallback : defaults) {
                ++combinations;
                std::map<std::string, std::string> vars;
                auto set = [&](const char* name, const std::optional<std::string>& v) {
                  // An unset value leaves its name out of the map altogether. Storing "" instead
                  // would turn an unset endpoint into "off" and hide the default.
                  if (v) vars[name] = *v;
                };
                set("DATASET_PLANE_BACKEND", backend.value);
                set("S3_ENDPOINT", endpoint.value);
                set("S3_BUCKET", bucket.value);
                set("S3_REGION", region.value);
                set("AWS_ACCESS_KEY_ID", key_id.value);
                set("AWS_SECRET_ACCESS_KEY", secret.value);
                const PlaneDefaults plane_defaults{fallback};
                const PlaneConfig config = plane_config_from_env(env_of(vars), plane_defaults);

                // What is meant: the folder store when the backend or the
                // endpoint says so; else the endpoint named, or the
                // deployment's when none is set, or else the folder store.
                std::optional<std::string> meant;
                if (!backend.selects_folder && !endpoint.off) {
                  meant = endpoint.value ? std::optional<std::string>(endpoint.endpoint) : fallback;
                }
                // Both halves are needed: an id without a secret, or the reverse, gives no S3
                // settings.
                const bool credentials = key_id.counts && secret.counts;
                std::string context;
                // Thousands of combinations share these expectations, so a failure has to print
                // the variables that led to it. The brackets make blanks at either end of a value
                // visible.
                for (const auto& [k, v] : vars) context += k + "=[" + v + "] ";
                context += "default=" + fallback.value_or("none");

                // The endpoint is resolved without regard to credentials, so it can name a server
                // even when the configuration ends up without S3 settings.
                EXPECT_EQ(resolve_s3_endpoint(env_of(vars), plane_defaults), meant) << context;
                EXPECT_EQ(config.bucket, bucket.counts ? *bucket.value : "public-listings") << context;
                // Stops the test on a mismatch, because the block below dereferences meant and
                // both credential values; they are known to be set only when the S3 settings are
                // present exactly as expected.
                ASSERT_EQ(config.s3.has_value(), meant && credentials) << context;
                if (config.s3) {
                  EXPECT_EQ(config.s3->endpoint, *meant) << context;
                  EXPECT_EQ(config.s3->region, region.counts ? *region.value : "garage") << context;
                  EXPECT_EQ(config.s3->access_key_id, *key_id.value) << context;
                  EXPECT_EQ(config.s3->secret_access_key, *secret.value) << context;
                }
                // A notice is due only when an endpoint was meant and the credentials fall short.
                // Choosing the folder store outright is no cause for one, even with both
                // credentials missing.
                if (meant && !credentials) {
                  const std::string missing = !key_id.counts && !secret.counts
                                                  ? "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are"
                                              : !key_id.counts ? "AWS_ACCESS_KEY_ID is"
                                                               : "AWS_SECRET_ACCESS_KEY is";
                  EXPECT_EQ(config.notice, "dataset-plane: " + missing +
                                               " not set, so the S3 store is not used; the plane keeps its objects "
                                               "in the local folder store")
                      << context;
                } else {
                  EXPECT_EQ(config.notice, std::nullopt) << context;
                }
                // A notice never shows a credential.
                if (config.notice) {
                  EXPECT_EQ(config.notice->find("AKIDTEST"), std::string::npos);
                  // The trailing blank matters: the notice may name AWS_SECRET_ACCESS_KEY, which
                  // contains "SECRET" followed by an underscore, so only the test's own value "
                  // SECRET " can match.
                  EXPECT_EQ(config.notice->find("SECRET "), std::string::npos);
                }
              }
  // Guards against a list that grows or shrinks unnoticed: 8 backends, 7 endpoints, 3 values for
  // each of four settings and 2 defaults make 9072 combinations. Adding a value to a list means
  // changing its factor here.
  EXPECT_EQ(combinations, 8 * 7 * 3 * 3 * 3 * 3 * 2);
}

// Uses a variable name of its own and unsets it at the end, so that the variables the plane reads
// keep their values for other tests.
TEST(PlaneConfig, ReadsTheProcessEnvironment) {
  ::setenv("ORVANE_PLANE_TEST_VAR", " x ", 1);
  // The blanks survive: trimming is left to the code that interprets a value.
  EXPECT_EQ(process_env("ORVANE_PLANE_TEST_VAR"), " x ");
  // A value that is not UTF-8 counts as unset.
  ::setenv("ORVANE_PLANE_TEST_VAR", "\xff\xfe", 1);
  EXPECT_EQ(process_env("ORVANE_PLANE_TEST_VAR"), std::nullopt);
  // env_or treats the undecodable value as unset too, and so gives the fallback rather than the
  // raw bytes.
  EXPECT_EQ(env_or("ORVANE_PLANE_TEST_VAR", "fallback"), "fallback");
  ::unsetenv("ORVANE_PLANE_TEST_VAR");
  EXPECT_EQ(process_env("ORVANE_PLANE_TEST_VAR"), std::nullopt);
}

TEST(OpenPlane, LaysOutTheFolderStoreAndItsCatalog) {
  testing::TempDir dir;
  const fs::path d = dir.path() / "data" / "dataset-plane";
  // With only the bucket set and no defaults, the endpoint resolves to nothing, which selects the
  // folder store. Neither "data" nor "dataset-plane" exists yet, so opening has to create the
  // parents as well.
  auto plane = open_plane(d, plane_config_from_env(env_of({{"S3_BUCKET", "b1"}})));
  ASSERT_TRUE(plane) << plane.error().message();
  EXPECT_TRUE(fs::is_directory(d / "catalog"));
  EXPECT_TRUE(fs::is_directory(d / "s3" / "b1"));
  // The cache directory belongs to the S3 layout; a folder store is read in place.
  EXPECT_FALSE(fs::exists(d / "cache"));
  EXPECT_EQ(plane->catalog().dir(), d / "catalog");
  EXPECT_FALSE(plane->catalog().remote());
  EXPECT_EQ(plane->store().local_root(), d / "s3" / "b1");
  ListingRecord r;
  r.listing_id = "L1";
  r.published_ts = "2026-05-01T10:00:00Z";
  // The record has no geohash, so its object goes under the placeholder segment "xxxx" seen in the
  // path below.
  ASSERT_TRUE(plane->publish_listing(r));
  EXPECT_TRUE(fs::exists(d / "s3/b1/marketplace.listings.v1/listings/2026-05-01/xxxx/L1.ndjson"));
}

TEST(OpenPlane, ReportsWhatCannotBeOpened) {
  testing::TempDir dir;
  // A regular file where a directory is needed makes creation fail without relying on permissions,
  // which would not stop a test run as root.
  dir.write("file", "x");
  auto below_file = open_plane(dir.path() / "file" / "plane", {});
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().kind(), PlaneError::Kind::Store);
  EXPECT_TRUE(below_file.error().message().starts_with("store: io: ")) << below_file.error().message();

  // As a path component ".." would lead out of the store's directory, so the name is refused
  // rather than joined to the path.
  auto bad_bucket = open_plane(dir.path() / "plane", PlaneConfig{.bucket = ".."});
  ASSERT_FALSE(bad_bucket);
  EXPECT_EQ(bad_bucket.error().message(), "store: io: refusing unsafe bucket name ..");

  // Here the store's own directory can be made and only the catalog's is blocked, so the error
  // carries the Catalog kind instead of Store.
  dir.write("p2/catalog", "x");
  auto catalog = open_plane(dir.path() / "p2", PlaneConfig{.bucket = "b"});
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error().kind(), PlaneError::Kind::Catalog);
  EXPECT_TRUE(catalog.error().message().starts_with("catalog: io: ")) << catalog.error().message();

  // The S3 store's cache and catalog directories.
  const PlaneConfig s3 = plane_config_from_env(env_of(
      {{"S3_ENDPOINT", "http://127.0.0.1:1"}, {"AWS_ACCESS_KEY_ID", "AK"}, {"AWS_SECRET_ACCESS_KEY", "SK"}}));
  // The cases below are about the S3 branch; without this check a configuration that fell back to
  // the folder store could fail for a different reason.
  ASSERT_TRUE(s3.s3);
  dir.write("p3/cache", "x");
  auto cache = open_plane(dir.path() / "p3", s3);
  ASSERT_FALSE(cache);
  EXPECT_EQ(cache.error().kind(), PlaneError::Kind::Store);
  EXPECT_TRUE(cache.error().message().starts_with("store: io: ")) << cache.error().message();
  dir.write("p4/catalog", "x");
  auto s3_catalog = open_plane(dir.path() / "p4", s3);
  ASSERT_FALSE(s3_catalog);
  EXPECT_TRUE(s3_catalog.error().message().starts_with("catalog: io: ")) << s3_catalog.error().message();
}

// Starts the server once for the suite and gives each test a fresh directory. Objects published by
// one test stay in the shared buckets, so a test that expects an empty bucket, as the first one
// does with public-listings, depends on no earlier test having published there.
class OpenS3Plane : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testing::S3rver(testing::S3rverOptions{.buckets = {"public-listings", "empty"}}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->clear_faults();
    server_->clear_requests();
  }

  // The defaults match the running server, so a test overrides just the part it wants to be wrong:
  // the bucket, the endpoint or the secret.
  static PlaneConfig config(std::string bucket = "public-listings", std::optional<std::string> endpoint = std::nullopt,
                            std::optional<std::string> secret = std::nullopt) {
    const auto& o = server_->options();
    return PlaneConfig{std::move(bucket),
                       S3PlaneSettings{endpoint.value_or(server_->endpoint()), o.region, o.access_key_id,
                                       secret.value_or(o.secret_access_key), fast_s3_options()},
                       std::nullopt};
  }
  // Opens the plane and returns it with what it wrote to standard error.
  std::pair<Publisher, std::string> open(const fs::path& d, const PlaneConfig& c) {
    ::testing::internal::CaptureStderr();
    auto plane = open_plane(d, c);
    // The capture has to end before the throw below. GoogleTest allows one stderr capture at a
    // time, so a capture left open would abort the next test that starts one.
    std::string err = ::testing::internal::GetCapturedStderr();
    // ASSERT macros return void and cannot be used in a function with a result; GoogleTest reports
    // the exception as a failure of the running test.
    if (!plane) throw std::runtime_error(plane.error().message());
    return {std::move(*plane), std::move(err)};
  }

  static testing::S3rver* server_;
  // GoogleTest constructs a new fixture object for each test, so this directory is not shared as
  // server_ is.
  testing::TempDir dir_;
};

testing::S3rver* OpenS3Plane::server_ = nullptr;

TEST_F(OpenS3Plane, LaysOutTheCacheAndPullsTheKnownCatalogs) {
  const fs::path a = dir_.path() / "a";
  auto [first, first_err] = open(a, config());
  EXPECT_EQ(first_err, "");
  EXPECT_TRUE(fs::is_directory(a / "cache"));
  EXPECT_TRUE(fs::is_directory(a / "catalog"));
  // No "s3" folder appears, since the objects live on the server and queries read from the cache
  // directory.
  EXPECT_FALSE(fs::exists(a / "s3"));
  EXPECT_EQ(first.store().query_root(), a / "cache");
  // The catalog's remote is the publisher's own store, so catalogs and data go to the same bucket.
  EXPECT_EQ(first.catalog().remote(), first.shared_store());
  // Nothing published yet: nothing pulled.
  EXPECT_TRUE(fs::is_empty(a / "catalog"));

  // Publishing a listing and a workflow run gives both known datasets a latest.json on the server,
  // which the second device can then pull.
  ListingRecord r;
  r.listing_id = "L1";
  r.source_thing_id = "T1";
  r.published_ts = "2026-05-01T10:00:00Z";
  ASSERT_TRUE(first.publish_listing(r));
  AnalyticsWorkflowRunRow run;
  run.started_ts = "2026-05-01T09:00:00Z";
  ASSERT_TRUE(first.publish_workflow_runs(std::vector<AnalyticsWorkflowRunRow>{run}));

  // A second device: what it held locally gives way to the remote documents.
  const fs::path b = dir_.path() / "b";
  fs::create_directories(b / "catalog");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // plane is opened. It is not JSON, so it could not be merged, only replaced.
  std::ofstream(b / "catalog/marketplace.listings.v1.json") << "stale";
  server_->clear_requests();
  auto [second, second_err] = open(b, config());
  EXPECT_EQ(second_err, "");
  // The bucket is checked once, before one GET per known dataset in a fixed order. Comparing the
  // whole log also shows that the pull sends no listing request and no writes.
  EXPECT_EQ(server_->requests(),
            (std::vector<std::string>{"HEAD /public-listings", "GET /public-listings/catalog/marketplace.listings.v1/latest.json",
                                      "GET /public-listings/catalog/analytics.workflow_runs.v1/latest.json"}));
  for (const char* doc : {"marketplace.listings.v1.json", "analytics.workflow_runs.v1.json"}) {
    // The pulled files match the first device's byte for byte, not merely in content.
    EXPECT_EQ(whole_file(b / "catalog" / doc), whole_file(a / "catalog" / doc)) << doc;
  }
  auto listings = second.catalog().get(kListingsDatasetId);
  ASSERT_TRUE(listings);
  ASSERT_EQ(listings->partitions.size(), 1u);
  EXPECT_EQ(listings->partitions[0].s3_uri, "s3://public-listings/" + listing_object_key(r));
}

TEST_F(OpenS3Plane, OpenedUnpulledItSendsNothingUntilItsPullIsRun) {
  const fs::path d = dir_.path() / "u";
  ::testing::internal::CaptureStderr();
  // The bucket does not exist, yet opening succeeds: the directories are local work, and the
  // missing bucket shows only once the pull runs.
  auto plane = open_plane_unpulled(d, config("no-such-bucket"));
  ASSERT_TRUE(plane) << plane.error().message();
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(fs::is_directory(d / "catalog"));
  initial_catalog_pull(*plane);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "dataset-plane: initial catalog pull failed: store: s3: bucket no-such-bucket does not exist\n");
  // The pull stops at the bucket check; no document is asked for after it fails.
  EXPECT_EQ(server_->requests(), std::vector<std::string>{"HEAD /no-such-bucket"});

  // The folder store has nothing to pull.
  auto folder = open_plane_unpulled(dir_.path() / "f", PlaneConfig{.bucket = "b"});
  ASSERT_TRUE(folder) << folder.error().message();
  ::testing::internal::CaptureStderr();
  initial_catalog_pull(*folder);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(OpenS3Plane, OpensWhenTheInitialPullFails) {
  const fs::path d = dir_.path() / "d";
  fs::create_directories(d / "catalog");
  // The text is not a valid document, so both failed pulls below must leave the file alone for it
  // to survive.
  std::ofstream(d / "catalog/marketplace.listings.v1.json") << "kept";

  // Nothing listens on the port, so the failure comes from the connection itself, at the bucket
  // check.
  auto [unreachable, err] =
      open(d, config("public-listings", fmt::format("http://127.0.0.1:{}", closed_loopback_port())));
  EXPECT_TRUE(err.starts_with("dataset-plane: initial catalog pull failed: store: s3: head_bucket: dispatch failure: "))
      << err;
  // The notice stays on one line however the transport words its error.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  EXPECT_EQ(whole_file(d / "catalog/marketplace.listings.v1.json"), "kept");

  // The service answers the bucket but not the documents.
  server_->inject(testing::S3rverFault{.kind = "status", .method = "GET", .status = 500});
  // The fault applies to GET, so the HEAD of the bucket passes and the pull fails at its first
  // document, one step later than above.
  auto [refused, err2] = open(d, config());
  EXPECT_EQ(err2,
            "dataset-plane: initial catalog pull failed: store: s3: get_object status=500 code= message= "
            "detail=ServiceError { status: 500, code: \"\", message: \"\" }\n");
  EXPECT_EQ(whole_file(d / "catalog/marketplace.listings.v1.json"), "kept");
}

TEST_F(OpenS3Plane, SaysSoWhenTheBucketDoesNotExist) {
  auto [plane, err] = open(dir_.path() / "d", config("no-such-bucket"));
  EXPECT_EQ(err, "dataset-plane: initial catalog pull failed: store: s3: bucket no-such-bucket does not exist\n");
  // Later calls still read the 404 as "not found".
  EXPECT_EQ(plane.store().get("k").error().message(), "object not found: k");
}

TEST_F(OpenS3Plane, RefusedCredentialsFailThePullWithoutShowingThem) {
  const std::string secret = "a-wrong-secret-of-some-length";
  // The key id is right and the secret wrong, so the server rejects the signature rather than an
  // unknown key. The failure surfaces at the first document's GET.
  auto [plane, err] = open(dir_.path() / "d", config("public-listings", std::nullopt, secret));
  EXPECT_TRUE(err.starts_with("dataset-plane: initial catalog pull failed: store: s3: get_object status=403 "
                              "code=SignatureDoesNotMatch message="))
      << err;
  EXPECT_EQ(err.find(secret), std::string::npos);
  EXPECT_EQ(err.find(server_->options().access_key_id), std::string::npos);
}

TEST_F(OpenS3Plane, TakesTheS3StoreFromTheEnvironmentOnlyWithCredentials) {
  const fs::path d = dir_.path() / "d";
  {
    // Pins or clears the variables that decide the store, so values from the machine running the
    // tests cannot leak in. The previous values come back at the end of the block.
    ScopedEnv backend("DATASET_PLANE_BACKEND", std::nullopt);
    ScopedEnv endpoint("S3_ENDPOINT", server_->endpoint());
    ScopedEnv bucket("S3_BUCKET", "empty");
    // One credential is missing while the endpoint is valid: the plane must fall back to the
    // folder store and say why.
    ScopedEnv key_id("AWS_ACCESS_KEY_ID", std::nullopt);
    ScopedEnv secret("AWS_SECRET_ACCESS_KEY", server_->options().secret_access_key);
    ::testing::internal::CaptureStderr();
    auto plane = open_plane_from_env(d);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(plane) << plane.error().message();
    EXPECT_EQ(err,
              "dataset-plane: AWS_ACCESS_KEY_ID is not set, so the S3 store is not used; the plane keeps its objects "
              "in the local folder store\n");
    // The fallback keeps the configured bucket name for its folder.
    EXPECT_EQ(plane->store().local_root(), d / "s3" / "empty");
    EXPECT_TRUE(server_->requests().empty());
  }
  {
    // The deployment's endpoint stands behind an unset S3_ENDPOINT.
    ScopedEnv backend("DATASET_PLANE_BACKEND", std::nullopt);
    ScopedEnv endpoint("S3_ENDPOINT", std::nullopt);
    ScopedEnv bucket("S3_BUCKET", "empty");
    ScopedEnv region("S3_REGION", std::nullopt);
    ScopedEnv key_id("AWS_ACCESS_KEY_ID", server_->options().access_key_id);
    ScopedEnv secret("AWS_SECRET_ACCESS_KEY", server_->options().secret_access_key);
    ::testing::internal::CaptureStderr();
    auto plane = open_plane_from_env(d, PlaneDefaults{server_->endpoint()});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(plane) << plane.error().message();
    // The bucket exists but holds no catalogs. Missing documents are normal for a new bucket and
    // are not reported.
    EXPECT_EQ(err, "");
    EXPECT_EQ(plane->store().local_root(), std::nullopt);
    // The directory still holds the folder store from the block above, but queries now read from
    // the cache.
    EXPECT_EQ(plane->store().query_root(), d / "cache");
    EXPECT_EQ(server_->requests().front(), "HEAD /empty");
  }
}

}  // namespace
}  // namespace orvane::dataset
