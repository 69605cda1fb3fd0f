// The checkpoint state text: written in parts on several threads, read in
// parts when its outline allows, else as one tree with the exact errors.

#include "core/projection/thing_index_checkpoint.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "core/base/cpu_cores.hpp"
#include "core/base/utf8.hpp"
#include "core/json/reader.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_json.hpp"

namespace orvane::projection {
namespace {

constexpr const char* kNoVariant =
    "data did not match any variant of untagged "
    "enum ThingIndexCheckpointStateWire";

// Checkpoints of large logs are written and read in parts on several threads;
// below this many events one thread is quicker.
constexpr std::size_t kEventsPerPart = 8192;

// One part a core the process may run on (under taskset fewer than the
// machine has), at most 8.
unsigned parts_for(std::size_t events) {
  const unsigned cores = std::min(8u, usable_cores());
  return static_cast<unsigned>(std::clamp<std::size_t>(events / kEventsPerPart, 1, cores));
}

// Runs `fn(part)` for every part, the last on the calling thread.
template <class F>
void for_each_part(unsigned parts, F fn) {
  std::vector<std::thread> threads;
  threads.reserve(parts - 1);
  for (unsigned p = 0; p + 1 < parts; ++p) threads.emplace_back([&fn, p] { fn(p); });
  fn(parts - 1);
  for (auto& t : threads) t.join();
}

const StoredDomainEvent& event_at(std::span<const StoredDomainEvent> events, std::size_t i) { return events[i]; }
const StoredDomainEvent& event_at(std::span<const std::shared_ptr<const StoredDomainEvent>> events, std::size_t i) {
  return *events[i];
}

template <class Events>
Result<std::vector<std::string>> write_state_pieces(const ThingIndex& index, Events events, std::size_t max_piece) {
  max_piece = std::max<std::size_t>(max_piece, 1);
  const unsigned parts = parts_for(events.size());
  std::vector<std::string> texts(parts);
  std::vector<std::optional<Error>> errors(parts);
  std::string index_json;
  for_each_part(parts, [&](unsigned p) {
    const std::size_t from = events.size() * p / parts, to = events.size() * (p + 1) / parts;
    std::string& out = texts[p];
    for (std::size_t i = from; i < to; ++i) {
      if (i) out.push_back(',');
      auto r = write_stored_event_json(event_at(events, i), out);
      if (!r) {
        errors[p] = r.error();
        return;
      }
    }
    if (p + 1 == parts) write_thing_index_json(index, index_json);
  });
  for (auto& e : errors) {
    if (e) return fail(std::move(*e));
  }
  std::size_t left = index_json.size() + 24;
  for (const auto& t : texts) left += t.size();
  // The text cut into pieces of at most `max_piece` bytes, anywhere.
  std::vector<std::string> pieces;
  auto put = [&](std::string_view text) {
    while (!text.empty()) {
      if (pieces.empty() || pieces.back().size() == max_piece) {
        pieces.emplace_back().reserve(std::min(max_piece, left));
      }
      std::string& piece = pieces.back();
      const std::size_t take = std::min(max_piece - piece.size(), text.size());
      piece.append(text.substr(0, take));
      text.remove_prefix(take);
      left -= std::min(left, take);
    }
  };
  put("{\"index\":");
  put(index_json);
  std::string().swap(index_json);
  put(",\"events\":[");
  // Each part goes as soon as it is copied: the state is not held twice.
  for (auto& t : texts) {
    put(t);
    std::string().swap(t);
  }
  put("]}");
  return pieces;
}

}  // namespace

Result<std::vector<std::string>> write_checkpoint_state_pieces(const ThingIndex& index,
                                                               std::span<const StoredDomainEvent> events,
                                                               std::size_t max_piece) {
  return write_state_pieces(index, events, max_piece);
}

Result<std::vector<std::string>> write_checkpoint_state_pieces(
    const ThingIndex& index, std::span<const std::shared_ptr<const StoredDomainEvent>> events,
    std::size_t max_piece) {
  return write_state_pieces(index, events, max_piece);
}

namespace {

// Cuts a text handed over in parts into pieces of `max` bytes, each given
// to `put` as soon as it is full.
class PieceCutter {
 public:
  PieceCutter(std::size_t max, const std::function<Result<void>(std::string)>& put) : max_(max), put_(put) {}
  Result<void> add(std::string_view text) {
    while (!text.empty()) {
      if (piece_.empty()) piece_.reserve(std::min(max_, kMaxReserve));
      const std::size_t take = std::min(max_ - piece_.size(), text.size());
      piece_.append(text.substr(0, take));
      text.remove_prefix(take);
      if (piece_.size() == max_) {
        if (auto r = put_(std::exchange(piece_, std::string())); !r) return r;
      }
    }
    return {};
  }
  Result<void> finish() {
    if (piece_.empty()) return {};
    return put_(std::exchange(piece_, std::string()));
  }

