#pragma once
// The object form shared by the relay's messages and sync results: one JSON
// object whose member "type" names the kind and may stand anywhere in it.
// The other members are held back, in their order, until the object ends,
// and are then read as the kind's fields.

#include <cstddef>
#include <span>
#include <string_view>

#include "core/base/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace orvane::relay {

struct TaggedFrame {
  std::size_t kind = 0;     // index into the names
  json::Object members;     // every member but "type", in input order
};

// Reads the object at the reader's position. Errors of the text itself (its
// syntax, a value that is not an object, "type" missing, twice, not a string
// or naming no kind) carry " at line L column C"; `expecting` names the
// record in the invalid-type error ("internally tagged enum RelayToClient").
// With `quiet`, errors carry an empty message: for callers that only need to
// know whether the frame reads, without paying for the wording.
Result<TaggedFrame> read_tagged_frame(json::JsonReader& r, std::span<const std::string_view> names,
                                      std::string_view expecting, bool quiet = false);

}  // namespace orvane::relay
