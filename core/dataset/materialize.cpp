#include "core/dataset/materialize.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <string_view>
#include <system_error>

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

bool has_glob_char(std::string_view s) { return s.find_first_of("*?[]") != std::string_view::npos; }

// The path with symbolic links, "." and ".." resolved as far as it exists.
std::optional<fs::path> resolve_path(const fs::path& path) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return r;
}

}  // namespace

// A file that is no symbolic link resolves to its folder, resolved, and its
// own name: each folder is resolved once (a folder's resolution walks and
// reads every link of the path, ten system calls a file deep in the store).
std::optional<fs::path> PartitionMaterializer::resolve(const fs::path& path) const {
  const fs::path name = path.filename();
  const fs::path parent = path.parent_path();
  struct stat st {};
  if (name.empty() || name == "." || name == ".." || parent.empty() || ::lstat(path.c_str(), &st) != 0 ||
      S_ISLNK(st.st_mode)) {
    return resolve_path(path);
  }
  auto [folder, added] = folders_.try_emplace(parent.native());
  if (added) folder->second = resolve_path(parent);
  if (!folder->second) return resolve_path(path);
  return *folder->second / name;
}

namespace {

// Whether the resolved `path` lies below the resolved `root`.
bool is_below(const fs::path& path, const fs::path& root) {
  auto pi = path.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    // A trailing separator of the root ends in an empty element.
    if (ri->empty()) break;
    if (pi == path.end() || *pi != *ri) return false;
  }
  return pi != path.end();
}

}  // namespace

PartitionMaterializer::PartitionMaterializer(const ObjectStore& store) : store_(store) {
  if (auto root = store.local_root()) local_root_ = resolve_path(*root);
}

StoreResult<std::optional<fs::path>> PartitionMaterializer::operator()(const PartitionMeta& partition) const {
  const std::string_view uri = partition.s3_uri;
  std::optional<fs::path> path;
  if (uri.starts_with("file://")) {
    path = resolve(fs::path(std::string(uri.substr(7))));
    if (!local_root_ || !path || !is_below(*path, *local_root_)) return std::nullopt;
  } else if (uri.starts_with("s3://")) {
    const std::string_view rest = uri.substr(5);
    const std::size_t slash = rest.find('/');
    const std::string_view key = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    auto materialised = store_.materialize_for_query(key, partition.content_hash);
    if (!materialised) return std::unexpected(std::move(materialised.error()));
    path = resolve(*materialised).value_or(std::move(*materialised));
  } else {
    return std::nullopt;
  }
  if (has_glob_char(path->native())) {
    return std::unexpected(
        ObjectStoreError::other(fmt::format("refusing to query {}: it holds a glob character", path->native())));
  }
  return path;
}

StoreResult<std::optional<fs::path>> materialize_partition(const ObjectStore& store, const PartitionMeta& partition) {
  return PartitionMaterializer(store)(partition);
}

StoreResult<std::vector<fs::path>> materialize_partitions(const ObjectStore& store,
                                                          std::span<const PartitionMeta> partitions) {
  std::vector<fs::path> paths;
  paths.reserve(partitions.size());
  const PartitionMaterializer materialize(store);
  for (const auto& partition : partitions) {
    auto path = materialize(partition);
    if (!path) return std::unexpected(std::move(path.error()));
    if (*path) paths.push_back(std::move(**path));
  }
  return paths;
}

}  // namespace orvane::dataset