 private:
  static constexpr std::size_t kMaxReserve = std::size_t{256} << 20;
  std::size_t max_;
  const std::function<Result<void>(std::string)>& put_;
  std::string piece_;
};

// Events written side by side per part of a wave: a wave's text is all of
// the events' text held at once.
constexpr std::size_t kStreamedEventsPerPart = 16384;

}  // namespace

Result<void> stream_checkpoint_state_pieces(const ThingIndex& index,
                                            std::span<const std::shared_ptr<const StoredDomainEvent>> events,
                                            std::size_t max_piece,
                                            const std::function<Result<void>(std::string)>& put) {
  bool given = false;
  const std::function<Result<CheckpointEventRun>()> whole = [&]() -> Result<CheckpointEventRun> {
    if (std::exchange(given, true)) return CheckpointEventRun{};
    return events;
  };
  return stream_checkpoint_state_pieces(index, events.size(), whole, max_piece, put);
}

Result<void> stream_checkpoint_state_pieces(const ThingIndex& index, std::size_t events,
                                            const std::function<Result<CheckpointEventRun>()>& next_run,
                                            std::size_t max_piece,
                                            const std::function<Result<void>(std::string)>& put) {
  PieceCutter cutter(std::max<std::size_t>(max_piece, 1), put);
  if (auto r = cutter.add("{\"index\":"); !r) return r;
  Result<void> drained;
  std::string index_json;
  write_thing_index_json(index, index_json, [&](std::string& part) {
    if (drained) drained = cutter.add(part);
    part.clear();
  });
  if (!drained) return drained;
  if (auto r = cutter.add(index_json); !r) return r;
  std::string().swap(index_json);
  if (auto r = cutter.add(",\"events\":["); !r) return r;
  const unsigned parts = parts_for(events);
  const std::size_t wave = parts * kStreamedEventsPerPart;
  std::vector<std::string> texts(parts);
  std::vector<std::optional<Error>> errors(parts);
  // Events written before this run's: all but the first follow a comma.
  std::size_t written = 0;
  while (true) {
    auto run = next_run();
    if (!run) return fail(run.error());
    if (run->empty()) break;
    for (std::size_t begin = 0; begin < run->size(); begin += wave) {
      const std::size_t end = std::min(run->size(), begin + wave);
      for_each_part(parts, [&](unsigned p) {
        const std::size_t from = begin + (end - begin) * p / parts, to = begin + (end - begin) * (p + 1) / parts;
        std::string& out = texts[p];
        for (std::size_t i = from; i < to; ++i) {
          if (written + i) out.push_back(',');
          auto r = write_stored_event_json(*(*run)[i], out);
          if (!r) {
            errors[p] = r.error();
            return;
          }
        }
      });
      for (auto& e : errors) {
        if (e) return fail(std::move(*e));
      }
      for (auto& t : texts) {
        if (auto r = cutter.add(t); !r) return r;
        t.clear();
      }
    }
    written += run->size();
  }
  if (auto r = cutter.add("]}"); !r) return r;
  return cutter.finish();
}

std::size_t checkpoint_state_lower_bound(const ThingIndex& index,
                                         std::span<const std::shared_ptr<const StoredDomainEvent>> events) {
  // Each stored event's text holds {"seq":N,"event":{...}} with its id in
  // it, each map entry its key and value in quotes, each record its id as
  // key and field; escaping only lengthens them.
  std::size_t n = 0;
  for (const auto& e : events) n += id(e->event).size() + 24;
  for (const auto* m : {&index.labels, &index.parent_by_child}) {
    for (const auto& [k, v] : *m) n += k.size() + v.size() + 5;
  }
  for (const auto* m : {&index.records, &index.deleted_records}) {
    for (const auto& [k, r] : *m) n += 2 * k.size() + 8;
  }
  return n;
}

Result<std::string> write_checkpoint_state_of(const ThingIndex& index, std::span<const StoredDomainEvent> events) {
  auto pieces = write_checkpoint_state_pieces(index, events, std::numeric_limits<std::size_t>::max());
  if (!pieces) return fail(pieces.error());
  return std::move(pieces->front());
}

Result<std::string> write_checkpoint_state_of(const ThingIndex& index,
                                              std::span<const std::shared_ptr<const StoredDomainEvent>> events) {
  auto pieces = write_checkpoint_state_pieces(index, events, std::numeric_limits<std::size_t>::max());
  if (!pieces) return fail(pieces.error());
  return std::move(pieces->front());
}

namespace {

std::optional<ThingIndexCheckpointState> read_v2(json::BufferedValue& value) {
  json::BufferedValue* index = nullptr;
  json::BufferedValue* events = nullptr;
  if (value.is_object()) {
    int index_count = 0, events_count = 0;
    for (auto& m : value.as_object()) {
      if (m.key == "index") {
        ++index_count;
        index = &m.value;
      } else if (m.key == "events") {
        ++events_count;
        events = &m.value;
      }
    }
    if (index_count != 1 || events_count != 1) return std::nullopt;
  } else if (value.is_list() && value.as_list().size() == 2) {
    index = &value.as_list()[0];
    events = &value.as_list()[1];
  } else {
    return std::nullopt;
  }
  if (!events->is_list()) return std::nullopt;
  ThingIndexCheckpointState state;
  state.events.reserve(events->as_list().size());
  for (const auto& e : events->as_list()) {
    auto stored = read_stored_domain_event(e);
    if (!stored) return std::nullopt;
    state.events.push_back(std::move(*stored));
  }
  // Last, as reading it takes the value apart.
  auto read = read_thing_index(std::move(*index));
  if (!read) return std::nullopt;
  state.index = std::move(*read);
  return state;
}


// The nesting budgets the whole text leaves its parts: a member of the state
// (the index), a member of the index or an element of the event list, and one
// record of a records map.
constexpr int kIndexDepthBudget = 127;
constexpr int kElementDepthBudget = 126;
constexpr int kRecordDepthBudget = 125;

// A structural scan of the state's outline, without validating values: the
// spans of the "index" value and of each "events" element, so that they can
// be read in parallel. Anything unusual (another form, a repeated or escaped
// key, odd punctuation) gives up and leaves the text to the exact reading.
class OutlineScanner {
 public:
  explicit OutlineScanner(std::string_view t) : t_(t) {}

