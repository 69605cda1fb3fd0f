#include "core/dataset/listings_table.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/trace.hpp"
#include "core/base/utf8.hpp"
#include "core/dataset/duckdb_session.hpp"
#include "core/dataset/listings_sql.hpp"
#include "core/dataset/materialize.hpp"
#include "core/dataset/schemas.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;
using detail::append_sql_string;
using detail::DuckDbSession;

constexpr std::string_view kTraceTarget = "orvane_core::dataset";

// The listing rows as scan_sql gives them.
constexpr std::string_view kListingsSchema =
    "CREATE TABLE listings (listing_id VARCHAR, source_thing_id VARCHAR, direction VARCHAR, subject_text VARCHAR, "
    "tags_json VARCHAR, lat DOUBLE, lon DOUBLE, geo_hash VARCHAR, status VARCHAR, published_ts VARCHAR, "
    "tombstone BOOLEAN, contact_capability_id VARCHAR, supersedes_listing_id VARCHAR, "
    "publisher_public_name_hint VARCHAR, display_rows_json VARCHAR, suggested_deal_terms_json VARCHAR); ";

// The records of the things a load touched (the temporary table `touched`),
// NULL thing included, and all records; each keyed by its row id.
constexpr std::string_view kTouchedListings =
    "(SELECT listings.rowid AS row_key, listings.* FROM listings SEMI JOIN touched t "
    "ON listings.source_thing_id IS NOT DISTINCT FROM t.source_thing_id)";
constexpr std::string_view kAllListings = "(SELECT rowid AS row_key, * FROM listings)";

// How many partitions one INSERT names.
constexpr std::size_t kPartitionsPerInsert = 1000;

std::string partition_key(std::string_view uri, std::string_view hash) {
  std::string key(uri);
  key.push_back('\n');
  key += hash;
  return key;
}

std::string root_text(const fs::path& query_root) { return utf8_lossy(query_root.native()); }

void remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The version of the catalog's listings document: the hash of its bytes
// (none without a readable file). A file's times and inode would not do: a
// write within one clock tick of the last, onto a recycled inode, would look
// the same.
std::optional<std::string> document_version(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content_hash(bytes);
}

// The folder's lock, held for the life of the table.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { release(); }

  // False when another table (in this process or another) holds it.
  bool acquire(const fs::path& path) {
    release();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      release();
      return false;
    }
    return true;
  }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

struct ListingsTable::Impl {
  // None: in memory.
  std::optional<fs::path> dir;
  mutable std::mutex mu;
  std::unique_ptr<DuckDbSession> db;
  // The store directory the session may read.
  fs::path query_root;
  bool in_file = false;
  FolderLock lock;
  // The partitions taken in, by location and content hash.
  std::unordered_set<std::string> loaded;
  // The version of the listings document the rows were last brought up to;
  // a query reads the document again only when the file changed.
  std::optional<std::string> applied;

  fs::path file() const { return *dir / kListingsTableFile; }

  // An open session with the schema, for `root`: the folder's file when it
  // can be used, else memory.
  QueryResult<void> open(const fs::path& root) {
    db.reset();
    loaded.clear();
    applied.reset();
    in_file = false;
    query_root = root;
    if (dir) {
      if (auto why = open_file(root); why) {
        trace::warn(kTraceTarget, "listings table kept in memory", {{"reason", *why}});
      } else {
        in_file = true;
        return {};
      }
    }
    db = std::make_unique<DuckDbSession>();
    if (auto opened = db->open(std::nullopt, root); !opened) {
      db.reset();
      return opened;
    }
    if (auto made = create_schema(); !made) {
      db.reset();
      return made;
    }
    return {};
  }

