#include "core/dataset/query.hpp"

#include <mutex>
#include <utility>

#include "core/base/utf8.hpp"
#include "core/dataset/duckdb_session.hpp"
#include "core/dataset/listings_sql.hpp"
#include "core/dataset/materialize.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;
using detail::bind_text;
using detail::DuckDbSession;

}  // namespace

namespace detail {

// Databases for the calls without a kept table, each opened for the store's
// query directory with the row sequence made; a call takes one to itself.
class IdleSessions {
 public:
  QueryResult<std::unique_ptr<DuckDbSession>> take(const fs::path& query_root) {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        auto session = std::move(idle_.back());
        idle_.pop_back();
        return session;
      }
    }
    auto session = std::make_unique<DuckDbSession>();
    if (auto opened = session->open(std::nullopt, query_root); !opened) return std::unexpected(opened.error());
    if (auto made = session->run(std::string(kFreshRowSequence)); !made) return std::unexpected(made.error());
    return session;
  }

  // Keeps a session whose call succeeded for the next call; a failed call's
  // session is closed, whatever state the failure left it in.
  void give_back(std::unique_ptr<DuckDbSession> session) {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(session));
  }

 private:
  // More calls at once than this open databases of their own.
  static constexpr std::size_t kMaxIdle = 2;

  std::mutex mu_;
  std::vector<std::unique_ptr<DuckDbSession>> idle_;
};

}  // namespace detail

MarketplaceQuery::MarketplaceQuery(const DatasetCatalog& catalog, const ObjectStore& store, ListingsTable* kept)
    : catalog_(catalog),
      store_(store),
      kept_(kept),
      idle_(kept == nullptr ? std::make_shared<detail::IdleSessions>() : nullptr) {}

std::string QueryError::message() const {
  switch (kind_) {
    case Kind::Catalog:
      return "catalog: " + text_;
    case Kind::Store:
      return "store: " + text_;
    case Kind::DuckDb:
      return "duckdb: " + text_;
  }
  return text_;
}

std::string_view listing_columns_literal() { return detail::kListingColumns; }

QueryResult<std::vector<fs::path>> MarketplaceQuery::partition_paths() const {
  auto document = detail::listings_document(catalog_);
  if (!document) return std::unexpected(std::move(document.error()));
  if (!*document) return std::vector<fs::path>();
  auto paths = materialize_partitions(store_, (*document)->partitions);
  if (!paths) return std::unexpected(QueryError::store(paths.error()));
  return std::move(*paths);
}

// Through the kept table the relations are its tables; otherwise a database
// holding no rows defines them in front of the statement.
QueryResult<void> MarketplaceQuery::with_listings(const RunOnListings& run) const {
  if (kept_ != nullptr) {
    return kept_->use(catalog_, store_, [&](DuckDbSession* db) { return run(db, std::string()); });
  }
  auto paths = partition_paths();
  if (!paths) return std::unexpected(std::move(paths.error()));
  if (paths->empty()) return run(nullptr, std::string());
  auto session = idle_->take(store_.query_root());
  if (!session) return std::unexpected(std::move(session.error()));
  auto ran = run(session->get(), detail::fresh_relations_sql(*paths));
  if (ran) idle_->give_back(std::move(*session));
  return ran;
}

QueryResult<std::vector<MarketplaceHit>> MarketplaceQuery::by_subject(std::string_view text, std::int64_t limit) const {
  const std::string_view needle = trim_white_space(text);
  std::vector<MarketplaceHit> hits;
  auto ran = with_listings([&](DuckDbSession* db, std::string sql) -> QueryResult<void> {
    if (db == nullptr) return {};
    sql += detail::subject_sql(!needle.empty());
    auto found = db->hits(
        sql,
        [&](duckdb_prepared_statement s) {
          idx_t i = 1;
          if (!needle.empty() && !bind_text(s, i++, needle)) return false;
          return duckdb_bind_int64(s, i, limit) == DuckDBSuccess;
        },
        SIZE_MAX);
    if (!found) return std::unexpected(std::move(found.error()));
    hits = std::move(*found);
    return {};
  });
  if (!ran) return std::unexpected(std::move(ran.error()));
  return hits;
}

QueryResult<std::vector<MarketplaceHit>> MarketplaceQuery::near(double lat, double lon, double radius_km,
                                                                std::int64_t limit) const {
  std::vector<MarketplaceHit> hits;
  auto ran = with_listings([&](DuckDbSession* db, std::string sql) -> QueryResult<void> {
    if (db == nullptr) return {};
    sql += detail::near_sql();
    const detail::NearBand band = detail::near_band(lat, radius_km);
    auto found = db->hits(
        sql,
        [&](duckdb_prepared_statement s) {
          return duckdb_bind_double(s, 1, lat) == DuckDBSuccess && duckdb_bind_double(s, 2, lon) == DuckDBSuccess &&
                 duckdb_bind_double(s, 3, radius_km) == DuckDBSuccess &&
                 duckdb_bind_int64(s, 4, limit) == DuckDBSuccess &&
                 duckdb_bind_double(s, 5, band.low) == DuckDBSuccess &&
                 duckdb_bind_double(s, 6, band.high) == DuckDBSuccess;
        },
        SIZE_MAX);
    if (!found) return std::unexpected(std::move(found.error()));
    hits = std::move(*found);
    return {};
  });
  if (!ran) return std::unexpected(std::move(ran.error()));
  return hits;
}

QueryResult<std::optional<MarketplaceHit>> MarketplaceQuery::by_listing_id(std::string_view listing_id) const {
  const std::string_view id = trim_white_space(listing_id);
  if (id.empty()) return std::optional<MarketplaceHit>();
  std::optional<MarketplaceHit> hit;
  auto ran = with_listings([&](DuckDbSession* db, std::string sql) -> QueryResult<void> {
    if (db == nullptr) return {};
    sql += detail::listing_id_sql();
    auto found = db->hits(
        sql, [&](duckdb_prepared_statement s) { return bind_text(s, 1, id); }, 1);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!found->empty()) hit = std::move(found->front());
    return {};
  });
  if (!ran) return std::unexpected(std::move(ran.error()));
  return hit;
}

}  // namespace orvane::dataset
