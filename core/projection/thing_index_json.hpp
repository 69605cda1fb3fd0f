#pragma once
// The JSON form of a ThingIndex and its records, as the thing index
// checkpoint stores them. Pure functions.

#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/json/value.hpp"
#include "core/things/thing_index.hpp"

namespace orvane {

// Compact, fields as snake_case keys in declaration order; absent optionals
// are null for the record's first seventeen keys and left out after them.
void write_thing_record_json(const ThingRecord& record, std::string& out);
void write_thing_index_json(const ThingIndex& index, std::string& out);
// The same text, handed to `drain` in parts as it is written: whenever `out`
// holds about a MiB, between entries, `drain` takes it (and leaves `out`
// empty); what is left at the end stays in `out`.
void write_thing_index_json(const ThingIndex& index, std::string& out, const std::function<void(std::string&)>& drain);
// Reads from a parsed value, object or array form; unknown keys are skipped.
// Errors are the record reader's texts ("missing field `status`", "invalid
// type: ..., expected struct ThingIndex", ...).
Result<ThingIndex> read_thing_index(json::BufferedValue&& value);
Result<ThingRecord> read_thing_record(json::BufferedValue&& value);
// Whether read_thing_index over the text parsed with `depth_budget` would
// succeed, found without building anything. True only when it would; false
// also for the array forms of records, which only the full reading decides.
bool thing_index_text_reads(std::string_view text, int depth_budget = 128);

}  // namespace orvane
