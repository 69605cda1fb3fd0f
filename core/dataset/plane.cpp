/*
 * Turns environment lookups into a configuration, and that configuration into a publisher over
 * either a local folder store or an S3 store. The choice of store is made once, while the
 * configuration is built; opening only checks whether S3 settings are present. Opening and the
 * first catalog pull are separate steps, run back to back by open_plane or spaced out by a caller
 * of the unpulled variant. Failures to make directories or open a store are returned, while a
 * failed pull is only printed and leaves the publisher usable.
 */
#include "core/dataset/plane.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include "core/base/utf8.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

// Bytes outside A to Z, those of multi-byte characters included, pass through unchanged, and the
// process locale plays no part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> resolve_s3_endpoint(const EnvLookup& env, const PlaneDefaults& defaults) {
  // Only these three words decide anything here; any other value, a blank one included, leaves the
  // choice to S3_ENDPOINT.
  if (auto backend = env("DATASET_PLANE_BACKEND")) {
    const std::string choice = ascii_lower(trim_white_space(*backend));
    if (choice == "filesystem" || choice == "local" || choice == "fs") return std::nullopt;
  }
  auto endpoint = env("S3_ENDPOINT");
  // Unset and blank differ: unset takes the deployment's default as it stands, while a variable
  // set to "" turns S3 off even when a default exists.
  if (!endpoint) return defaults.s3_endpoint;
  const std::string_view trimmed = trim_white_space(*endpoint);
  const std::string lowered = ascii_lower(trimmed);
  if (trimmed.empty() || lowered == "off" || lowered == "fs") return std::nullopt;
  // The lowered copy serves only the comparisons, so the endpoint keeps its own letter case.
  return std::string(trimmed);
}

std::string env_or(std::string_view name, std::string_view fallback, const EnvLookup& env) {
  if (auto value = env(name); value && !trim_white_space(*value).empty()) return std::move(*value);
  return std::string(fallback);
}

PlaneConfig plane_config_from_env(const EnvLookup& env, const PlaneDefaults& defaults) {
  PlaneConfig config;
  // Set before the early returns below, because the folder store needs the bucket name too.
  config.bucket = env_or("S3_BUCKET", "public-listings", env);
  auto endpoint = resolve_s3_endpoint(env, defaults);
  if (!endpoint) return config;
  // With an empty fallback, unset and blank credentials both come back empty, so one empty() test
  // covers both.
  std::string key_id = env_or("AWS_ACCESS_KEY_ID", "", env);
  std::string secret = env_or("AWS_SECRET_ACCESS_KEY", "", env);
  if (key_id.empty() || secret.empty()) {
    // At least one of the two is empty here, so the last branch means that only the secret is
    // missing. The verb travels with the names to keep the sentence grammatical.
    const std::string_view missing = key_id.empty() && secret.empty() ? "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are"
                                     : key_id.empty()                 ? "AWS_ACCESS_KEY_ID is"
                                                                      : "AWS_SECRET_ACCESS_KEY is";
    config.notice = fmt::format(
        "dataset-plane: {} not set, so the S3 store is not used; the plane keeps its objects in the local folder store",
        missing);
    // Leaving config.s3 unset is what makes the opening code take the folder store.
    return config;
  }
  config.s3 = S3PlaneSettings{std::move(*endpoint), env_or("S3_REGION", "garage", env), std::move(key_id),
                              std::move(secret), S3StoreOptions{}};
  return config;
}

std::expected<Publisher, PlaneError> open_plane_unpulled(const fs::path& dir, const PlaneConfig& config) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(PlaneError::store(ObjectStoreError::io(ec)));
  if (config.notice) std::fprintf(stderr, "%s\n", config.notice->c_str());
  const fs::path catalog_dir = dir / kPlaneCatalogDir;
  if (!config.s3) {
    auto store = FsObjectStore::open(dir / kPlaneFolderStoreDir, config.bucket);
    if (!store) return std::unexpected(PlaneError::store(std::move(store.error())));
    // Made only after the store has opened, so a store failure returns before the catalog
    // directory is created.
    fs::create_directories(catalog_dir, ec);
    if (ec) return std::unexpected(PlaneError::catalog(CatalogError::io(ec.message())));
    return Publisher(DatasetCatalog(catalog_dir), std::make_shared<const FsObjectStore>(std::move(*store)));
  }

  const S3PlaneSettings& s3 = *config.s3;
  auto store = S3ObjectStore::open(s3.endpoint, config.bucket, s3.region, s3.access_key_id, s3.secret_access_key,
                                   dir / kPlaneCacheDir, s3.options);
  if (!store) return std::unexpected(PlaneError::store(std::move(store.error())));
  fs::create_directories(catalog_dir, ec);
  if (ec) return std::unexpected(PlaneError::catalog(CatalogError::io(ec.message())));
  // The catalog must be given the store before the next line moves it away; in the other order
  // with_remote would receive a moved-from value.
  DatasetCatalog catalog = DatasetCatalog(catalog_dir).with_remote(*store);
  return Publisher(std::move(catalog), std::shared_ptr<const ObjectStore>(std::move(*store)));
}

void initial_catalog_pull(const Publisher& publisher) {
  if (!publisher.catalog().remote()) return;
  // A bucket the service says is missing fails every later request as well;
  // it is told apart here, where "not found" would otherwise read as "no
  // catalog yet".
  std::optional<CatalogError> pull_failure;
  // The publisher exposes its store through the base interface, and the bucket check is made on
  // the S3 type. A remote store of another type goes straight to the pull.
  if (const auto* s3 = dynamic_cast<const S3ObjectStore*>(&publisher.store())) {
    if (auto bucket = s3->bucket_exists(); !bucket) {
      pull_failure = CatalogError::store(std::move(bucket.error()));
    } else if (!*bucket) {
      pull_failure = CatalogError::store(ObjectStoreError::s3(fmt::format("bucket {} does not exist", s3->bucket())));
    }
  }
  // Skipped when the bucket check failed or answered no, so one cause gives one message.
  if (!pull_failure) {
    if (auto pulled = publisher.catalog().pull_known(); !pulled) pull_failure = std::move(pulled.error());
  }
  if (pull_failure) {
    std::fprintf(stderr, "dataset-plane: initial catalog pull failed: %s\n", pull_failure->message().c_str());
  }
}

std::expected<Publisher, PlaneError> open_plane(const fs::path& dir, const PlaneConfig& config) {
  auto publisher = open_plane_unpulled(dir, config);
  if (publisher) initial_catalog_pull(*publisher);
  return publisher;
}

std::expected<Publisher, PlaneError> open_plane_from_env(const fs::path& dir, const PlaneDefaults& defaults) {
  return open_plane(dir, plane_config_from_env(process_env, defaults));
}

std::expected<Publisher, PlaneError> open_plane_unpulled_from_env(const fs::path& dir, const PlaneDefaults& defaults) {
  return open_plane_unpulled(dir, plane_config_from_env(process_env, defaults));
}

}  // namespace orvane::dataset