  // `on_index`, when given, is called with the index's span as soon as it
  // is known, before the rest is scanned.
  bool scan(std::string_view& index, std::vector<std::string_view>& events,
            const std::function<void(std::string_view)>& on_index = {}) {
    ws();
    if (!eat('{')) return false;
    bool have_index = false, have_events = false;
    ws();
    if (peek() == '}') return false;
    while (true) {
      ws();
      std::string_view key;
      if (!plain_key(key)) return false;
      ws();
      if (!eat(':')) return false;
      ws();
      if (key == "events") {
        if (have_events || !elements(events)) return false;
        have_events = true;
      } else {
        const std::size_t from = i_;
        if (!skip_value()) return false;
        const std::string_view value = t_.substr(from, i_ - from);
        if (key == "index") {
          if (have_index) return false;
          have_index = true;
          index = value;
          if (on_index) on_index(value);
        } else if (!json::parse_buffered(value, kIndexDepthBudget)) {
          return false;  // an ignored value must still be JSON
        }
      }
      ws();
      if (eat(',')) continue;
      if (eat('}')) break;
      return false;
    }
    ws();
    return i_ == t_.size() && have_index && have_events;
  }

  struct MemberSpan {
    std::string_view key;
    std::string_view value;
  };
  // The members of the object the whole text holds.
  bool members(std::vector<MemberSpan>& out) {
    ws();
    if (!eat('{')) return false;
    ws();
    if (!eat('}')) {
      while (true) {
        ws();
        std::string_view key;
        if (!plain_key(key)) return false;
        ws();
        if (!eat(':')) return false;
        ws();
        const std::size_t from = i_;
        if (!skip_value()) return false;
        out.push_back({key, t_.substr(from, i_ - from)});
        ws();
        if (eat(',')) continue;
        if (eat('}')) break;
        return false;
      }
    }
    ws();
    return i_ == t_.size();
  }

