#pragma once
// Opening the dataset plane: its configuration from the environment, the
// layout of its data directory D (D/catalog for the catalog, D/s3/<bucket>
// for the local folder store) and the publisher that holds the chosen store
// and the catalog.
//
// The local folder store is the default. `DATASET_PLANE_BACKEND` set to
// "filesystem", "local" or "fs" (trimmed, any ASCII case) selects it whatever
// else is set; otherwise an `S3_ENDPOINT` that is set and not blank, "off"
// or "fs" selects the S3 store at that endpoint. No endpoint or credential
// is built into the program: the S3 store takes them from the environment
// alone.
//
// Blocking; runs on the caller's thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dataset-publish/catalog.hpp"
#include "dataset-publish/publish.hpp"
#include "dataset-publish/store.hpp"

namespace orvane::dataset {

// Looks a variable up; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's environment; a value that is not valid UTF-8 counts as unset.
std::optional<std::string> process_env(std::string_view name);

// The S3 endpoint to use, or none for the local folder store. Reads only
// `DATASET_PLANE_BACKEND` and `S3_ENDPOINT`; the endpoint is trimmed.
std::optional<std::string> resolve_s3_endpoint(const EnvLookup& env = process_env);

// The variable's value, untrimmed, when it is set and not blank; otherwise
// `fallback`.
std::string env_or(std::string_view name, std::string_view fallback, const EnvLookup& env = process_env);

// What the S3 store is opened with.
struct S3PlaneSettings {
  std::string endpoint;
  // `S3_REGION`, by default "garage".
  std::string region;
  // `AWS_ACCESS_KEY_ID` and `AWS_SECRET_ACCESS_KEY`; empty when unset.
  std::string access_key_id;
  std::string secret_access_key;
};

struct PlaneConfig {
  // `S3_BUCKET`, by default "public-listings": the bucket of the S3 store, or
  // the name of the folder store's bucket directory.
  std::string bucket;
  // None: the local folder store.
  std::optional<S3PlaneSettings> s3;
};

PlaneConfig plane_config_from_env(const EnvLookup& env = process_env);

// The error of opening the plane: "store: {}" or "catalog: {}" around the
// inner error's text.
class PlaneError {
 public:
  enum class Kind : std::uint8_t { Store, Catalog };

  static PlaneError store(ObjectStoreError e) { return PlaneError(Kind::Store, e.message()); }
  static PlaneError catalog(CatalogError e) { return PlaneError(Kind::Catalog, e.message()); }

  Kind kind() const { return kind_; }
  std::string message() const { return (kind_ == Kind::Store ? "store: " : "catalog: ") + text_; }

 private:
  PlaneError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// The sub-directory names of the plane's data directory.
inline constexpr std::string_view kPlaneCatalogDir = "catalog";
inline constexpr std::string_view kPlaneFolderStoreDir = "s3";
inline constexpr std::string_view kPlaneCacheDir = "cache";

// Creates D (with missing parents) and opens the configured store and the
// catalog on D/catalog. The folder store's catalog has no remote and pulls
// nothing. The S3 store is not part of this build: configuring it fails with
// "store: s3: the S3 object store is not available in this build".
std::expected<Publisher, PlaneError> open_plane(const std::filesystem::path& dir, const PlaneConfig& config);

// open_plane with the configuration of the process's environment.
std::expected<Publisher, PlaneError> open_plane_from_env(const std::filesystem::path& dir);

}  // namespace orvane::dataset
