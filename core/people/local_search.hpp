#pragma once
// Local search: one search box over the things of the thing index, the
// persons, personas and devices of the people tree, the relationships kept
// for contacts and the chat messages of the log. A candidate matches when
// every token of the query is a substring of its lower-cased haystack
// (relationships, devices and messages also when a token begins their
// install id); hits come sorted in one of four orders and cut to a limit.
//
// The haystacks are built once per snapshot of their inputs (SearchCorpus),
// each lower-cased once, and searched without any lock: a search never
// holds back the thing index, sync imports or commands. Lower-casing is full
// Unicode lower-casing (ICU, root locale); white space is Unicode's.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/dto/query.hpp"
#include "core/json/tree.hpp"
#include "core/people/chunked_rows.hpp"
#include "core/people/people_projection.hpp"
#include "core/projection/governed_thing_projection.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::people {

// Full Unicode lower-casing of UTF-8 text (invalid bytes are kept).
std::string unicode_lower(std::string_view text);
// The query split on Unicode white space, each piece lower-cased; no empty
// pieces. Duplicates stay.
std::vector<std::string> normalize_query_tokens(std::string_view query);

enum class SearchHitKind : std::uint8_t { Thing, ThingsCollection, Person, Persona, Device, Message };

struct SearchHitNavigation {
  std::optional<std::string> thing_id;
  std::optional<std::string> things_collection_id;
  bool open_settings_people = false;
  std::optional<std::string> person_id;
  std::optional<std::string> message_id;
  bool open_chat = false;
  bool operator==(const SearchHitNavigation&) const = default;
};

struct SearchHit {
  SearchHitKind kind = SearchHitKind::Thing;
  std::string id;
  std::string label;
  std::optional<std::string> subtitle;
  std::optional<std::string> things_collection_id;
  std::optional<std::string> created_ts;
  std::optional<std::string> thing_type;
  std::optional<LocationData> location;
  SearchHitNavigation navigation;
  bool operator==(const SearchHit&) const = default;
};

// {"kind", "id", "label", ...}: optional keys left out when absent.
json::Tree search_hit_json(const SearchHit& hit);

// One ChatMessageSent, as the message stage reads it.
struct ChatRow {
  std::string thing_id;
  std::string message_id;
  std::string from;
  std::string text;
  std::string created_ts;
  std::optional<std::string> relay_ts;
};

struct TakeChatRow {
  std::optional<ChatRow> operator()(const DomainEvent& event) const;
};
// The chat messages of the log in log order, and the fold that keeps them.
using ChatRows = ChunkedRows<ChatRow>;
using ChatFold = RowsFold<ChatRow, TakeChatRow>;

// What a search reads; each snapshot is held for the search's length.
struct SearchInputs {
  std::shared_ptr<const ThingIndex> index;
  // Absent: titles fall back to display labels.
  std::shared_ptr<const GovernedState> governed;
  std::shared_ptr<const PeopleSnapshot> people;
  std::shared_ptr<const ChatRows> chat;
  // The Things collections this device archived.
  std::shared_ptr<const std::unordered_set<std::string>> archived;
};

struct SearchRequest {
  std::string query;
  std::size_t limit = 50;  // already clamped to 1..100
  SearchScope scope = SearchScope::All;
  SearchSort sort = SearchSort::Newest;
  bool include_deleted = false;
  bool include_archived = false;
  bool require_location = false;
};
// The request of a SearchLocal query: limit 50 when absent, else 1..100.
SearchRequest search_request(const qry::SearchLocal& query);

// The haystacks of one set of snapshots, built on first use and shared by
// every search over the same snapshots. Thread-safe.
class SearchCorpus;

// Keeps the corpus of the latest snapshots; a search over newer snapshots
// builds the parts whose inputs changed. Thread-safe.
class SearchCorpusCache {
 public:
  SearchCorpusCache();
  ~SearchCorpusCache();
  std::shared_ptr<const SearchCorpus> corpus(const SearchInputs& inputs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The hits of one search, sorted and cut to the limit.
std::vector<SearchHit> search_local(const SearchCorpus& corpus, const SearchRequest& request);
// Builds the corpus and searches it once (tests, one-off callers).
std::vector<SearchHit> search_local(const SearchInputs& inputs, const SearchRequest& request);

void sort_hits(std::vector<SearchHit>& hits, SearchSort sort);

// Every candidate's lower-cased haystack with its createdTs, in stage order;
// for comparing the matching with another engine over the same texts.
std::vector<std::pair<std::string_view, std::string_view>> corpus_haystacks(const SearchCorpus& corpus);

}  // namespace orvane::people
