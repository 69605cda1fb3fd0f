#pragma once
// The SQL of the marketplace queries, shared by the queries that keep no
// rows and the kept listings table, so that both answer with the same
// statements over the same two relations:
//
// - `listings`: every record of every partition, one row each, with the
//   listing columns the queries read (JSON values as their text);
// - `current_listings`: of the records of each source thing, the current
//   one (see below) with the lower-cased texts the text search matches and
//   the parts of the distance formula that depend on the row alone.
//
// A query that keeps no rows defines both as common table expressions over
// the partition files (read once per statement); the kept table holds both
// as tables and refreshes the current rows of the things a load touched.
//
// "Current" means: of the records of one source thing that no other record
// of it supersedes, the one with the greatest `published_ts` (text order),
// and only when it is no tombstone and its status is "open" in any case.
//
// Internal to the dataset layer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/catalog.hpp"
#include "core/dataset/query_error.hpp"

namespace orvane::dataset::detail {

// The listings document, refreshed from the remote first; none when no
// listing was ever published or pulled.
QueryResult<std::optional<DatasetDocument>> listings_document(const DatasetCatalog& catalog);
// The same, from the local file only.
QueryResult<std::optional<DatasetDocument>> local_listings_document(const DatasetCatalog& catalog);

// The listing columns every partition is read with, as a DuckDB struct literal.
extern const std::string_view kListingColumns;

// The `listings` rows of the partition files at `paths` (one scan), with
// the column `row_key` first, made by that expression, unless it is empty.
std::string scan_sql(const std::vector<std::filesystem::path>& paths, std::string_view row_key = {});

// The `current_listings` rows of the things whose records `scope` (a
// relation over `listings`' columns and a `row_key` unique to each row)
// holds, all of them each.
std::string current_rows_sql(std::string_view scope);

// The sequence the fresh relations number their rows with; created once in
// each database that runs them (the numbers need only differ within one
// statement).
inline constexpr std::string_view kFreshRowSequence = "CREATE SEQUENCE listing_rows";

// "WITH listings AS MATERIALIZED (...), current_listings AS (...) ": both
// relations over the partition files, for one statement.
std::string fresh_relations_sql(const std::vector<std::filesystem::path>& paths);

// The statements, over `listings` and `current_listings`. Text search: $1
// the search text (absent without a filter), then the limit. Distance:
// centre latitude, centre longitude, radius, limit, and the band of
// latitudes (near_band) outside which no row can be within the radius.
// Listing id: the id.
std::string subject_sql(bool filtered);
std::string near_sql();
std::string listing_id_sql();

struct NearBand {
  double low;
  double high;
};
// The latitudes within `radius_km` of latitude `lat`, with a margin; every
// latitude when the centre or the radius is not a finite place and length.
NearBand near_band(double lat, double radius_km);

}  // namespace orvane::dataset::detail