 private:
  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  bool plain_key(std::string_view& key) {
    if (peek() != '"') return false;
    const std::size_t from = i_ + 1;
    if (!skip_string()) return false;
    key = t_.substr(from, i_ - 1 - from);
    // A key is taken as it stands: it must be what the JSON reader would
    // decode it to (no escapes) and would accept (no control characters,
    // well-formed UTF-8).
    for (const char c : key) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return is_valid_utf8(key);
  }
  // Past the closing quote of the string that starts here: the first quote
  // not escaped by an odd run of backslashes.
  bool skip_string() {
    std::size_t from = i_ + 1;
    while (true) {
      const void* q = std::memchr(t_.data() + from, '"', t_.size() - from);
      if (!q) return false;
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - t_.data());
      std::size_t slashes = 0;
      while (at - slashes > i_ + 1 && t_[at - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) {
        i_ = at + 1;
        return true;
      }
      from = at + 1;
    }
  }
  bool skip_value() {
    const char c = peek();
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      int depth = 0;
      while (i_ < t_.size()) {
        const char d = t_[i_];
        if (d == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') {
          if (--depth == 0) {
            ++i_;
            return true;
          }
        }
        ++i_;
      }
      return false;
    }
    const std::size_t from = i_;
    while (i_ < t_.size() && std::string_view(",]} \n\r\t").find(t_[i_]) == std::string_view::npos) ++i_;
    return i_ > from;
  }
  bool elements(std::vector<std::string_view>& out) {
    if (!eat('[')) return false;
    ws();
    if (eat(']')) return true;
    while (true) {
      ws();
      const std::size_t from = i_;
      if (!skip_value()) return false;
      out.push_back(t_.substr(from, i_ - from));
      ws();
      if (eat(',')) continue;
      return eat(']');
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// Threads for reading a state of `bytes`: below about 64 KiB a thread reads
// the whole state in less time than starting the others takes.
constexpr std::size_t kBytesPerReader = 64 * 1024;
unsigned reader_threads(std::size_t bytes) {
  return static_cast<unsigned>(std::clamp<std::size_t>(bytes / kBytesPerReader, 1, std::min(8u, usable_cores())));
}

// Reads the elements [from, to) of `texts` into `events`: as the writer puts
// them by the direct path, anything else through a parsed value.
void put_event(StoredDomainEvent& to, StoredDomainEvent&& e) { to = std::move(e); }
void put_event(std::shared_ptr<const StoredDomainEvent>& to, StoredDomainEvent&& e) {
  to = std::make_shared<const StoredDomainEvent>(std::move(e));
}

template <class Event>
bool read_event_slice(const std::vector<std::string_view>& texts, std::vector<Event>& events, std::size_t from,
                      std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (auto written = read_written_stored_event(texts[i], kElementDepthBudget)) {
      put_event(events[i], std::move(*written));
      continue;
    }
    auto value = json::parse_buffered(texts[i], kElementDepthBudget);
    if (!value) return false;
    auto stored = read_stored_domain_event(*value);
    if (!stored) return false;
    put_event(events[i], std::move(*stored));
  }
  return true;
}

// Reads every element of `texts` into `events` in slices, on up to `threads`
// threads, after the `first` jobs (which go first because they are long).
// With `fold`, the calling thread runs pass 1 over the slices in order as
// they are read, and reads slices itself while the next one is not ready.
// False when a job failed.
template <class Event>
bool read_events_folding(const std::vector<std::string_view>& texts, std::vector<Event>& events,
                         std::vector<std::function<bool()>> first, unsigned threads, ThingIndexFold* fold) {
  // Room for the events a start-up catches up with, so that appending them
  // does not move the whole cache.
  events.reserve(texts.size() + texts.size() / 16 + 64);
  events.resize(texts.size());
  const std::size_t slices = texts.empty() ? 0 : std::clamp<std::size_t>(texts.size() / 512, 1, threads * 8);
  const std::size_t jobs = first.size() + slices;
  auto slice_from = [&](std::size_t s) { return texts.size() * s / slices; };
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[slices]);
  for (std::size_t s = 0; s < slices; ++s) done[s].store(false);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  // Every claimed job ends with its slice marked done, failed or not, so
  // that the folder never waits for a slice nobody reads.
  auto run = [&](std::size_t j) {
    if (j < first.size()) {
      if (ok.load(std::memory_order_relaxed) && !first[j]()) ok = false;
      return;
    }
    const std::size_t s = j - first.size();
    if (ok.load(std::memory_order_relaxed) && !read_event_slice(texts, events, slice_from(s), slice_from(s + 1))) {
      ok = false;
    }
    done[s].store(true, std::memory_order_release);
    done[s].notify_all();
  };
  auto work = [&] {
    for (std::size_t j = next++; j < jobs; j = next++) run(j);
  };
  const unsigned helpers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads) - 1, jobs));
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (unsigned t = 0; t < helpers; ++t) pool.emplace_back(work);
  if (fold) {
    for (std::size_t s = 0; s < slices && ok.load(); ++s) {
      while (!done[s].load(std::memory_order_acquire)) {
        if (const std::size_t j = next++; j < jobs) {
          run(j);
        } else {
          done[s].wait(false, std::memory_order_acquire);
        }
      }
      if (!ok.load()) break;
      fold->add(std::span(events).subspan(slice_from(s), slice_from(s + 1) - slice_from(s)));
    }
  }
  work();
  for (auto& t : pool) t.join();
  return ok.load();
}

