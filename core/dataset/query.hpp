#pragma once
// Marketplace queries over the listings dataset: current listings matching a
// free text, current listings within a radius of a point, and the newest
// record of one listing id.
//
// Each call refreshes the listings catalog document (from the remote, when
// one is attached), materialises every partition as a local file and runs
// one prepared statement over all partition files (read once, by
// read_json_auto over the list of files with the explicit listing columns)
// in an in-memory DuckDB database, and maps its rows into hits. No row is
// kept between calls, unless the query is given a ListingsTable
// (listings_table.hpp): then the rows are kept in it and each call reads
// only the partitions the catalog added since. Without one, the databases
// themselves are kept idle for the next call of this query (and its copies):
// opening one and warming its memory costs about a fifth of a query over
// 100,000 listings. They hold nothing but the sequence the rows are numbered
// with.
//
// "Current" means: of the records of one source thing that no other record
// of it supersedes, the one with the greatest `published_ts` (text order),
// and only when it is no tombstone and its status is "open" in any case.
//
// DuckDB runs with extension auto-install and auto-load off and may read only
// the store's query directory (external access off, `allowed_directories`
// set to that directory, configuration locked).
//
// Blocking; several calls may run at once on different threads (each takes
// a database no other call uses). The catalog and the store are borrowed
// for the life of the query.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/catalog.hpp"
#include "core/dataset/hit.hpp"
#include "core/dataset/listings_table.hpp"
#include "core/dataset/query_error.hpp"
#include "core/dataset/store.hpp"

namespace orvane::dataset {

namespace detail {
class IdleSessions;
}

// The listing columns every partition is read with, as a DuckDB struct
// literal: {'listing_id': 'VARCHAR', ..., 'suggested_deal_terms': 'JSON'}.
std::string_view listing_columns_literal();

class MarketplaceQuery {
 public:
  // With `kept`, the rows are read through that table (which must outlive
  // the query), else each call reads every partition.
  MarketplaceQuery(const DatasetCatalog& catalog, const ObjectStore& store, ListingsTable* kept = nullptr);

  // Current listings whose subject, tags (their JSON text), direction or
  // publisher name hint contain the trimmed text, ignoring case, newest
  // first, at most `limit`. "%" and "_" in the text keep their LIKE meaning.
  // A blank text gives the newest current listings.
  QueryResult<std::vector<MarketplaceHit>> by_subject(std::string_view text, std::int64_t limit) const;
  // Current listings with coordinates at most `radius_km` from the point on a
  // sphere of radius 6371 km (spherical law of cosines, its cosine clamped to
  // [-1, 1]), nearest first, at most `limit`, each with its distance.
  QueryResult<std::vector<MarketplaceHit>> near(double lat, double lon, double radius_km, std::int64_t limit) const;
  // The newest record carrying exactly this (trimmed) listing id, whatever
  // its status; none for a blank id (without touching the catalog).
  QueryResult<std::optional<MarketplaceHit>> by_listing_id(std::string_view listing_id) const;

  // The local files of the listings partitions, in catalog order; empty when
  // no listings document exists.
  QueryResult<std::vector<std::filesystem::path>> partition_paths() const;

 private:
  // Runs one statement over the relations of listings_sql.hpp: `run` gets the
  // session and the text to put in front of its statement; no session when
  // there are no listings.
  using RunOnListings = std::function<QueryResult<void>(detail::DuckDbSession*, std::string)>;
  QueryResult<void> with_listings(const RunOnListings& run) const;

  const DatasetCatalog& catalog_;
  const ObjectStore& store_;
  ListingsTable* kept_;
  // The idle databases of the calls without a kept table.
  std::shared_ptr<detail::IdleSessions> idle_;
};

}  // namespace orvane::dataset
