/*
 * Decides from environment variables which object store the plane uses, then lays out the data
 * directory and builds the publisher on it. Lookups go through an EnvLookup, so the same rules run
 * on the real environment or on a map. The configuration carries S3 settings exactly when an
 * endpoint was resolved, and open_plane branches on their presence.
 */
#include "dataset-publish/plane.hpp"

#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include "core/base/utf8.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

// Changes ASCII letters only, whatever the locale; the bytes of longer UTF-8 sequences pass
// through.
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

std::optional<std::string> resolve_s3_endpoint(const EnvLookup& env) {
  if (auto backend = env("DATASET_PLANE_BACKEND")) {
    const std::string choice = ascii_lower(trim_white_space(*backend));
    // Other values, such as "s3" or a blank, do not select S3 by themselves: the endpoint below
    // still decides.
    if (choice == "filesystem" || choice == "local" || choice == "fs") return std::nullopt;
  }
  auto endpoint = env("S3_ENDPOINT");
  // Unset means the folder store: no endpoint is built into the program.
  if (!endpoint) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*endpoint);
  const std::string lowered = ascii_lower(trimmed);
  if (trimmed.empty() || lowered == "off" || lowered == "fs") return std::nullopt;
  return std::string(trimmed);
}

std::string env_or(std::string_view name, std::string_view fallback, const EnvLookup& env) {
  // Trimming serves the blank test alone; " b " comes back with its spaces.
  if (auto value = env(name); value && !trim_white_space(*value).empty()) return std::move(*value);
  return std::string(fallback);
}

PlaneConfig plane_config_from_env(const EnvLookup& env) {
  PlaneConfig config;
  config.bucket = env_or("S3_BUCKET", "public-listings", env);
  if (auto endpoint = resolve_s3_endpoint(env)) {
    config.s3 = S3PlaneSettings{std::move(*endpoint), env_or("S3_REGION", "garage", env),
                                env_or("AWS_ACCESS_KEY_ID", "", env), env_or("AWS_SECRET_ACCESS_KEY", "", env)};
  }
  return config;
}

std::expected<Publisher, PlaneError> open_plane(const fs::path& dir, const PlaneConfig& config) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(PlaneError::store(ObjectStoreError::io(ec)));
  // Checked after the directory is made, so a configuration with S3 settings fails but leaves
  // `dir` behind.
  if (config.s3) {
    return std::unexpected(
        PlaneError::store(ObjectStoreError::s3("the S3 object store is not available in this build")));
  }
  auto store = FsObjectStore::open(dir / kPlaneFolderStoreDir, config.bucket);
  if (!store) return std::unexpected(PlaneError::store(std::move(store.error())));
  const fs::path catalog_dir = dir / kPlaneCatalogDir;
  // The store is already open here, so a failure leaves its directory in place and is reported as
  // a catalog error.
  fs::create_directories(catalog_dir, ec);
  if (ec) return std::unexpected(PlaneError::catalog(CatalogError::io(ec.message())));
  return Publisher(DatasetCatalog(catalog_dir), std::make_shared<const FsObjectStore>(std::move(*store)));
}

std::expected<Publisher, PlaneError> open_plane_from_env(const fs::path& dir) {
  return open_plane(dir, plane_config_from_env());
}

}  // namespace orvane::dataset