std::optional<ThingIndexCheckpointState> read_in_parts(std::string_view state_json) {
  std::string_view index_text;
  std::vector<std::string_view> event_texts;
  if (!OutlineScanner(state_json).scan(index_text, event_texts)) return std::nullopt;
  // The index's members are read apart, and its records in slices: they
  // hold most of its text (photo thumbnails among them).
  std::vector<OutlineScanner::MemberSpan> members;
  if (!OutlineScanner(index_text).members(members)) return std::nullopt;

  const unsigned threads = reader_threads(state_json.size());
  std::vector<std::function<bool()>> jobs;
  ThingIndexCheckpointState state;

  // One value per index member; a records map becomes one value per record.
  struct MemberValue {
    std::string_view key;
    json::BufferedValue value;
    std::vector<OutlineScanner::MemberSpan> entries;  // records maps only
    std::vector<json::BufferedValue> entry_values;
    bool split = false;
  };
  std::vector<MemberValue> values(members.size());
  for (std::size_t m = 0; m < members.size(); ++m) {
    MemberValue& mv = values[m];
    mv.key = members[m].key;
    const std::string_view text = members[m].value;
    if ((mv.key == "records" || mv.key == "deleted_records") && OutlineScanner(text).members(mv.entries)) {
      mv.split = true;
      mv.entry_values.resize(mv.entries.size());
      const std::size_t slices = std::max<std::size_t>(1, std::min<std::size_t>(threads * 4, mv.entries.size() / 256));
      for (std::size_t s = 0; s < slices && !mv.entries.empty(); ++s) {
        const std::size_t from = mv.entries.size() * s / slices, to = mv.entries.size() * (s + 1) / slices;
        jobs.emplace_back([&mv, from, to] {
          for (std::size_t i = from; i < to; ++i) {
            auto value = json::parse_buffered(mv.entries[i].value, kRecordDepthBudget);
            if (!value) return false;
            mv.entry_values[i] = std::move(*value);
          }
          return true;
        });
      }
    } else {
      jobs.emplace_back([&mv, text] {
        auto value = json::parse_buffered(text, kElementDepthBudget);
        if (!value) return false;
        mv.value = std::move(*value);
        return true;
      });
    }
  }
  // The index jobs go before the event slices: a records slice is long.
  if (!read_events_folding(event_texts, state.events, std::move(jobs), threads, nullptr)) return std::nullopt;

  json::Object index_object;
  index_object.reserve(values.size());
  for (auto& mv : values) {
    if (mv.split) {
      json::Object entries;
      entries.reserve(mv.entries.size());
      for (std::size_t i = 0; i < mv.entries.size(); ++i) {
        entries.push_back(json::Member{std::string(mv.entries[i].key), std::move(mv.entry_values[i])});
      }
      mv.value = json::BufferedValue(std::move(entries));
    }
    index_object.push_back(json::Member{std::string(mv.key), std::move(mv.value)});
  }
  auto index = read_thing_index(json::BufferedValue(std::move(index_object)));
  if (!index) return std::nullopt;
  state.index = std::move(*index);
  return state;
}

}  // namespace

