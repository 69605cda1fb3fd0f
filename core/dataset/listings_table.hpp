#pragma once
// ListingsTable: the listing rows kept from one marketplace query to the
// next, for one store, so that a query reads only the partitions the catalog
// added since the last one. Reading every partition file again costs a file
// open per partition and grows with every listing ever published (seconds
// at 10,000).
//
// The table holds the rows of the catalog partitions it has taken in, each
// partition known by its location and content hash, and the current rows of
// every source thing (listings_sql.hpp). A partition is an immutable
// object, so rows once loaded stay right: a query loads the partitions of
// the document the table does not hold yet (wherever a merge placed them),
// and loads everything afresh when the document lacks one it holds (a
// partition was dropped) or is gone. Each load is one transaction: a load
// that fails leaves the table as it was, and the next query tries the same
// partitions again.
//
// Kept in a folder, the table is a DuckDB database file of its own there
// ("listings.duckdb"), so a restart finds the rows loaded before. The file
// is used only while this process holds the folder's lock ("listings.lock");
// it is trusted only when it opens, carries this build's schema version and
// the store's query directory, and otherwise is removed and built again.
// When the lock is held elsewhere, or no file can be made, the rows are kept
// in memory for the life of the table (traced as a warning), with the same
// answers.
//
// Queries through one table take turns (one lock, held for a whole query);
// a query that comes while the start-up's load runs waits for it. The same
// statements and the same access limits as a fresh database apply, so the
// answers are a fresh query's.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/dataset/catalog.hpp"
#include "core/dataset/query_error.hpp"
#include "core/dataset/store.hpp"

namespace orvane::dataset {

namespace detail {
class DuckDbSession;
}

// The folder's file names.
inline constexpr std::string_view kListingsTableFile = "listings.duckdb";
inline constexpr std::string_view kListingsTableLock = "listings.lock";
// The layout of the file; a file of another version is built again.
inline constexpr int kListingsTableSchemaVersion = 1;

class ListingsTable {
 public:
  // Rows in memory.
  ListingsTable();
  // Rows in the folder `dir` (made when missing); the file opens on first use.
  explicit ListingsTable(std::filesystem::path dir);
  ~ListingsTable();
  ListingsTable(const ListingsTable&) = delete;
  ListingsTable& operator=(const ListingsTable&) = delete;

  // Brings the table up to the catalog's listings document now, as the next
  // query would (the start-up's load). The queries' error.
  QueryResult<void> refresh(const DatasetCatalog& catalog, const ObjectStore& store);

  // How many catalog partitions the table has taken in (skipped ones
  // included); for tests.
  std::size_t loaded_partitions() const;
  // Whether the rows are in the folder's file (false before first use, in
  // memory, or when the file could not be used); for tests.
  bool in_file() const;

  struct Impl;

 private:
  friend class MarketplaceQuery;
  // Runs `use` on the table brought up to the catalog, its lock held; `use`
  // is given no session when there are no listings.
  QueryResult<void> use(const DatasetCatalog& catalog, const ObjectStore& store,
                        const std::function<QueryResult<void>(detail::DuckDbSession*)>& use);

  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::dataset
