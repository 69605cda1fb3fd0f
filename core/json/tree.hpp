#pragma once
// The JSON value tree: a document whose objects are maps sorted by key in
// ascending byte order. Replies to the UI and the value-tree forms of records
// are built as trees, so their keys always come out sorted.

#include <nlohmann/json.hpp>

#include "core/json/value.hpp"

namespace orvane::json {

using Tree = nlohmann::json;

// Converts a buffered value; a key repeated in an object keeps its last value.
Tree to_tree(const BufferedValue& v);
Tree to_tree(BufferedValue&& v);
// Converts a tree; objects come out in key order. Non-negative integers are
// u64, negative ones i64.
BufferedValue from_tree(const Tree& t);
// Compact text of a tree with the same string escaping as our writer (keys in
// ascending byte order).
std::string write_tree(const Tree& t);

}  // namespace orvane::json
