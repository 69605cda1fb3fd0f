#include "core/dataset/duckdb_session.hpp"

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "core/base/utf8.hpp"

namespace orvane::dataset::detail {
namespace {

namespace fs = std::filesystem;

// The path with symbolic links, "." and ".." resolved, as DuckDB's access
// check compares the text of a path with the allowed directory's.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(path, ec);
  return ec ? path : r;
}

std::string directory_text(const fs::path& dir) {
  std::string s = utf8_lossy(dir.native());
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

// DuckDB starts a worker per hardware thread; the cores this process may run
// on are enough (fewer when it is pinned).
std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// A result's columns read by position.
class ResultChunks {
 public:
  explicit ResultChunks(duckdb_result* result) : result_(result) {}
  ResultChunks(const ResultChunks&) = delete;
  ResultChunks& operator=(const ResultChunks&) = delete;
  ~ResultChunks() {
    if (chunk_ != nullptr) duckdb_destroy_data_chunk(&chunk_);
  }

  // Moves to the next row; false after the last.
  bool next() {
    if (chunk_ != nullptr && ++row_ < size_) return true;
    for (;;) {
      if (chunk_ != nullptr) duckdb_destroy_data_chunk(&chunk_);
      chunk_ = duckdb_fetch_chunk(*result_);
      if (chunk_ == nullptr) return false;
      size_ = duckdb_data_chunk_get_size(chunk_);
      row_ = 0;
      if (size_ > 0) return true;
    }
  }

  duckdb_type type(idx_t col) const { return duckdb_column_type(result_, col); }
  bool is_null(idx_t col) const {
    uint64_t* validity = duckdb_vector_get_validity(duckdb_data_chunk_get_vector(chunk_, col));
    return validity != nullptr && !duckdb_validity_row_is_valid(validity, row_);
  }
  std::string text(idx_t col) const {
    auto* data = static_cast<duckdb_string_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk_, col)));
    duckdb_string_t& s = data[row_];
    return std::string(duckdb_string_t_data(&s), duckdb_string_t_length(s));
  }
  double f64(idx_t col) const {
    return static_cast<const double*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk_, col)))[row_];
  }
  bool boolean(idx_t col) const {
    return static_cast<const bool*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk_, col)))[row_];
  }

 private:
  duckdb_result* result_;
  duckdb_data_chunk chunk_ = nullptr;
  idx_t size_ = 0;
  idx_t row_ = 0;
};

constexpr std::string_view kColumnNames[] = {"listing_id",
                                             "source_thing_id",
                                             "direction",
                                             "subject_text",
                                             "tags_json",
                                             "lat",
                                             "lon",
                                             "geo_hash",
                                             "status",
                                             "published_ts",
                                             "tombstone",
                                             "distance_km",
                                             "contact_capability_id",
                                             "display_rows_json",
                                             "publisher_public_name_hint",
                                             "suggested_deal_terms_json"};

QueryError value_error(idx_t col, std::string_view problem) {
  return QueryError::duckdb(fmt::format("cannot read column {} ({}): {}", col, kColumnNames[col], problem));
}

QueryResult<std::string> required_text(const ResultChunks& rows, idx_t col) {
  if (rows.type(col) != DUCKDB_TYPE_VARCHAR) return std::unexpected(value_error(col, "not text"));
  if (rows.is_null(col)) return std::unexpected(value_error(col, "NULL"));
  return rows.text(col);
}

QueryResult<std::optional<std::string>> optional_text(const ResultChunks& rows, idx_t col) {
  if (rows.type(col) != DUCKDB_TYPE_VARCHAR) return std::unexpected(value_error(col, "not text"));
  if (rows.is_null(col)) return std::optional<std::string>();
  return std::optional<std::string>(rows.text(col));
}

QueryResult<std::optional<double>> optional_f64(const ResultChunks& rows, idx_t col) {
  if (rows.type(col) != DUCKDB_TYPE_DOUBLE) return std::unexpected(value_error(col, "not a DOUBLE"));
  if (rows.is_null(col)) return std::optional<double>();
  return std::optional<double>(rows.f64(col));
}