  // Opens the folder's file, checked; a file that does not pass is built
  // again. Why not, when the file cannot be used at all.
  std::optional<std::string> open_file(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return "cannot make its folder: " + ec.message();
    if (!lock.acquire(*dir / kListingsTableLock)) return "its folder is in use";
    for (int attempt = 0; attempt < 2; ++attempt) {
      db = std::make_unique<DuckDbSession>();
      if (db->open(file(), root) && read_kept(root)) return std::nullopt;
      // Not this build's file (or none yet): made again.
      db.reset();
      loaded.clear();
      remove_file(file());
      remove_file(fs::path(file()).concat(".wal"));
      db = std::make_unique<DuckDbSession>();
      if (db->open(file(), root) && create_schema()) return std::nullopt;
      db.reset();
    }
    lock.release();
    return "its file cannot be made";
  }

  // Whether the open file is one of this layout for `root`; fills `loaded`.
  bool read_kept(const fs::path& root) {
    auto meta = db->texts("SELECT cast(schema_version AS VARCHAR), query_root FROM kept_meta", 2);
    if (!meta || meta->size() != 1 || (*meta)[0][0] != std::to_string(kListingsTableSchemaVersion) ||
        (*meta)[0][1] != root_text(root)) {
      return false;
    }
    // The current rows must be there too.
    if (!db->run("SELECT count(*) FROM listings, current_listings LIMIT 0")) return false;
    auto partitions = db->texts("SELECT s3_uri, content_hash FROM kept_partitions", 2);
    if (!partitions) return false;
    for (const auto& row : *partitions) {
      if (!row[0] || !row[1]) return false;
      loaded.insert(partition_key(*row[0], *row[1]));
    }
    return true;
  }

  QueryResult<void> create_schema() {
    std::string sql = "BEGIN TRANSACTION; CREATE TABLE kept_meta (schema_version INTEGER, query_root VARCHAR); ";
    sql += fmt::format("INSERT INTO kept_meta VALUES ({}, ", kListingsTableSchemaVersion);
    append_sql_string(sql, root_text(query_root));
    sql += "); CREATE TABLE kept_partitions (s3_uri VARCHAR, content_hash VARCHAR); ";
    sql += kListingsSchema;
    // Typed as the statement that fills it makes its rows.
    sql += "CREATE TABLE current_listings AS ";
    sql += detail::current_rows_sql(kAllListings);
    sql += " WITH NO DATA; COMMIT;";
    return transaction(sql);
  }

  // Runs `sql`, which opens a transaction; a failure rolls it back.
  QueryResult<void> transaction(const std::string& sql) {
    auto ran = db->run(sql);
    if (!ran && !db->run("ROLLBACK")) {
      // A session that cannot roll back is not used again.
      db.reset();
      loaded.clear();
      applied.reset();
    }
    return ran;
  }

  // Drops every row: the document no longer holds a partition taken in.
  QueryResult<void> clear() {
    auto cleared = transaction(
        "BEGIN TRANSACTION; DELETE FROM listings; DELETE FROM current_listings; DELETE FROM kept_partitions; "
        "COMMIT;");
    if (cleared) loaded.clear();
    return cleared;
  }

  // Loads `added` (partitions not taken in yet) in one transaction: their
  // rows, the current rows of the things they touch, and their entries.
  QueryResult<void> load(std::span<const PartitionMeta> added, const ObjectStore& store) {
    auto paths = materialize_partitions(store, added);
    if (!paths) return std::unexpected(QueryError::store(paths.error()));
    std::string sql = "BEGIN TRANSACTION; ";
    if (!paths->empty()) {
      sql += "CREATE OR REPLACE TEMP TABLE added AS ";
      sql += detail::scan_sql(*paths);
      sql +=
          "; INSERT INTO listings BY NAME SELECT * FROM added; "
          "CREATE OR REPLACE TEMP TABLE touched AS SELECT DISTINCT source_thing_id FROM added; "
          "DELETE FROM current_listings USING touched t "
          "WHERE current_listings.source_thing_id IS NOT DISTINCT FROM t.source_thing_id; "
          "INSERT INTO current_listings ";
      sql += detail::current_rows_sql(kTouchedListings);
      sql += "; DROP TABLE added; DROP TABLE touched; ";
    }
    for (std::size_t from = 0; from < added.size(); from += kPartitionsPerInsert) {
      sql += "INSERT INTO kept_partitions VALUES ";
      for (std::size_t i = from; i < std::min(added.size(), from + kPartitionsPerInsert); ++i) {
        sql += i == from ? "(" : ", (";
        append_sql_string(sql, added[i].s3_uri);
        sql += ", ";
        append_sql_string(sql, added[i].content_hash);
        sql += ")";
      }
      sql += "; ";
    }
    sql += "COMMIT;";
    if (auto ran = transaction(sql); !ran) return ran;
    for (const PartitionMeta& partition : added) loaded.insert(partition_key(partition.s3_uri, partition.content_hash));
    return {};
  }