Result<ThingIndexCheckpointState> read_checkpoint_state_exact(std::string_view state_json) {
  auto value = json::parse_buffered(state_json);
  if (!value) return fail(value.error());
  if (auto state = read_v2(*value)) return std::move(*state);
  auto bare = read_thing_index(std::move(*value));
  if (!bare) return fail(kNoVariant);
  return ThingIndexCheckpointState{std::move(*bare), {}};
}

namespace {

template <class Event>
std::optional<std::vector<Event>> read_events_of(std::string_view state_json, ThingIndexFold* fold) {
  std::string_view index_text;
  std::vector<std::string_view> event_texts;
  // The index is checked on a thread of its own from the moment its span is
  // known, beside the scan and the reading of the events; a small state is
  // checked on the spot.
  const unsigned threads = reader_threads(state_json.size());
  std::atomic<bool> index_reads{false};
  // Joined on every way out: the check reads the text and the flag.
  struct Check {
    std::optional<std::thread> thread;
    ~Check() {
      if (thread && thread->joinable()) thread->join();
    }
  } check;
  const auto start_check = [&](std::string_view text) {
    if (threads == 1) {
      index_reads = thing_index_text_reads(text, kIndexDepthBudget);
    } else if (!check.thread) {
      check.thread.emplace([text, &index_reads] { index_reads = thing_index_text_reads(text, kIndexDepthBudget); });
    }
  };
  std::vector<Event> events;
  const bool read = OutlineScanner(state_json).scan(index_text, event_texts, start_check) && !event_texts.empty() &&
                    read_events_folding(event_texts, events, {}, threads, fold);
  if (check.thread) check.thread->join();
  if (!read || !index_reads.load()) return std::nullopt;
  return events;
}

}  // namespace

namespace {

constexpr std::string_view kIndexOpen = "{\"index\":";
constexpr std::string_view kEventsOpen = ",\"events\":[";
// Elements gathered before they are read side by side.
constexpr std::size_t kEventBatchBytes = std::size_t{8} << 20;

}  // namespace

struct CheckpointEventsReader::Scan {
  enum class Phase : std::uint8_t { Open, Index, Events, Element, Close, Done, Failed };
  Phase phase = Phase::Open;
  std::size_t matched = 0;  // of the literal being matched
  bool after_element = false;
  // A JSON value's nesting, strings stepped over.
  int depth = 0;
  bool in_string = false, escaped = false;
  std::string pending;  // whole elements, and the start of the one being read
  std::vector<std::pair<std::size_t, std::size_t>> elements;
  std::vector<std::shared_ptr<const StoredDomainEvent>> events;

