/*
 * Finds the argument of an IPC call in its JSON body, in two ways that share their error texts.
 * take_ipc_argument parses the whole body into a value tree and moves the member out.
 * locate_ipc_argument walks the text once and notes where the argument and its members start, so
 * that value_at and string_at can read single values later. Both keep the last of repeated keys,
 * and a change to one path's rules must be made in the other too.
 */
#include "core/dto/ipc_args.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/dto/tagged.hpp"
#include "core/json/reader.hpp"

namespace orvane {

namespace {

Error bytes_payload(std::string_view command, std::string_view key) {
  return Error{
      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)};
}

Error missing_key(std::string_view command, std::string_view key) {
  return Error{fmt::format("command {} missing required key {}", command, key)};
}

}  // namespace

Result<json::BufferedValue> take_ipc_argument(const IpcBody& body, std::string_view command, std::string_view key) {
  if (body.kind == IpcBody::Kind::Bytes) return fail(bytes_payload(command, key));
  auto args = json::parse_buffered(body.text);
  if (!args) return fail(std::move(args.error()));
  json::BufferedValue* found = nullptr;
  if (args->is_object()) {
    // The last of repeated keys wins, as in a parsed map.
    for (auto& m : args->as_object()) {
      if (m.key == key) found = &m.value;
    }
  }
  if (found == nullptr) return fail(missing_key(command, key));
  // found points into args, so the value is moved out before args goes away. Normalising comes
  // after the choice and touches the argument alone, not the rest of the body.
  json::BufferedValue value = std::move(*found);
  dto::normalise_as_map(value);
  return value;
}

namespace {

using MemberAt = IpcArgumentText::MemberAt;

// Stable by key, then the last of each run of equal keys kept: the member
// order of normalise_as_map. Records hold a handful of members.
void sort_last_wins(std::vector<MemberAt>& members) {
  // Comparing keys alone leaves equal keys in body order, which the last-wins pass below relies
  // on: b=1, a=2, b=3 sorts to a=2, b=1, b=3 and ends as a=2, b=3.
  auto less = [](const MemberAt& a, const MemberAt& b) { return a.key < b.key; };
  if (!std::is_sorted(members.begin(), members.end(), less)) {
    if (members.size() > 32) {
      std::stable_sort(members.begin(), members.end(), less);
    } else {
      for (std::size_t i = 1; i < members.size(); ++i) {
        const MemberAt m = members[i];
        std::size_t j = i;
        // The strict comparison stops at an equal key, which keeps this insertion sort stable.
        for (; j > 0 && m.key < members[j - 1].key; --j) members[j] = members[j - 1];
        members[j] = m;
      }
    }
  }
  // Runs even when no sorting was needed, since a sorted list may still hold equal neighbours.
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    members[out++] = members[i];
  }
  members.resize(out);
}

}  // namespace

Result<json::BufferedValue> IpcArgumentText::value_at(std::size_t offset) const {
  json::JsonReader r(body_);
  r.seek(offset);
  auto v = r.read_value();
  if (!v) return v;
  dto::normalise_as_map(*v);
  return v;
}

std::optional<std::string_view> IpcArgumentText::string_at(std::size_t offset, std::string& scratch) const {
  if (offset >= body_.size() || body_[offset] != '"') return std::nullopt;
  json::JsonReader r(body_);
  r.seek(offset);
  // The view may point into scratch, so it holds until scratch is next changed; a caller that
  // keeps the text must copy it.
  auto s = r.read_string_view(scratch);
  if (!s) return std::nullopt;  // not reached: the body was checked whole
  return *s;
}

Result<IpcArgumentText> locate_ipc_argument(const IpcBody& body, std::string_view command, std::string_view key) {
  if (body.kind == IpcBody::Kind::Bytes) return fail(bytes_payload(command, key));
  IpcArgumentText out;
  out.body_ = body.text;
  json::JsonReader r(body.text);
  bool found = false;
  const auto top = r.peek_non_ws();
  if (top != '{') {
    // A body that is not an object is still read to its end, so a syntax error in it is reported
    // ahead of the missing key.
    if (auto s = r.skip_value(); !s) return fail(std::move(s.error()));
  } else {
    if (auto e = r.enter(); !e) return fail(std::move(e.error()));
    bool first = true;
    std::string scratch;
    std::string_view k;
    for (;;) {
      auto more = r.next_key(first, scratch, k);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      if (k != key) {
        if (auto s = r.skip_value(); !s) return fail(std::move(s.error()));
        continue;
      }
      // The last of repeated keys wins, as in a parsed map.
      found = true;
      // A repeated argument key starts afresh: with {"query":{"a":1},"query":2} the member a must
      // not survive, and the argument ends up as a non-object with no members.
      out.members_.clear();
      out.owned_keys_.clear();
      const auto c = r.peek_non_ws();
      out.value_ = r.offset();
      out.object_ = c == '{';
      if (!out.object_) {
        if (auto s = r.skip_value(); !s) return fail(std::move(s.error()));
        continue;
      }
      // The argument object, walked as skip_value would, noting its members.
      if (auto e = r.enter(); !e) return fail(std::move(e.error()));
      bool first_member = true;
      std::string key_scratch;
      std::string_view mk;
      for (;;) {
        auto next = r.next_key(first_member, key_scratch, mk);
        if (!next) return fail(std::move(next.error()));
        if (!*next) break;
        // A key with escapes is decoded into key_scratch, which the next key overwrites, so it is
        // copied to a list node first. Moving the result keeps the nodes in place and the views
        // valid.
        if (mk.data() == key_scratch.data()) mk = out.owned_keys_.emplace_front(mk);
        (void)r.peek_non_ws();
        out.members_.push_back(MemberAt{mk, r.offset()});
        if (auto s = r.skip_value(); !s) return fail(std::move(s.error()));
      }
      r.leave();
    }
    r.leave();
  }
  // Text after the body's value is an error, and it is checked before the missing key is reported.
  if (auto e = r.expect_end(); !e) return fail(std::move(e.error()));
  if (!found) return fail(missing_key(command, key));
  sort_last_wins(out.members_);
  return out;
}

Error invalid_ipc_args(std::string_view key, std::string_view command, const Error& reason) {
  return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason.message)};
}

}  // namespace orvane