// A text that may be taken as absent when it cannot be read.
std::optional<std::string> lenient_text(const ResultChunks& rows, idx_t col) {
  if (rows.type(col) != DUCKDB_TYPE_VARCHAR || rows.is_null(col)) return std::nullopt;
  return rows.text(col);
}

// One result row as a hit: the required texts and the typed optional values
// fail the row; the tombstone, the capability, the name hint and the JSON
// columns are read leniently.
QueryResult<MarketplaceHit> map_hit(const ResultChunks& rows) {
  MarketplaceHit hit;
  auto take = [&](auto result, auto& field) -> bool {
    if (!result) return false;
    field = std::move(*result);
    return true;
  };
  QueryError error = QueryError::duckdb("");
  auto req = [&](idx_t col, std::string& field) {
    auto r = required_text(rows, col);
    if (!r) error = r.error();
    return take(std::move(r), field);
  };
  auto opt = [&](idx_t col, std::optional<std::string>& field) {
    auto r = optional_text(rows, col);
    if (!r) error = r.error();
    return take(std::move(r), field);
  };
  auto num = [&](idx_t col, std::optional<double>& field) {
    auto r = optional_f64(rows, col);
    if (!r) error = r.error();
    return take(std::move(r), field);
  };
  if (!req(0, hit.listing_id) || !req(1, hit.source_thing_id) || !req(2, hit.direction) || !opt(3, hit.subject_text) ||
      !num(5, hit.lat) || !num(6, hit.lon) || !opt(7, hit.geo_hash) || !req(8, hit.status) ||
      !req(9, hit.published_ts) || !num(11, hit.distance_km)) {
    return std::unexpected(std::move(error));
  }
  hit.tombstone = rows.type(10) == DUCKDB_TYPE_BOOLEAN && !rows.is_null(10) && rows.boolean(10);
  hit.contact_capability_id = lenient_text(rows, 12);
  hit.publisher_public_name_hint = lenient_text(rows, 14);
  hit.display_rows = parse_display_rows_json(lenient_text(rows, 13));
  hit.suggested_deal_terms = parse_suggested_deal_terms_json(lenient_text(rows, 15));
  return hit;
}

QueryError result_error(duckdb_result& result) {
  QueryError error = QueryError::duckdb(duckdb_result_error(&result));
  duckdb_destroy_result(&result);
  return error;
}

}  // namespace

