/*
 * Checks the plane's configuration rules on maps that stand in for the environment, and the
 * opening of a plane on real temporary directories. The configuration tests go through the lookup
 * returned by env_of, so variables of the machine that runs them have no effect. The opening tests
 * then look at the resulting directories, the published file and the error texts.
 */
#include "dataset-publish/plane.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testing/temp_dir.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The map moves into the closure, so the lookup stays usable after env_of has returned and its
  // argument is gone.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(PlaneConfig, ChoosesTheStoreFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> endpoint;
  };
  const Case cases[] = {
      // Nothing set: the folder store (no endpoint is built in).
      {{}, std::nullopt},
      {{{"DATASET_PLANE_BACKEND", "  FileSystem \t"}, {"S3_ENDPOINT", "https://s3.example"}}, std::nullopt},
      {{{"DATASET_PLANE_BACKEND", "Local"}, {"S3_ENDPOINT", "https://s3.example"}}, std::nullopt},
      {{{"DATASET_PLANE_BACKEND", "fs"}, {"S3_ENDPOINT", "https://s3.example"}}, std::nullopt},
      {{{"DATASET_PLANE_BACKEND", "s3"}}, std::nullopt},
      {{{"DATASET_PLANE_BACKEND", " "}, {"S3_ENDPOINT", "https://s3.example"}}, "https://s3.example"},
      {{{"DATASET_PLANE_BACKEND", "s3"}, {"S3_ENDPOINT", " \u00a0https://s3.example:9000\n"}},
       "https://s3.example:9000"},
      {{{"S3_ENDPOINT", "OFF"}}, std::nullopt},
      {{{"S3_ENDPOINT", "Fs"}}, std::nullopt},
      {{{"S3_ENDPOINT", ""}}, std::nullopt},
      {{{"S3_ENDPOINT", "   "}}, std::nullopt},
      // Only the backend variable knows "local" as a keyword.
      {{{"S3_ENDPOINT", "local"}}, "local"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_s3_endpoint(env_of(c.vars)), c.endpoint);
    const PlaneConfig config = plane_config_from_env(env_of(c.vars));
    EXPECT_EQ(config.s3.has_value(), c.endpoint.has_value());
    // The line above records a mismatch without stopping the test, so the settings are read only
    // when they exist.
    if (config.s3) EXPECT_EQ(config.s3->endpoint, *c.endpoint);
  }
}

TEST(PlaneConfig, ReadsSettingsUntrimmedWithTheirDefaults) {
  EXPECT_EQ(env_or("S3_BUCKET", "public-listings", env_of({})), "public-listings");
  // A blank value falls back to the default, while the next line keeps the spaces around a value
  // that is not blank.
  EXPECT_EQ(env_or("S3_BUCKET", "public-listings", env_of({{"S3_BUCKET", " \t "}})), "public-listings");
  EXPECT_EQ(env_or("S3_BUCKET", "public-listings", env_of({{"S3_BUCKET", " b "}})), " b ");
  const PlaneConfig s3 = plane_config_from_env(env_of({{"S3_ENDPOINT", "https://s3.example"}}));
  EXPECT_EQ(s3.bucket, "public-listings");
  ASSERT_TRUE(s3.s3);
  EXPECT_EQ(s3.s3->region, "garage");
  // No credential is compiled in.
  EXPECT_EQ(s3.s3->access_key_id, "");
  EXPECT_EQ(s3.s3->secret_access_key, "");
  const PlaneConfig set = plane_config_from_env(env_of({{"S3_ENDPOINT", "https://s3.example"},
                                                        {"S3_REGION", "eu"},
                                                        {"AWS_ACCESS_KEY_ID", "AK"},
                                                        {"AWS_SECRET_ACCESS_KEY", "SK"},
                                                        {"S3_BUCKET", "mine"}}));
  EXPECT_EQ(set.bucket, "mine");
  EXPECT_EQ(set.s3->region, "eu");
  EXPECT_EQ(set.s3->access_key_id, "AK");
  EXPECT_EQ(set.s3->secret_access_key, "SK");
}

TEST(OpenPlane, LaysOutTheFolderStoreAndItsCatalog) {
  testing::TempDir dir;
  // Neither "data" nor "dataset-plane" exists yet, so opening has to create the missing parents
  // too.
  const fs::path d = dir.path() / "data" / "dataset-plane";
  auto plane = open_plane(d, plane_config_from_env(env_of({{"S3_BUCKET", "b1"}})));
  // gtest evaluates the streamed message only on failure, so error() is not called on a plane that
  // opened.
  ASSERT_TRUE(plane) << plane.error().message();
  EXPECT_TRUE(fs::is_directory(d / "catalog"));
  EXPECT_TRUE(fs::is_directory(d / "s3" / "b1"));
  // Opening creates the catalog and store directories but no cache directory.
  EXPECT_FALSE(fs::exists(d / "cache"));
  EXPECT_EQ(plane->catalog().dir(), d / "catalog");
  EXPECT_FALSE(plane->catalog().remote());
  EXPECT_EQ(plane->store().local_root(), d / "s3" / "b1");
  ListingRecord r;
  r.listing_id = "L1";
  r.published_ts = "2026-05-01T10:00:00Z";
  ASSERT_TRUE(plane->publish_listing(r));
  // The path holds the day of published_ts, 2026-05-01, and the file is named after listing_id.
  EXPECT_TRUE(fs::exists(d / "s3/b1/marketplace.listings.v1/listings/2026-05-01/xxxx/L1.ndjson"));
}

TEST(OpenPlane, ReportsWhatCannotBeOpened) {
  testing::TempDir dir;
  dir.write("file", "x");
  // "file" is a regular file, so no directory can be made below it. This fails before the empty
  // bucket name of the default configuration is looked at.
  auto below_file = open_plane(dir.path() / "file" / "plane", {});
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().kind(), PlaneError::Kind::Store);
  EXPECT_TRUE(below_file.error().message().starts_with("store: io: ")) << below_file.error().message();

  auto bad_bucket = open_plane(dir.path() / "plane", PlaneConfig{"..", std::nullopt});
  ASSERT_FALSE(bad_bucket);
  EXPECT_EQ(bad_bucket.error().message(), "store: io: refusing unsafe bucket name ..");

  // A regular file occupies the catalog's place. The store on p2/s3 opens first, so the failure
  // comes from the later step and carries the Catalog kind.
  dir.write("p2/catalog", "x");
  auto catalog = open_plane(dir.path() / "p2", PlaneConfig{"b", std::nullopt});
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error().kind(), PlaneError::Kind::Catalog);
  EXPECT_TRUE(catalog.error().message().starts_with("catalog: io: ")) << catalog.error().message();

  auto s3 = open_plane(dir.path() / "p3", plane_config_from_env(env_of({{"S3_ENDPOINT", "https://s3.example"}})));
  ASSERT_FALSE(s3);
  EXPECT_EQ(s3.error().message(), "store: s3: the S3 object store is not available in this build");
}

}  // namespace
}  // namespace orvane::dataset
