#pragma once
// Shared by the command and query reader tests: a compact description of a
// kind's fields, from which the tests build valid and broken records.

#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

// "Name key:code key:code~ key:code?" — the code names the value type; "~"
// marks a field that may be left off the array form, "?" an optional field
// whose element the array form still needs; no mark: required.
//   s text, o optional text, b boolean, l list of texts, p list of field
//   patches, i optional i32, j i32, f f64 (or optional f64), u u64, z usize,
//   I i64, k u32, c grouping claim, x grouping context, d time budget
//   definition, a attention state, e search scope, r search sort, L optional
//   list of texts
struct KindSpec {
  struct Field {
    std::string key;
    char code = 's';
    char mark = 0;  // 0, '~' or '?'
  };
  std::string name;
  std::vector<Field> fields;
};

KindSpec parse_kind_spec(std::string_view line);

// Whether null reads as none for this field.
bool nullable(const KindSpec::Field& f);

// A valid JSON value of the field's type.
std::string sample_json(char code);
// A value of the wrong JSON type and the message reading it gives.
struct BadValue {
  std::string json;
  std::string message;
};
BadValue bad_value(char code);

// {"type":"Name", <required fields>}
std::string minimal_object(const KindSpec& k);
// ["Name", <fields up to the last one that may not be left off>] (nulls for
// '?' fields).
std::string minimal_array(const KindSpec& k);
// ["Name", <every field>] plus `extra` more string elements.
std::string full_array(const KindSpec& k, std::size_t extra = 0);
// Number of leading elements the array form needs.
std::size_t min_elements(const KindSpec& k);

}  // namespace orvane::testing
