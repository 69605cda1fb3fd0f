#include "core/events/install_grouping.hpp"

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/debug_text.hpp"
#include "core/json/describe.hpp"
#include "core/json/writer.hpp"

namespace orvane {
namespace {

using json::BufferedValue;

void append_optional_member(std::string& out, std::string_view prefix, const std::optional<std::string>& v) {
  if (!v) return;
  out.append(prefix);
  json::append_string(out, *v);
}

// What the tag search leaves for the kind's fields: the other members of an
// object, or the elements after the tag.
struct Rest {
  bool array = false;
  std::vector<const json::Member*> members;
  std::span<const BufferedValue> elements;
};

// Finds and resolves the "kind" tag; `names` are the kinds' tags in index
// order.
Result<std::size_t> read_tag(const BufferedValue& value, std::string_view record,
                             std::span<const std::string_view> names, Rest& rest) {
  auto resolve = [&](const BufferedValue& tag) -> Result<std::size_t> {
    if (tag.is_string()) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == tag.as_string()) return i;
      }
      return fail(json::unknown_variant(tag.as_string(), names));
    }
    if (tag.is_u64()) {
      if (tag.as_u64() < names.size()) return static_cast<std::size_t>(tag.as_u64());
      return fail(json::invalid_value(json::unexpected_u64(tag.as_u64()),
                                      "variant index 0 <= i < " + std::to_string(names.size())));
    }
    return fail(json::invalid_type(tag, "variant identifier"));
  };
  if (value.is_object()) {
    std::optional<std::size_t> kind;
    for (const json::Member& m : value.as_object()) {
      if (m.key == "kind") {
        if (kind) return fail(json::duplicate_field("kind"));
        auto k = resolve(m.value);
        if (!k) return k;
        kind = *k;
      } else {
        rest.members.push_back(&m);
      }
    }
    if (!kind) return fail(json::missing_field("kind"));
    return *kind;
  }
  if (value.is_list()) {
    const json::List& list = value.as_list();
    if (list.empty()) return fail(json::missing_field("kind"));
    auto k = resolve(list.front());
    if (!k) return k;
    rest.array = true;
    rest.elements = std::span<const BufferedValue>(list).subspan(1);
    return *k;
  }
  return fail(json::invalid_type(value, std::string("internally tagged enum ") + std::string(record)));
}

Result<void> read_text(const BufferedValue& v, std::string& out) {
  if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
  out = v.as_string();
  return {};
}

Result<void> read_optional_text(const BufferedValue& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
  out = v.as_string();
  return {};
}

constexpr std::array<std::string_view, 2> kClaimNames = {"samePersonAsClaimer", "distinctPerson"};
constexpr std::array<std::string_view, 1> kContextNames = {"pairJoin"};

Result<InstallGroupingClaim> read_distinct_person(const Rest& rest) {
  DistinctPerson p;
  if (rest.array) {
    if (rest.elements.empty()) {
      return fail(json::invalid_length(0, "struct variant InstallGroupingClaim::DistinctPerson with 2 elements"));
    }
    if (auto r = read_text(rest.elements[0], p.device_label); !r) return fail(r.error());
    if (rest.elements.size() > 1) {
      if (auto r = read_optional_text(rest.elements[1], p.person_hint); !r) return fail(r.error());
    }
    if (rest.elements.size() > 2) return fail(json::invalid_length(rest.elements.size(), "2 elements in sequence"));
    return p;
  }
  bool have_label = false, have_hint = false;
  for (const json::Member* m : rest.members) {
    if (m->key == "device_label") {
      if (have_label) return fail(json::duplicate_field("device_label"));
      have_label = true;
      if (auto r = read_text(m->value, p.device_label); !r) return fail(r.error());
    } else if (m->key == "person_hint") {
      if (have_hint) return fail(json::duplicate_field("person_hint"));
      have_hint = true;
      if (auto r = read_optional_text(m->value, p.person_hint); !r) return fail(r.error());
    }
  }
  if (!have_label) return fail(json::missing_field("device_label"));
  return p;
}

}  // namespace

