/*
 * Turns a one-line description of a record kind into a KindSpec and builds JSON text from it, in
 * object and in array form. The builders take each field's value from sample_json by its
 * one-character code, while bad_value pairs a mismatched value with an error text for the same
 * code. Parsing accepts any character as a code; an unknown one throws std::invalid_argument only
 * when a value is asked for, so a new code needs a case in both switches.
 */
#include "core/dto/tests/ipc_record_support.hpp"

#include <stdexcept>

namespace orvane::testing {

// "K a:s b:b~" gives the name K, field a with code s and no mark set, and field b with code b and
// mark ~. Only spaces separate tokens, and characters after the mark are ignored.
KindSpec parse_kind_spec(std::string_view line) {
  KindSpec k;
  std::size_t pos = 0;
  // At the end of the line start equals line.size(), which substr allows, and the empty view it
  // returns ends the field loop.
  auto next = [&]() -> std::string_view {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    return line.substr(start, pos - start);
  };
  k.name = std::string(next());
  for (auto tok = next(); !tok.empty(); tok = next()) {
    KindSpec::Field f;
    const auto colon = tok.find(':');
    // Both "a" and "a:" are refused, since a code must follow the colon.
    if (colon == std::string_view::npos || colon + 1 >= tok.size()) throw std::invalid_argument(std::string(tok));
    f.key = std::string(tok.substr(0, colon));
    f.code = tok[colon + 1];
    if (colon + 2 < tok.size()) f.mark = tok[colon + 2];
    k.fields.push_back(f);
  }
  return k;
}

// The mark ~ alone is not enough: "n:k~" is nullable, "n:b~" is not.
bool nullable(const KindSpec::Field& f) {
  if (f.mark == '?' || f.code == 'o') return true;
  return f.mark == '~' && std::string_view("ifLk").find(f.code) != std::string_view::npos;
}

std::string sample_json(char code) {
  switch (code) {
    case 's': case 'o': return R"("v")";
    case 'b': return "true";
    case 'l': case 'L': return R"(["a","b"])";
    case 'p': return R"([{"fieldId":"f","valueJson":"1"}])";
    case 'i': case 'j': return "-300";
    case 'f': return "1.5";
    case 'u': case 'z': case 'I': case 'k': return "5";
    case 'c': return R"({"kind":"distinctPerson","device_label":"Phone"})";
    case 'x': return R"({"kind":"pairJoin"})";
    case 'd': return R"({"name":"n","total":{"type":"unlimited"},"periods":[]})";
    case 'a': return R"("muted")";
    case 'e': return R"("things")";
    case 'r': return R"("recent")";
  }
  throw std::invalid_argument(std::string(1, code));
}

// The message quotes the value, so the two strings of a pair must change together. The integers
// for i and k sit one past the range: 2147483647 is the largest i32, 4294967295 the largest u32.
BadValue bad_value(char code) {
  switch (code) {
    case 's': case 'o': return {"7", "invalid type: integer `7`, expected a string"};
    case 'b': return {"7", "invalid type: integer `7`, expected a boolean"};
    case 'l': return {"null", "invalid type: null, expected a sequence"};
    case 'L': return {R"([1])", "invalid type: integer `1`, expected a string"};
    case 'p': return {"{}", "invalid type: map, expected a sequence"};
    case 'i': case 'j': return {"2147483648", "invalid value: integer `2147483648`, expected i32"};
    case 'f': return {R"("1.5")", R"(invalid type: string "1.5", expected f64)"};
    case 'u': return {"5.0", "invalid type: floating point `5.0`, expected u64"};
    case 'z': return {"-1", "invalid value: integer `-1`, expected usize"};
    case 'I': return {"true", "invalid type: boolean `true`, expected i64"};
    case 'k': return {"4294967296", "invalid value: integer `4294967296`, expected u32"};
    case 'c': return {"null", "invalid type: null, expected internally tagged enum InstallGroupingClaim"};
    case 'x': return {R"("pairJoin")", R"(invalid type: string "pairJoin", expected internally tagged enum InstallGroupingContext)"};
    case 'd': return {"5", "invalid type: integer `5`, expected struct TimeBudgetDefinition"};
    case 'a': return {"[]", "invalid type: sequence, expected string or map"};
    case 'e': return {R"("ALL")", "unknown variant `ALL`, expected one of `all`, `things`, `people`, `chat`"};
    case 'r': return {"{}", "invalid value: map, expected map with a single key"};
  }
  throw std::invalid_argument(std::string(1, code));
}

std::string minimal_object(const KindSpec& k) {
  std::string out = R"({"type":")" + k.name + "\"";
  for (const auto& f : k.fields) {
    // Either mark leaves the field out, but code o without a mark is still written.
    if (f.mark != 0) continue;
    out += ",\"" + f.key + "\":" + sample_json(f.code);
  }
  return out + "}";
}

// Counts up to the last field not marked ~, since an array cannot skip a position. For "K a:s b:b~
// c:s? d:i~" the result is 3: b counts because c follows it, d drops off.
std::size_t min_elements(const KindSpec& k) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < k.fields.size(); ++i) {
    if (k.fields[i].mark != '~') n = i + 1;
  }
  return n;
}

std::string minimal_array(const KindSpec& k) {
  std::string out = "[\"" + k.name + "\"";
  for (std::size_t i = 0; i < min_elements(k); ++i) {
    out += ",";
    // A ~ field in the middle gets a sample rather than null, as it may not be nullable. The spec
    // above min_elements gives ["K","v",true,null].
    out += k.fields[i].mark == '?' ? "null" : sample_json(k.fields[i].code);
  }
  return out + "]";
}

// Marks play no part here; with extra = 1 that same spec gives ["K","v",true,"v",-300,"x"], one
// element more than it has fields.
std::string full_array(const KindSpec& k, std::size_t extra) {
  std::string out = "[\"" + k.name + "\"";
  for (const auto& f : k.fields) out += "," + sample_json(f.code);
  for (std::size_t i = 0; i < extra; ++i) out += R"(,"x")";
  return out + "]";
}

}  // namespace orvane::testing
