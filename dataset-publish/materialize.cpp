#include "dataset-publish/materialize.hpp"

#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

bool has_glob_char(std::string_view s) { return s.find_first_of("*?[]") != std::string_view::npos; }

// Whether `path` (resolved) lies below `root` (resolved).
bool is_inside(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path r = fs::weakly_canonical(root, ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    // A trailing separator of the root ends in an empty element.
    if (ri->empty()) break;
    // Whole components are compared, so /data2/x is not below /data, as a string prefix test would
    // have it.
    if (pi == p.end() || *pi != *ri) return false;
  }
  // Something must remain after the root: with root /d, /d/x passes while /d itself does not.
  return pi != p.end();
}

}  // namespace

StoreResult<std::optional<fs::path>> materialize_partition(const ObjectStore& store, const PartitionMeta& partition) {
  const std::string_view uri = partition.s3_uri;
  std::optional<fs::path> path;
  if (uri.starts_with("file://")) {
    const fs::path local(std::string(uri.substr(7)));
    const auto root = store.local_root();
    if (!root || !is_inside(local, *root)) return std::nullopt;
    path = local;
  } else if (uri.starts_with("s3://")) {
    const std::string_view rest = uri.substr(5);
    const std::size_t slash = rest.find('/');
    const std::string_view key = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    auto materialised = store.materialize_for_query(key, partition.content_hash);
    if (!materialised) return std::unexpected(std::move(materialised.error()));
    path = std::move(*materialised);
  } else {
    return std::nullopt;
  }
  if (has_glob_char(path->native())) {
    return std::unexpected(
        ObjectStoreError::other(fmt::format("refusing to query {}: it holds a glob character", path->native())));
  }
  return path;
}

}  // namespace orvane::dataset
