#pragma once
// Opening the dataset plane: its configuration from the environment, the
// layout of its data directory D (D/catalog for the catalog, D/s3/<bucket>
// for the local folder store, D/cache for the S3 store's materialised
// objects, D/listings-table for the marketplace's kept rows) and the
// publisher that holds the chosen store and the catalog.
//
// `DATASET_PLANE_BACKEND` set to "filesystem", "local" or "fs" (trimmed, any
// ASCII case) selects the local folder store whatever else is set.
// Otherwise the S3 store is meant when `S3_ENDPOINT` is set to anything but
// a blank, "off" or "fs" (any case), or, with `S3_ENDPOINT` unset, when the
// deployment supplies a default endpoint (`PlaneDefaults`; this build
// supplies none). It is taken only with both `AWS_ACCESS_KEY_ID` and
// `AWS_SECRET_ACCESS_KEY` set: no credential is built into the program, and
// without them the plane opens on the folder store and `open_plane` writes
// one line to standard error saying why.
//
// Blocking; runs on the caller's thread (with the S3 store open_plane also
// waits for the initial catalog pull, which the store's thread performs;
// open_plane_unpulled leaves that pull to the caller, to run when it will).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset/catalog.hpp"
#include "core/dataset/publish.hpp"
#include "core/dataset/s3_impl.hpp"
#include "core/dataset/store.hpp"

namespace orvane::dataset {

// Looks a variable up; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's environment; a value that is not valid UTF-8 counts as unset.
std::optional<std::string> process_env(std::string_view name);

// What a deployment supplies behind the environment.
struct PlaneDefaults {
  // The S3 endpoint used when `S3_ENDPOINT` is unset; none: the folder store.
  std::optional<std::string> s3_endpoint;
};

// The S3 endpoint meant, or none for the local folder store. Reads only
// `DATASET_PLANE_BACKEND` and `S3_ENDPOINT`; the endpoint is trimmed.
std::optional<std::string> resolve_s3_endpoint(const EnvLookup& env = process_env, const PlaneDefaults& defaults = {});

// The variable's value, untrimmed, when it is set and not blank; otherwise
// `fallback`.
std::string env_or(std::string_view name, std::string_view fallback, const EnvLookup& env = process_env);

// What the S3 store is opened with.
struct S3PlaneSettings {
  std::string endpoint;
  // `S3_REGION`, by default "garage".
  std::string region;
  // `AWS_ACCESS_KEY_ID` and `AWS_SECRET_ACCESS_KEY`, as set.
  std::string access_key_id;
  std::string secret_access_key;
  // The client's trust and time-outs (not from the environment).
  S3StoreOptions options;
};

struct PlaneConfig {
  // `S3_BUCKET`, by default "public-listings": the bucket of the S3 store, or
  // the name of the folder store's bucket directory.
  std::string bucket;
  // None: the local folder store.
  std::optional<S3PlaneSettings> s3;
  // Why an S3 store that was meant is not used ("dataset-plane: ..."); never
  // holds a credential. `open_plane` writes it to standard error.
  std::optional<std::string> notice;
};

PlaneConfig plane_config_from_env(const EnvLookup& env = process_env, const PlaneDefaults& defaults = {});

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
// The kept listings table (listings_table.hpp) of the application's plane.
inline constexpr std::string_view kPlaneListingsTableDir = "listings-table";

// Creates D (with missing parents) and opens the configured store and the
// catalog on D/catalog. The folder store's catalog has no remote and pulls
// nothing. The S3 store's catalog mirrors to it and pulls the known
// datasets once; a failed pull, or a bucket the service says does not exist,
// is written to standard error as "dataset-plane: initial catalog pull
// failed: {}" and the plane opens all the same.
std::expected<Publisher, PlaneError> open_plane(const std::filesystem::path& dir, const PlaneConfig& config);

// open_plane without the initial catalog pull: nothing is sent to the
// service, so it does not wait on it.
std::expected<Publisher, PlaneError> open_plane_unpulled(const std::filesystem::path& dir, const PlaneConfig& config);
// The initial catalog pull of open_plane (the bucket check, then the known
// datasets), its failure written to standard error as there; nothing for a
// publisher whose catalog has no remote.
void initial_catalog_pull(const Publisher& publisher);

// open_plane and open_plane_unpulled with the configuration of the
// process's environment.
std::expected<Publisher, PlaneError> open_plane_from_env(const std::filesystem::path& dir,
                                                         const PlaneDefaults& defaults = {});
std::expected<Publisher, PlaneError> open_plane_unpulled_from_env(const std::filesystem::path& dir,
                                                                  const PlaneDefaults& defaults = {});

}  // namespace orvane::dataset
