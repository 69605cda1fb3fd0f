#pragma once
// The two "kind"-tagged records nested in the install grouping events and the
// grouping-claim commands: the claim (same person as the claimer, or a
// distinct person) and the occasion it was made on (a pair join).

#include <optional>
#include <string>
#include <variant>

#include "core/base/error.hpp"
#include "core/json/tree.hpp"
#include "core/json/value.hpp"

namespace orvane {

// The subject install belongs to the same person as the claimer.
struct SamePersonAsClaimer {
  bool operator==(const SamePersonAsClaimer&) const = default;
};

// The subject install belongs to another person, whose device is labelled
// `device_label`.
struct DistinctPerson {
  std::string device_label;
  std::optional<std::string> person_hint;
  bool operator==(const DistinctPerson&) const = default;
};

// Index 0 "samePersonAsClaimer", index 1 "distinctPerson".
using InstallGroupingClaim = std::variant<SamePersonAsClaimer, DistinctPerson>;

// The claim was made when a device joined through a pairing invite.
struct PairJoin {
  std::optional<std::string> pair_invite_id;
  bool operator==(const PairJoin&) const = default;
};

// Index 0 "pairJoin".
using InstallGroupingContext = std::variant<PairJoin>;

// Appends the compact JSON object: "kind" first, then the fields; an absent
// optional field is left out (never null).
void write_grouping_claim_json(std::string& out, const InstallGroupingClaim& claim);
void write_grouping_context_json(std::string& out, const InstallGroupingContext& context);

// The same objects as value trees (keys sorted).
json::Tree grouping_claim_to_tree(const InstallGroupingClaim& claim);
json::Tree grouping_context_to_tree(const InstallGroupingContext& context);

// Readers of an already parsed value: object form with "kind" anywhere, or
// array form with the tag first; the tag may also be the kind's index.
// Errors carry no position ("missing field `kind`", "unknown variant ...",
// "invalid length N, expected 2 elements in sequence", ...).
Result<InstallGroupingClaim> read_grouping_claim(const json::BufferedValue& value);
Result<InstallGroupingContext> read_grouping_context(const json::BufferedValue& value);

// One-line diagnostic form: `SamePersonAsClaimer`,
// `DistinctPerson { device_label: "L", person_hint: None }`,
// `PairJoin { pair_invite_id: Some("abc") }`.
void append_diagnostic_text(std::string& out, const InstallGroupingClaim& claim);
void append_diagnostic_text(std::string& out, const InstallGroupingContext& context);

}  // namespace orvane
