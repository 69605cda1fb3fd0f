#pragma once
// Turning a catalog partition into a local file the SQL engine may read.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/dataset/catalog.hpp"
#include "core/dataset/store.hpp"

namespace orvane::dataset {

// The local file of a partition, from its "s3_uri":
// - "file://" + path: the path, only when `store` keeps local objects and the
//   path (resolved, symbolic links followed) lies inside its local root;
//   otherwise none (a partition another installation or another store wrote);
// - "s3://" + bucket "/" key: the store's `materialize_for_query` of the key
//   (the bucket is not compared) and the partition's content hash; its error
//   is returned as it stands;
// - anything else: none.
// A path holding a glob character ("*", "?", "[", "]"), which the SQL engine
// would read as a pattern, fails with `Other`: "refusing to query {path}: it
// holds a glob character" (keys never hold one, so only a store directory
// of such a name does).
// The path given is resolved (symbolic links, "." and ".." gone), as the SQL
// engine's access check compares it with the resolved query directory.
StoreResult<std::optional<std::filesystem::path>> materialize_partition(const ObjectStore& store,
                                                                        const PartitionMeta& partition);

// materialize_partition for the partitions of one query, with the store's
// local root resolved once and each folder of the partitions' files
// resolved once. One caller at a time; made again for each query, so that a
// folder moved or linked since is resolved again.
class PartitionMaterializer {
 public:
  explicit PartitionMaterializer(const ObjectStore& store);
  StoreResult<std::optional<std::filesystem::path>> operator()(const PartitionMeta& partition) const;

 private:
  // The path resolved as fs::weakly_canonical resolves it; none when it
  // cannot be.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;

  const ObjectStore& store_;
  std::optional<std::filesystem::path> local_root_;
  // The folders resolved so far, by their path as given.
  mutable std::unordered_map<std::string, std::optional<std::filesystem::path>> folders_;
};

// The local files of `partitions`, in order, absent ones skipped; the first
// error ends the call.
StoreResult<std::vector<std::filesystem::path>> materialize_partitions(const ObjectStore& store,
                                                                       std::span<const PartitionMeta> partitions);

}  // namespace orvane::dataset