void append_sql_string(std::string& out, std::string_view s) {
  out.push_back('\'');
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

DuckDbSession::~DuckDbSession() {
  if (con_ != nullptr) duckdb_disconnect(&con_);
  if (db_ != nullptr) duckdb_close(&db_);
}

QueryResult<void> DuckDbSession::open(const std::optional<fs::path>& file, const fs::path& query_root) {
  duckdb_config config = nullptr;
  if (duckdb_create_config(&config) == DuckDBError) {
    return std::unexpected(QueryError::duckdb("cannot create a configuration"));
  }
  const std::string threads = std::to_string(usable_cores());
  const std::pair<const char*, const char*> settings[] = {
      {"autoinstall_known_extensions", "false"},
      {"autoload_known_extensions", "false"},
      {"duckdb_api", "orvane"},
      {"threads", threads.c_str()},
      // Rows are loaded from many files at once; the order they land in
      // carries no meaning (every query orders its rows).
      {"preserve_insertion_order", "false"},
      // A query's few result rows are taken with their columns: fetching
      // them again by row id scans most of the table a second time.
      {"late_materialization_max_rows", "0"},
  };
  for (const auto& [name, value] : settings) {
    if (duckdb_set_config(config, name, value) == DuckDBError) {
      duckdb_destroy_config(&config);
      return std::unexpected(QueryError::duckdb(fmt::format("cannot set {}", name)));
    }
  }
  char* open_error = nullptr;
  const std::string path = file ? file->string() : std::string(":memory:");
  const duckdb_state opened = duckdb_open_ext(path.c_str(), &db_, config, &open_error);
  duckdb_destroy_config(&config);
  if (opened == DuckDBError) {
    std::string text = open_error != nullptr ? open_error : "cannot open the database";
    if (open_error != nullptr) duckdb_free(open_error);
    db_ = nullptr;
    return std::unexpected(QueryError::duckdb(std::move(text)));
  }
  if (duckdb_connect(db_, &con_) == DuckDBError) {
    con_ = nullptr;
    return std::unexpected(QueryError::duckdb("cannot connect to the database"));
  }
  // Only the plane's own files: external access off but for the store's
  // query directory, and locked so that no statement can widen it.
  std::string sql = "SET allowed_directories = [";
  append_sql_string(sql, directory_text(resolved(query_root)));
  sql += "]; SET enable_external_access = false; SET lock_configuration = true;";
  return run(sql);
}

QueryResult<void> DuckDbSession::run(const std::string& sql) {
  duckdb_result result;
  if (duckdb_query(con_, sql.c_str(), &result) == DuckDBError) return std::unexpected(result_error(result));
  duckdb_destroy_result(&result);
  return {};
}

QueryResult<std::vector<std::vector<std::optional<std::string>>>> DuckDbSession::texts(const std::string& sql,
                                                                                       std::size_t columns) {
  duckdb_result result;
  if (duckdb_query(con_, sql.c_str(), &result) == DuckDBError) return std::unexpected(result_error(result));
  const idx_t width = std::min<idx_t>(columns, duckdb_column_count(&result));
  for (idx_t col = 0; col < width; ++col) {
    if (duckdb_column_type(&result, col) != DUCKDB_TYPE_VARCHAR) {
      duckdb_destroy_result(&result);
      return std::unexpected(QueryError::duckdb(fmt::format("column {} is not text", col)));
    }
  }
  std::vector<std::vector<std::optional<std::string>>> out;
  {
    ResultChunks rows(&result);
    while (rows.next()) {
      auto& row = out.emplace_back();
      for (idx_t col = 0; col < width; ++col) {
        row.push_back(rows.is_null(col) ? std::nullopt : std::optional<std::string>(rows.text(col)));
      }
    }
  }
  duckdb_destroy_result(&result);
  return out;
}

QueryResult<void> DuckDbSession::prepare(const std::string& sql, duckdb_prepared_statement& statement) {
  if (duckdb_prepare(con_, sql.c_str(), &statement) == DuckDBError) {
    QueryError error = QueryError::duckdb(duckdb_prepare_error(statement));
    duckdb_destroy_prepare(&statement);
    return std::unexpected(std::move(error));
  }
  return {};
}

QueryError DuckDbSession::bind_failed(duckdb_prepared_statement& statement) {
  QueryError error = QueryError::duckdb(duckdb_prepare_error(statement) != nullptr ? duckdb_prepare_error(statement)
                                                                                   : "cannot bind a parameter");
  duckdb_destroy_prepare(&statement);
  return error;
}

QueryResult<std::vector<MarketplaceHit>> DuckDbSession::execute(duckdb_prepared_statement& statement,
                                                                std::size_t at_most) {
  duckdb_result result;
  const duckdb_state ran = duckdb_execute_prepared(statement, &result);
  duckdb_destroy_prepare(&statement);
  if (ran == DuckDBError) return std::unexpected(result_error(result));
  std::vector<MarketplaceHit> out;
  {
    ResultChunks rows(&result);
    while (out.size() < at_most && rows.next()) {
      auto hit = map_hit(rows);
      if (!hit) {
        duckdb_destroy_result(&result);
        return std::unexpected(std::move(hit.error()));
      }
      out.push_back(std::move(*hit));
    }
  }
  duckdb_destroy_result(&result);
  return out;
}

}  // namespace orvane::dataset::detail