  // Brings the rows up to `document`.
  QueryResult<void> bring_up_to_date(const DatasetDocument& document, const ObjectStore& store) {
    if (!db || query_root != store.query_root()) {
      if (auto opened = open(store.query_root()); !opened) return opened;
    }
    std::unordered_set<std::string> in_document;
    in_document.reserve(document.partitions.size());
    std::vector<PartitionMeta> added;
    for (const PartitionMeta& partition : document.partitions) {
      std::string key = partition_key(partition.s3_uri, partition.content_hash);
      if (!loaded.contains(key) && !in_document.contains(key)) added.push_back(partition);
      in_document.insert(std::move(key));
    }
    bool holds_only_listed = true;
    for (const std::string& key : loaded) holds_only_listed = holds_only_listed && in_document.contains(key);
    if (!holds_only_listed) {
      if (auto cleared = clear(); !cleared) return cleared;
      return bring_up_to_date(document, store);
    }
    if (added.empty()) return {};
    return load(added, store);
  }
};

ListingsTable::ListingsTable() : impl_(std::make_unique<Impl>()) {}
ListingsTable::ListingsTable(std::filesystem::path dir) : impl_(std::make_unique<Impl>()) {
  impl_->dir = std::move(dir);
}
ListingsTable::~ListingsTable() = default;

std::size_t ListingsTable::loaded_partitions() const {
  std::lock_guard lock(impl_->mu);
  return impl_->loaded.size();
}

bool ListingsTable::in_file() const {
  std::lock_guard lock(impl_->mu);
  return impl_->in_file && impl_->db != nullptr;
}

QueryResult<void> ListingsTable::refresh(const DatasetCatalog& catalog, const ObjectStore& store) {
  return use(catalog, store, [](detail::DuckDbSession*) { return QueryResult<void>{}; });
}

QueryResult<void> ListingsTable::use(const DatasetCatalog& catalog, const ObjectStore& store,
                                     const std::function<QueryResult<void>(detail::DuckDbSession*)>& use) {
  std::lock_guard lock(impl_->mu);
  Impl& kept = *impl_;
  if (auto pulled = catalog.pull_remote(kListingsDatasetId); !pulled) {
    return std::unexpected(QueryError::catalog(pulled.error()));
  }
  // Taken before the document is read: a write in between makes the next
  // query read it again.
  const std::optional<std::string> version = document_version(catalog.path_for(kListingsDatasetId));
  const bool unchanged = version && kept.applied == version && kept.db && kept.query_root == store.query_root();
  if (!unchanged) {
    kept.applied.reset();
    auto document = detail::local_listings_document(catalog);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!*document) {
      // No listings: whatever the table holds is dropped.
      if (kept.db && !kept.loaded.empty()) {
        if (auto cleared = kept.clear(); !cleared) return cleared;
      }
      return use(nullptr);
    }
    if (auto current = kept.bring_up_to_date(**document, store); !current) return current;
    kept.applied = version;
  }
  if (kept.loaded.empty()) return use(nullptr);
  return use(kept.db.get());
}

}  // namespace orvane::dataset
