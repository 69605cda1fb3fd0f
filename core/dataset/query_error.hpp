#pragma once
// The marketplace queries' error.

#include <cstdint>
#include <expected>
#include <string>

#include "core/dataset/catalog.hpp"
#include "core/dataset/store.hpp"

namespace orvane::dataset {

// Display texts: "catalog: {}", "store: {}" around the inner error's text,
// and "duckdb: {}" around DuckDB's error text.
class QueryError {
 public:
  enum class Kind : std::uint8_t { Catalog, Store, DuckDb };

  static QueryError catalog(const CatalogError& e) { return QueryError(Kind::Catalog, e.message()); }
  static QueryError store(const ObjectStoreError& e) { return QueryError(Kind::Store, e.message()); }
  static QueryError duckdb(std::string text) { return QueryError(Kind::DuckDb, std::move(text)); }

  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  QueryError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

template <class T>
using QueryResult = std::expected<T, QueryError>;

}  // namespace orvane::dataset
