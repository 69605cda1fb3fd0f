/*
 * Reads one object in a single pass, resolving "type" to an index into the given names and
 * buffering the other members unchecked, since their meaning may depend on a tag that comes later.
 * Text after the object is left to the caller.
 */
#include "core/relay/tagged_frame.hpp"

#include <string>

#include "core/json/describe.hpp"
#include "core/json/record_reader.hpp"

namespace orvane::relay {

Result<TaggedFrame> read_tagged_frame(json::JsonReader& r, std::span<const std::string_view> names,
                                      std::string_view expecting, bool quiet) {
  auto positioned = [&](Error e) { return fail(quiet ? Error{} : r.positioned(std::move(e))); };
  const auto first = r.peek_non_ws();
  if (!first || *first != '{') {
    // Read the whole value first, so a syntax error wins over the type.
    auto v = r.read_value();
    if (!v) return fail(quiet ? Error{} : std::move(v.error()));
    return positioned(json::invalid_type(*v, expecting));
  }
  if (auto e = r.enter(); !e) return fail(quiet ? Error{} : std::move(e.error()));
  TaggedFrame frame;
  bool tagged = false;
  bool first_key = true;
  std::string scratch;
  std::string tag_scratch;
  while (true) {
    std::string_view key;
    auto more = r.next_key(first_key, scratch, key);
    if (!more) return fail(quiet ? Error{} : std::move(more.error()));
    if (!*more) break;
    if (key == "type") {
      // Checked before the value is read, so a second "type" fails even when it repeats the first.
      if (tagged) return positioned(json::duplicate_field("type"));
      const auto c = r.peek_non_ws();
      if (c && *c == '"') {
        auto tag = r.read_string_view(tag_scratch);
        if (!tag) return fail(quiet ? Error{} : std::move(tag.error()));
        auto index = json::match_name(*tag, names);
        if (!index) return positioned(quiet ? Error{} : json::unknown_variant(*tag, names));
        frame.kind = *index;
      } else {
        auto v = r.read_value();
        if (!v) return fail(quiet ? Error{} : std::move(v.error()));
        return positioned(json::invalid_type(*v, "variant identifier"));
      }
      tagged = true;
      continue;
    }
    // The key is only a view and may point into `scratch`, which the next key reuses, so it is
    // copied before the reader moves on.
    std::string name(key);
    auto v = r.read_value();
    if (!v) return fail(quiet ? Error{} : std::move(v.error()));
    frame.members.push_back(json::Member{std::move(name), std::move(*v)});
  }
  r.leave();
  // Known only once the object has ended, because the tag may come last; {} ends here.
  if (!tagged) return positioned(json::missing_field("type"));
  return frame;
}

}  // namespace orvane::relay
