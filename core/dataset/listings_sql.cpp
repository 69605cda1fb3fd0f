#include "core/dataset/listings_sql.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "core/base/utf8.hpp"
#include "core/dataset/duckdb_session.hpp"
#include "core/dataset/schemas.hpp"

namespace orvane::dataset::detail {
namespace {

// The `listings` columns, from the listing columns as read.
constexpr std::string_view kRowColumns =
    "listing_id, source_thing_id, direction, cast(subject_text AS VARCHAR) AS subject_text, "
    "cast(tags AS VARCHAR) AS tags_json, lat, lon, cast(geo_hash AS VARCHAR) AS geo_hash, "
    "cast(status AS VARCHAR) AS status, cast(published_ts AS VARCHAR) AS published_ts, tombstone, "
    "cast(contact_capability_id AS VARCHAR) AS contact_capability_id, "
    "cast(supersedes_listing_id AS VARCHAR) AS supersedes_listing_id, "
    "cast(publisher_public_name_hint AS VARCHAR) AS publisher_public_name_hint, "
    "cast(display_rows AS VARCHAR) AS display_rows_json, "
    "cast(suggested_deal_terms AS VARCHAR) AS suggested_deal_terms_json";

// The result columns of hit.hpp's order, with `distance` as column 11.
std::string result_columns(std::string_view distance) {
  std::string sql =
      "SELECT listing_id, source_thing_id, direction, subject_text, tags_json, lat, lon, geo_hash, status, "
      "published_ts, tombstone, ";
  sql += distance;
  sql +=
      " AS distance_km, contact_capability_id, display_rows_json, publisher_public_name_hint, "
      "suggested_deal_terms_json ";
  return sql;
}

}  // namespace

QueryResult<std::optional<DatasetDocument>> listings_document(const DatasetCatalog& catalog) {
  if (auto pulled = catalog.pull_remote(kListingsDatasetId); !pulled) {
    return std::unexpected(QueryError::catalog(pulled.error()));
  }
  return local_listings_document(catalog);
}

QueryResult<std::optional<DatasetDocument>> local_listings_document(const DatasetCatalog& catalog) {
  auto document = catalog.get(kListingsDatasetId);
  if (!document) {
    if (document.error().kind() == CatalogError::Kind::NotFound) return std::optional<DatasetDocument>();
    return std::unexpected(QueryError::catalog(document.error()));
  }
  return std::optional<DatasetDocument>(std::move(*document));
}

const std::string_view kListingColumns =
    "{'listing_id': 'VARCHAR', 'source_thing_id': 'VARCHAR', 'definition_id': 'VARCHAR', "
    "'direction': 'VARCHAR', 'subject_text': 'VARCHAR', 'tags': 'JSON', 'lat': 'DOUBLE', 'lon': 'DOUBLE', "
    "'geo_hash': 'VARCHAR', 'status': 'VARCHAR', 'published_ts': 'VARCHAR', 'tombstone': 'BOOLEAN', "
    "'contact_capability_id': 'VARCHAR', 'supersedes_listing_id': 'VARCHAR', "
    "'publisher_install_hint': 'VARCHAR', 'publisher_public_name_hint': 'VARCHAR', 'display_rows': 'JSON', "
    "'suggested_deal_terms': 'JSON'}";

// One scan over the list of files: it reads the same rows as one branch per
// file under UNION ALL BY NAME (every file has the same explicit columns),
// and plans in a fraction of the time.
std::string scan_sql(const std::vector<std::filesystem::path>& paths, std::string_view row_key) {
  std::string sql = "SELECT ";
  if (!row_key.empty()) {
    sql += row_key;
    sql += " AS row_key, ";
  }
  sql += kRowColumns;
  sql += " FROM read_json_auto([";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) sql += ", ";
    append_sql_string(sql, utf8_lossy(paths[i].native()));
  }
  sql += "], columns = ";
  sql += kListingColumns;
  sql += ")";
  return sql;
}