void write_grouping_claim_json(std::string& out, const InstallGroupingClaim& claim) {
  if (std::holds_alternative<SamePersonAsClaimer>(claim)) {
    out.append(R"({"kind":"samePersonAsClaimer"})");
    return;
  }
  const auto& p = std::get<DistinctPerson>(claim);
  out.append(R"({"kind":"distinctPerson","device_label":)");
  json::append_string(out, p.device_label);
  append_optional_member(out, R"(,"person_hint":)", p.person_hint);
  out.push_back('}');
}

void write_grouping_context_json(std::string& out, const InstallGroupingContext& context) {
  const auto& j = std::get<PairJoin>(context);
  out.append(R"({"kind":"pairJoin")");
  append_optional_member(out, R"(,"pair_invite_id":)", j.pair_invite_id);
  out.push_back('}');
}

json::Tree grouping_claim_to_tree(const InstallGroupingClaim& claim) {
  json::Tree t = json::Tree::object();
  if (std::holds_alternative<SamePersonAsClaimer>(claim)) {
    t["kind"] = "samePersonAsClaimer";
    return t;
  }
  const auto& p = std::get<DistinctPerson>(claim);
  t["kind"] = "distinctPerson";
  t["device_label"] = p.device_label;
  if (p.person_hint) t["person_hint"] = *p.person_hint;
  return t;
}

json::Tree grouping_context_to_tree(const InstallGroupingContext& context) {
  json::Tree t = json::Tree::object();
  const auto& j = std::get<PairJoin>(context);
  t["kind"] = "pairJoin";
  if (j.pair_invite_id) t["pair_invite_id"] = *j.pair_invite_id;
  return t;
}

Result<InstallGroupingClaim> read_grouping_claim(const BufferedValue& value) {
  Rest rest;
  auto kind = read_tag(value, "InstallGroupingClaim", kClaimNames, rest);
  if (!kind) return fail(kind.error());
  if (*kind == 0) {
    if (rest.array && !rest.elements.empty()) {
      return fail(json::invalid_length(rest.elements.size(), "0 elements in sequence"));
    }
    return SamePersonAsClaimer{};
  }
  return read_distinct_person(rest);
}

Result<InstallGroupingContext> read_grouping_context(const BufferedValue& value) {
  Rest rest;
  auto kind = read_tag(value, "InstallGroupingContext", kContextNames, rest);
  if (!kind) return fail(kind.error());
  PairJoin j;
  if (rest.array) {
    if (!rest.elements.empty()) {
      if (auto r = read_optional_text(rest.elements[0], j.pair_invite_id); !r) return fail(r.error());
    }
    if (rest.elements.size() > 1) return fail(json::invalid_length(rest.elements.size(), "1 element in sequence"));
    return j;
  }
  bool have_id = false;
  for (const json::Member* m : rest.members) {
    if (m->key != "pair_invite_id") continue;
    if (have_id) return fail(json::duplicate_field("pair_invite_id"));
    have_id = true;
    if (auto r = read_optional_text(m->value, j.pair_invite_id); !r) return fail(r.error());
  }
  return j;
}

void append_diagnostic_text(std::string& out, const InstallGroupingClaim& claim) {
  if (std::holds_alternative<SamePersonAsClaimer>(claim)) {
    out.append("SamePersonAsClaimer");
    return;
  }
  const auto& p = std::get<DistinctPerson>(claim);
  out.append("DistinctPerson { device_label: ");
  append_debug_quoted(out, p.device_label);
  out.append(", person_hint: ");
  append_debug_optional(out, p.person_hint);
  out.append(" }");
}

void append_diagnostic_text(std::string& out, const InstallGroupingContext& context) {
  out.append("PairJoin { pair_invite_id: ");
  append_debug_optional(out, std::get<PairJoin>(context).pair_invite_id);
  out.append(" }");
}

}  // namespace orvane
