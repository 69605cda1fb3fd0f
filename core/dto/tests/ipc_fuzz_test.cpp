// A short fixed-seed run of the checks of the fuzz targets "command" and
// "query": valid records of every kind, mutated byte by byte, spliced and
// truncated.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/dto/tests/ipc_record_support.hpp"
#include "fuzz/checks/command.hpp"
#include "fuzz/checks/query.hpp"

namespace orvane {
namespace {

// Each entry has to be non-empty, because mutate picks an offset modulo an entry's length. The
// written-out records use both spellings of a call, the tagged object and the positional array,
// and include extremes such as 1e308, -0.0 and 18446744073709551615.
std::vector<std::string> seeds() {
  std::vector<std::string> out = {
      R"({"command":{"type":"AddThing","parent_id":"p","label":"l","place_at_bottom":true}})",
      R"({"command":["SubmitInstallGroupingClaim","c","i",{"kind":"distinctPerson","device_label":"L"},["pairJoin",null]]})",
      R"({"command":{"type":"CreateTimeBudget","definition":{"name":"n","total":{"type":0,"hours":2},"periods":[["p",["monday"],{"type":"custom","startTime":"1","endTime":"2"},1,2,3]]}}})",
      R"({"command":{"type":"ApplySubjectChange","thing_id":"t","decision_id":"d","field_patches":[["f"],{"fieldId":"g","valueJson":null}]}})",
      R"({"command":{"type":"SetThingsCollectionAttention","things_collection_thing_id":"c","state":{"muted":{}}}})",
      R"({"query":{"type":"SearchLocal","query":"q","scope":{"people":null},"sort":"recent","limit":500}})",
      R"({"query":["GetDomainEventsSince",-1,18446744073709551615]})",
      R"({"query":{"type":"GetThingsNear","center_lat":1e308,"center_lng":-0.0,"radius_km":5,"include_collections":["a"]}})",
      R"({"query":{"type":"GetNextForm","thing_id":"t","staged_fields":[{"fieldId":"\u00e9\ud83d\ude00"}]}})",
      R"({"command":{"type":"RedeemPairToken","token":"pair~3f2a9c"}})",
      R"({"command":["RedeemPairCode","482-913"]})",
      R"({"command":{"type":"ContactFromPublicListing","listing_id":"l","contact_capability_id":"contact~c1~x"}})",
      R"({"command":{"type":"AddPhotoThing","parent_id":"p","source_bytes_base64":"/9j/4AAQSkZJRg==","label":"l"}})",
  };
  // Looping over the names brings a newly listed kind into the pool by itself. The fillers run
  // through string, null, boolean, array and object without regard to the kind's own fields.
  for (auto name : command_kind_names()) out.push_back(R"({"command":[")" + std::string(name) + R"(","a","b",null,true,[],{}]})");
  for (auto name : query_kind_names()) out.push_back(R"({"query":{"type":")" + std::string(name) + R"(","thing_id":1}})");
  return out;
}

// Applies up to four edits to a copy of s. Plain rng() % n keeps the edits for a seed the same
// with any standard library, which a distribution object would not ensure.
std::string mutate(const std::string& s, const std::vector<std::string>& pool, std::mt19937_64& rng) {
  // The sizeof - 1 below leaves out the terminating NUL. The last two bytes are not valid UTF-8 on
  // their own.
  static const char kBytes[] = "{}[]\",:0123456789-.eEtrufalsn\\ \x80\xff";
  std::string out = s;
  const int edits = 1 + static_cast<int>(rng() % 4);
  // An erase or a cut at offset 0 can leave nothing, and the next pick would then be a modulo by
  // zero.
  for (int e = 0; e < edits && !out.empty(); ++e) {
    const std::size_t at = rng() % out.size();
    switch (rng() % 5) {
      case 0: out[at] = kBytes[rng() % (sizeof(kBytes) - 1)]; break;
      case 1: out.erase(at, 1 + rng() % 4); break;
      case 2: out.insert(at, 1, kBytes[rng() % (sizeof(kBytes) - 1)]); break;
      case 3: out.resize(at); break;
      case 4: {
        const auto& other = pool[rng() % pool.size()];
        const std::size_t from = rng() % other.size();
        // from is below other.size(), so substr cannot throw; it clips at the end, and a length of
        // 0 inserts nothing.
        out.insert(at, other.substr(from, rng() % 24));
        break;
      }
    }
  }
  return out;
}

TEST(IpcReaderFuzz, SeededCorpusNeverCrashes) {
  const auto pool = seeds();
  std::mt19937_64 rng(20261216);
  // FAIL returns from this lambda only, not from the test, so the mutation loop has to ask
  // HasFailure itself.
  auto check = [](const std::string& input) {
    if (auto broken = fuzz::check_command(input)) FAIL() << *broken << "\ninput: " << input;
    if (auto broken = fuzz::check_query(input)) FAIL() << *broken << "\ninput: " << input;
  };
  for (const auto& s : pool) check(s);
  for (int i = 0; i < 20000; ++i) {
    check(mutate(pool[rng() % pool.size()], pool, rng));
    // A failed seed also ends the run here, after the first mutated input.
    if (::testing::Test::HasFailure()) return;
  }
  // Deep nesting stays within the parser's budget.
  check(R"({"command":{"type":"AddThing","parent_id":)" + std::string(5000, '[') + "}}");
}

}  // namespace
}  // namespace orvane