  // Steps over `c` inside a value; true when the value ended with it.
  bool value_byte(char c) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      return false;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      return --depth == 0;
    }
    return false;
  }

  bool read_batch() {
    if (elements.empty()) return true;
    std::vector<std::string_view> texts;
    texts.reserve(elements.size());
    for (const auto& [at, n] : elements) texts.emplace_back(pending.data() + at, n);
    std::vector<std::shared_ptr<const StoredDomainEvent>> read;
    if (!read_events_folding(texts, read, {}, reader_threads(pending.size()), nullptr)) return false;
    for (auto& e : read) events.push_back(std::move(e));
    elements.clear();
    pending.clear();
    return true;
  }

  bool add(std::string_view part) {
    std::size_t i = 0;
    while (i < part.size() && phase != Phase::Failed) {
      const char c = part[i];
      switch (phase) {
        case Phase::Open:
        case Phase::Close: {
          const std::string_view literal = phase == Phase::Open ? kIndexOpen : std::string_view("}");
          if (c != literal[matched]) {
            phase = Phase::Failed;
            break;
          }
          ++i;
          if (++matched == literal.size()) {
            matched = 0;
            phase = phase == Phase::Open ? Phase::Index : Phase::Done;
          }
          break;
        }
        case Phase::Index:
          if (depth == 0 && !in_string && c != '{' && matched == 0) {
            phase = Phase::Failed;
            break;
          }
          // After the index, the literal that opens the events.
          if (depth == 0 && matched > 0) {
            if (c != kEventsOpen[matched - 1]) {
              phase = Phase::Failed;
              break;
            }
            ++i;
            if (matched++ == kEventsOpen.size()) {
              matched = 0;
              phase = Phase::Events;
            }
            break;
          }
          ++i;
          if (value_byte(c)) matched = 1;
          break;
        case Phase::Events:
          ++i;
          if (c == ']') {
            phase = Phase::Close;
          } else if (c == ',' && after_element) {
            after_element = false;
          } else if (c == '{' && !after_element) {
            elements.emplace_back(pending.size(), 0);
            pending.push_back(c);
            depth = 1;
            phase = Phase::Element;
          } else {
            phase = Phase::Failed;
          }
          break;
        case Phase::Element: {
          // The element's bytes are copied up to its end, or the part's.
          const std::size_t from = i;
          bool ended = false;
          while (i < part.size() && !ended) ended = value_byte(part[i++]);
          pending.append(part.substr(from, i - from));
          if (ended) {
            elements.back().second = pending.size() - elements.back().first;
            after_element = true;
            phase = Phase::Events;
            if (pending.size() >= kEventBatchBytes && !read_batch()) phase = Phase::Failed;
          }
          break;
        }
        case Phase::Done:
        case Phase::Failed:
          phase = Phase::Failed;
          break;
      }
    }
    return phase != Phase::Failed;
  }
};

CheckpointEventsReader::CheckpointEventsReader() : scan_(std::make_unique<Scan>()) {}
CheckpointEventsReader::~CheckpointEventsReader() = default;

bool CheckpointEventsReader::add(std::string_view part) { return scan_->add(part); }

std::optional<std::vector<std::shared_ptr<const StoredDomainEvent>>> CheckpointEventsReader::finish() {
  if (scan_->phase != Scan::Phase::Done || !scan_->read_batch()) return std::nullopt;
  return std::move(scan_->events);
}

std::optional<std::vector<StoredDomainEvent>> read_checkpoint_events(std::string_view state_json,
                                                                     ThingIndexFold* fold) {
  return read_events_of<StoredDomainEvent>(state_json, fold);
}

std::optional<std::vector<std::shared_ptr<const StoredDomainEvent>>> read_checkpoint_shared_events(
    std::string_view state_json, ThingIndexFold* fold) {
  return read_events_of<std::shared_ptr<const StoredDomainEvent>>(state_json, fold);
}

Result<ThingIndexCheckpointState> read_checkpoint_state(std::string_view state_json) {
  // The usual state reads in parts; whatever that cannot take, malformed
  // text included, gets the exact reading and its exact error.
  if (auto state = read_in_parts(state_json)) return std::move(*state);
  return read_checkpoint_state_exact(state_json);
}

}  // namespace orvane::projection