// The newest record of each thing is its record with the greatest key: a
// time before none (as ORDER BY published_ts DESC puts a missing time last),
// the time as text, then an open record before a tombstone (a publication
// made in the second its thing was withdrawn). A record that another record
// of its thing supersedes (a tombstone or a new publication, under another
// id) takes no part, whatever the two times say: they are compared as text,
// may be equal within one second, and a time with fractions of a second
// sorts below the whole second it falls in. The superseded records are
// found by an equality join: a record s supersedes l when s names l's id and
// thing and is not l itself, that is when s's own id differs from the id it
// names. An aggregate picks each thing's newest record by its row key, and
// the rows are taken by that key; a window over every record, carrying all
// their columns, costs several times as much.
std::string current_rows_sql(std::string_view scope) {
  std::string sql =
      "SELECT c.* EXCLUDE (row_key), lower(coalesce(c.subject_text, '')) AS subject_lower, "
      "lower(coalesce(c.tags_json, '')) AS tags_lower, lower(coalesce(c.direction, '')) AS direction_lower, "
      "lower(coalesce(c.publisher_public_name_hint, '')) AS name_lower, cos(radians(c.lat)) AS lat_cos, "
      "sin(radians(c.lat)) AS lat_sin, radians(c.lon) AS lon_rad FROM ";
  sql += scope;
  sql +=
      " c SEMI JOIN (SELECT arg_max(l.row_key, (l.published_ts IS NOT NULL, coalesce(l.published_ts, ''), "
      "NOT coalesce(l.tombstone, false))) AS newest FROM ";
  sql += scope;
  sql +=
      " l ANTI JOIN (SELECT DISTINCT supersedes_listing_id AS superseded_id, source_thing_id AS superseded_thing "
      "FROM ";
  sql += scope;
  sql +=
      " WHERE listing_id <> supersedes_listing_id) s "
      "ON l.listing_id = s.superseded_id AND l.source_thing_id = s.superseded_thing "
      "GROUP BY l.source_thing_id) w ON c.row_key = w.newest "
      "WHERE (c.tombstone = false OR c.tombstone IS NULL) AND lower(c.status) = 'open'";
  return sql;
}

std::string fresh_relations_sql(const std::vector<std::filesystem::path>& paths) {
  std::string sql = "WITH listings AS MATERIALIZED (";
  sql += scan_sql(paths, "nextval('listing_rows')");
  sql += "), current_listings AS (";
  sql += current_rows_sql("listings");
  sql += ") ";
  return sql;
}

// The search text's pattern is made once, by DuckDB's own lower().
std::string subject_sql(bool filtered) {
  std::string sql = result_columns("NULL::DOUBLE");
  sql += "FROM current_listings ";
  if (filtered) {
    sql +=
        "WHERE subject_lower LIKE '%' || lower($1) || '%' OR tags_lower LIKE '%' || lower($1) || '%' "
        "OR direction_lower LIKE '%' || lower($1) || '%' OR name_lower LIKE '%' || lower($1) || '%' "
        "ORDER BY published_ts DESC LIMIT $2";
  } else {
    sql += "ORDER BY published_ts DESC LIMIT $1";
  }
  return sql;
}

// The spherical law of cosines on a sphere of 6371 km, with the row's own
// factors taken from the current rows. The cosine is clamped: rounding can
// take it just past 1 for a listing at the centre itself, where acos would
// fail the whole query. The band of latitudes ($5 to $6) only spares the
// formula rows it would put outside the radius anyway; a latitude beyond
// ±90° (not a place) is always computed.
std::string near_sql() {
  std::string sql = result_columns(
      "(6371 * acos(greatest(-1.0, least(1.0, "
      "cos(radians($1)) * lat_cos * cos(lon_rad - radians($2)) + sin(radians($1)) * lat_sin))))");
  sql +=
      "FROM current_listings WHERE lat IS NOT NULL AND lon IS NOT NULL "
      "AND (lat BETWEEN $5 AND $6 OR lat < -90 OR lat > 90) AND distance_km <= $3 "
      "ORDER BY distance_km ASC LIMIT $4";
  return sql;
}

NearBand near_band(double lat, double radius_km) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  if (!std::isfinite(lat) || !std::isfinite(radius_km) || lat < -90 || lat > 90 || radius_km < 0) {
    return {-kInfinity, kInfinity};
  }
  // Between two latitudes within ±90° the great circle is at least as long
  // as the meridian's arc. The formula's own rounding moves a distance by
  // well under a metre (acos is steep near 1: an error e of the cosine
  // moves the angle by up to sqrt(2e)); the margin of 1e-4° (11 m) covers it.
  const double reach = radius_km / 6371.0 * (180.0 / std::numbers::pi) + 1e-4;
  return {lat - reach, lat + reach};
}

std::string listing_id_sql() {
  std::string sql = result_columns("NULL::DOUBLE");
  sql += "FROM listings WHERE listing_id = $1 ORDER BY published_ts DESC LIMIT 1";
  return sql;
}

}  // namespace orvane::dataset::detail
