#pragma once
// What the checks of the IPC argument entry share (fuzz targets "command"
// and "query"): arbitrary bytes go through the reader of a call, as an
// argument object and as a bare record. Every outcome is a record or a
// message, and:
// - the reader of the argument's text agrees with the buffered reader
//   (argument taken whole, normalised, then read): same record (by its debug
//   text) or same message;
// - the argument located in the text holds what the buffered argument holds:
//   the same value, the same members in the same order, the same strings;
// - a bare record reads the same whether the reader may consume it or not;
// - a record's trace text (its debug text) never holds the value of a field
//   the record table declares secret or bytes, and does not change when
//   those values do (same lengths).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dto/ipc_args.hpp"
#include "core/dto/tagged.hpp"
#include "core/json/reader.hpp"

namespace orvane::fuzz {

namespace ipc_detail {

template <class R, class Read>
Result<R> read_arg_buffered(std::string_view text, std::string_view call, std::string_view key, Read read) {
  auto value = take_ipc_argument({IpcBody::Kind::Json, text}, call, key);
  if (!value) return fail(invalid_ipc_args(key, call, value.error()));
  auto record = read(std::move(*value));
  if (!record) return fail(invalid_ipc_args(key, call, record.error()));
  return record;
}

// nullopt when both readers give the same record (by its debug text) or the
// same message, else what differs.
// The hidden values of a record, which its debug text does not show.
template <class R>
std::vector<std::string> hidden_values(const R& record) {
  std::vector<std::string> out;
  for (const auto& h : hidden_fields(record)) out.emplace_back(h.value);
  return out;
}

template <class R>
std::optional<std::string> disagreement(const Result<R>& text, const Result<R>& buffered) {
  if (text && buffered) {
    const std::string a = debug_text(*text);
    const std::string b = debug_text(*buffered);
    if (a != b) return "records differ: " + a + " / " + b;
    if (hidden_values(*text) != hidden_values(*buffered)) return "records differ in a hidden field: " + a;
    return std::nullopt;
  }
  if (text) return "only the text reader accepts: " + buffered.error().message;
  if (buffered) return "only the buffered reader accepts: " + text.error().message;
  if (text.error().message != buffered.error().message) {
    return "messages differ: " + text.error().message + " / " + buffered.error().message;
  }
  return std::nullopt;
}

inline std::optional<std::string> located_disagreement(std::string_view text, std::string_view call,
                                                       std::string_view key) {
  const IpcBody body{IpcBody::Kind::Json, text};
  auto taken = take_ipc_argument(body, call, key);
  auto located = locate_ipc_argument(body, call, key);
  if (taken.has_value() != located.has_value()) return "locating and taking the argument disagree";
  if (!taken) {
    if (taken.error().message != located.error().message) {
      return "locating words the error differently: " + taken.error().message + " / " + located.error().message;
    }
    return std::nullopt;
  }
  auto whole = located->value_at(located->value_offset());
  if (!whole) return "the located argument does not read: " + whole.error().message;
  if (!(*whole == *taken)) return "the located argument reads another value";
  if (located->is_object() != taken->is_object()) return "the located argument is of another kind";
  if (!located->is_object()) return std::nullopt;
  const json::Object& members = taken->as_object();
  if (located->members().size() != members.size()) return "the located argument has other members";
  std::string scratch;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& at = located->members()[i];
    if (at.key != members[i].key) return "the located members come in another order";
    auto v = located->value_at(at.value);
    if (!v || !(*v == members[i].value)) return "a located member reads another value: " + std::string(at.key);
    auto s = located->string_at(at.value, scratch);
    if (s.has_value() != members[i].value.is_string() || (s && *s != members[i].value.as_string())) {
      return "a located member reads another string: " + std::string(at.key);
    }
  }
  return std::nullopt;
}

// nullopt when the trace text of `record` keeps its hidden values out of
// sight, else what shows.
template <class R>
std::optional<std::string> shown_hidden_value(const R& record) {
  const std::string text = debug_text(record);
  const std::string filled_a = debug_text(with_hidden_fields_filled(record, 'a'));
  const std::string filled_b = debug_text(with_hidden_fields_filled(record, 'b'));
  if (filled_a != text || filled_b != text) return "the trace text depends on a hidden value: " + filled_a;
  for (const auto& h : hidden_fields(record)) {
    // A value that also stands in the text apart from the field (an id
    // repeated in a plain field) is not the field showing.
    if (!h.value.empty() && text.find(h.value) != std::string::npos && filled_a.find(h.value) == std::string::npos) {
      return "the trace text shows the hidden field " + std::string(h.name);
    }
  }
  return std::nullopt;
}

template <class R, class Read>
std::optional<std::string> bare_disagreement(std::string_view text, Read read) {
  auto v = json::parse_buffered(text);
  if (!v) return std::nullopt;
  dto::normalise_as_map(*v);
  auto kept = read(static_cast<const json::BufferedValue&>(*v));
  auto consumed = read(std::move(*v));
  return disagreement<R>(kept, consumed);
}

}  // namespace ipc_detail

}  // namespace orvane::fuzz
