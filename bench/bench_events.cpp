// Writing and reading domain events, side by side with RapidJSON's Writer,
// nlohmann::json::parse and simdjson's DOM parser on the same records.
//
// The corpus cycles through every kind with realistic ids, times and labels
// (about 300 bytes an event); one event in a thousand is a photo link with a
// 20 KB thumbnail. A pool of distinct events is cycled to 1 M events per
// iteration so the corpus does not need a gigabyte of memory.

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench_smoke.hpp"
#include "core/events/domain.hpp"
#include "core/events/domain_catalog.hpp"

namespace {

using namespace orvane;

const std::size_t kEventsPerIteration = bench::sized<std::size_t>(1'000'000, 2'000);
// The pool is cycled with i % kPool. At full size 1,000,000 events make 61 whole passes (999,424
// events) and then the first 576 again.
const std::size_t kPool = bench::sized<std::size_t>(16'384, 512);

// The string starts as 36 dashes and the loop skips positions 8, 13, 18 and 23, which gives the
// 8-4-4-4-12 layout. Position 14 opens the third group and is then overwritten with the version
// digit of a random UUID.
std::string uuid(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(36, '-');
  for (std::size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    s[i] = kHex[rng() % 16];
  }
  s[14] = '4';
  return s;
}

// n counts words, joined by single spaces; 0 gives an empty string. One word has a non-ASCII
// letter, so the writers and parsers also meet multi-byte text.
std::string words(std::mt19937_64& rng, std::size_t n) {
  static constexpr std::string_view kWords[] = {"buy", "milk", "call", "Anna", "about", "the", "garden",
                                                "fix", "bike", "tyre", "plan", "trip", "to", "Zürich"};
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s.push_back(' ');
    s.append(kWords[rng() % std::size(kWords)]);
  }
  return s;
}

// n is the number of characters, not of decoded bytes. No '=' padding is written, so n should be a
// multiple of 4 to look like complete base64; 48, 20,480 and 65,536 all are.
std::string base64(std::mt19937_64& rng, std::size_t n) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(n, 'A');
  for (auto& c : s) c = kB64[rng() % 64];
  return s;
}

// Fills whatever fields the kind's descriptor lists, so a new kind needs no code here. thumb_bytes
// matters just for kinds with a thumb_base64 field, and 0 means 48 characters.
DomainEvent make_event(std::mt19937_64& rng, std::size_t kind, std::size_t thumb_bytes) {
  DomainEvent ev = make_event_of_kind(kind);
  // Points into ev, so ev must not be moved or replaced until the loop is done.
  void* base = event_struct(ev);
  for (const FieldDescriptor& f : kind_descriptor(kind).fields) {
    const std::string_view key = f.key;
    // Picks a plausible value from the key's name. The first match wins, and keys that match
    // nothing get one to four random words.
    auto text = [&]() -> std::string {
      if (key == "timestamp" || key.ends_with("_ts")) return "2024-05-01T10:00:00Z";
      if (key.ends_with("_json")) return R"({"mode":"seed","size":3})";
      if (key == "thumb_base64") return base64(rng, thumb_bytes ? thumb_bytes : 48);
      if (key == "id" || key.ends_with("_id") || key.ends_with("_by") || key == "creator" || key == "from") {
        return uuid(rng);
      }
      return words(rng, 1 + rng() % 4);
    };
    // There is no default case: a new FieldType without a case here would silently keep its
    // initial value, and in rapidjson_fields it would be left out of the output.
    switch (f.type) {
      case FieldType::Text: field_ref<std::string>(base, f) = text(); break;
      case FieldType::OptText:
        // About half of the optional texts stay empty, so both the present and the absent path of
        // the writers and readers are exercised.
        if (rng() % 2) field_ref<std::optional<std::string>>(base, f) = text();
        break;
      case FieldType::Bool: field_ref<bool>(base, f) = rng() % 2; break;
      case FieldType::U32: field_ref<std::uint32_t>(base, f) = static_cast<std::uint32_t>(rng() % 5000); break;
      case FieldType::U64:
      case FieldType::USize: field_ref<std::uint64_t>(base, f) = rng() % 4'000'000; break;
      case FieldType::OptU32: field_ref<std::optional<std::uint32_t>>(base, f) = 1024; break;
      case FieldType::OptU64:
        if (rng() % 2) field_ref<std::optional<std::uint64_t>>(base, f) = rng() % 100;
        break;
      case FieldType::Claim: field_ref<InstallGroupingClaim>(base, f) = DistinctPerson{words(rng, 2), std::nullopt}; break;
      // The corpus holds PairJoin alone, and rapidjson_fields depends on that: its
      // std::get<PairJoin> throws for any other alternative.
      case FieldType::Context: field_ref<InstallGroupingContext>(base, f) = PairJoin{uuid(rng)}; break;
    }
  }
  return ev;
}

struct Corpus {
  std::vector<DomainEvent> events;
  std::vector<std::string> texts;  // each with SIMDJSON_PADDING spare capacity
  std::size_t bytes_per_iteration = 0;

  Corpus() {
    // The fixed seed makes the corpus the same on each run, so results can be compared between
    // runs.
    std::mt19937_64 rng(42);
    // A position in the kind catalog, not a lookup by name. If the kinds are reordered, this and
    // the literal 47 in BM_read_photo_event_ours must follow, or the large thumbnail size may land
    // on a kind that has no such field.
    constexpr std::size_t kPhotoKind = 47;
    for (std::size_t i = 0; i < kPool; ++i) {
      // The pool of 16,384 gets 16 photos, at i = 999, 1999 and so on up to 15,999; the pool of
      // 512 gets none.
      const bool photo = i % 1000 == 999;
      events.push_back(make_event(rng, photo ? kPhotoKind : i % kDomainEventKindCount, photo ? 20 * 1024 : 0));
      std::string t;
      (void)write_event_json(events.back(), t);
      // Reserved after writing, when the final size is known. Moving the string into the vector
      // keeps its buffer and so the spare room; a copy could lose it.
      t.reserve(t.size() + simdjson::SIMDJSON_PADDING);
      texts.push_back(std::move(t));
    }
    std::size_t pool_bytes = 0;
    for (const auto& t : texts) pool_bytes += t.size();
    // Multiplies before dividing, since 1,000,000 / 16,384 would be cut to 61 in integers. The
    // result is an estimate from the average event size, as the last pass over the pool is
    // partial.
    bytes_per_iteration = pool_bytes * kEventsPerIteration / kPool;
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

// All the corpus benchmarks report the size of the same stored texts, whatever their own output or
// result looks like, so their bytes per second can be compared directly.
void finish(benchmark::State& state, std::size_t bytes_per_iteration) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEventsPerIteration));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
}

// --- write ---

template <class Writer>
void rapidjson_fields(Writer& w, const DomainEvent& ev) {
  // Walks the same descriptors that make_event fills from, reading each field through field_ref
  // with the C++ type its FieldType stands for. A mismatch between the two would read the wrong
  // type through base.
  const KindDescriptor& kd = kind_descriptor(ev.kind());
  const void* base = event_struct(ev);
  auto str = [&w](std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); };
  auto key = [&w](std::string_view s) { w.Key(s.data(), static_cast<rapidjson::SizeType>(s.size())); };
  w.StartObject();
  key("type");
  str(kd.tag);
  for (const FieldDescriptor& f : kd.fields) {
    switch (f.type) {
      case FieldType::Text: key(f.key); str(field_ref<std::string>(base, f)); break;
      case FieldType::OptText: {
        const auto& v = field_ref<std::optional<std::string>>(base, f);
        if (v) {
          key(f.key);
          str(*v);
        } else if (f.write == WriteRule::NullWhenAbsent) {
          key(f.key);
          w.Null();
        }
        break;
      }
      case FieldType::Bool: key(f.key); w.Bool(field_ref<bool>(base, f)); break;
      case FieldType::U32: key(f.key); w.Uint(field_ref<std::uint32_t>(base, f)); break;
      case FieldType::U64:
      case FieldType::USize: key(f.key); w.Uint64(field_ref<std::uint64_t>(base, f)); break;
      case FieldType::OptU32:
        if (const auto& v = field_ref<std::optional<std::uint32_t>>(base, f)) {
          key(f.key);
          w.Uint(*v);
        }
        break;
      case FieldType::OptU64:
        if (const auto& v = field_ref<std::optional<std::uint64_t>>(base, f)) {
          key(f.key);
          w.Uint64(*v);
        }
        break;
      case FieldType::Claim: {
        key(f.key);
        const auto& c = field_ref<InstallGroupingClaim>(base, f);
        w.StartObject();
        key("kind");
        // Claims in the corpus are DistinctPerson without a person_hint, so the other paths here
        // cost no more than their test.
        if (const auto* p = std::get_if<DistinctPerson>(&c)) {
          str("distinctPerson");
          key("device_label");
          str(p->device_label);
          if (p->person_hint) {
            key("person_hint");
            str(*p->person_hint);
          }
        } else {
          str("samePersonAsClaimer");
        }
        w.EndObject();
        break;
      }
      case FieldType::Context: {
        key(f.key);
        const auto& j = std::get<PairJoin>(field_ref<InstallGroupingContext>(base, f));
        w.StartObject();
        key("kind");
        str("pairJoin");
        if (j.pair_invite_id) {
          key("pair_invite_id");
          str(*j.pair_invite_id);
        }
        w.EndObject();
        break;
      }
    }
  }
  w.EndObject();
}

void BM_write_events_ours(benchmark::State& state) {
  const Corpus& c = corpus();
  // Reused for all events: clear() leaves the buffer in place, so after the largest event has been
  // written the loop measures writing and not allocation.
  std::string out;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kEventsPerIteration; ++i) {
      out.clear();
      (void)write_event_json(c.events[i % kPool], out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  finish(state, c.bytes_per_iteration);
}

void BM_write_events_rapidjson(benchmark::State& state) {
  const Corpus& c = corpus();
  rapidjson::StringBuffer buf;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kEventsPerIteration; ++i) {
      buf.Clear();
      // A Writer handles one complete root value, so each event gets a new one, while buf keeps
      // its memory between events.
      rapidjson::Writer<rapidjson::StringBuffer> w(buf);
      rapidjson_fields(w, c.events[i % kPool]);
      benchmark::DoNotOptimize(buf.GetString());
    }
  }
  finish(state, c.bytes_per_iteration);
}

// --- read ---

void BM_read_events_ours(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kEventsPerIteration; ++i) {
      auto ev = read_domain_event_text(c.texts[i % kPool]);
      if (!ev) state.SkipWithError(ev.error().message.c_str());
      benchmark::DoNotOptimize(ev);
    }
  }
  finish(state, c.bytes_per_iteration);
}

void BM_read_events_nlohmann(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kEventsPerIteration; ++i) {
      auto doc = nlohmann::json::parse(c.texts[i % kPool]);
      benchmark::DoNotOptimize(doc);
    }
  }
  finish(state, c.bytes_per_iteration);
}

void BM_read_events_simdjson(benchmark::State& state) {
  const Corpus& c = corpus();
  // One parser serves all texts and reuses its buffers. A parsed document lives inside the parser
  // and is valid until the next parse, which is enough here.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kEventsPerIteration; ++i) {
      const std::string& t = c.texts[i % kPool];
      // false tells simdjson not to copy the text into a padded buffer. It may then read up to
      // SIMDJSON_PADDING bytes past the end, which the reserve in Corpus provides for.
      auto doc = parser.parse(t.data(), t.size(), false);
      if (doc.error()) state.SkipWithError("simdjson parse failed");
      benchmark::DoNotOptimize(doc);
    }
  }
  finish(state, c.bytes_per_iteration);
}

void BM_read_photo_event_ours(benchmark::State& state) {
  std::mt19937_64 rng(9);
  // One event with a thumbnail of 65,536 characters, so the time is dominated by a single long
  // string and not by the number of fields.
  const std::string text = event_json(make_event(rng, 47, 64 * 1024));
  for (auto _ : state) {
    auto ev = read_domain_event_text(text);
    benchmark::DoNotOptimize(ev);
  }
  // An iteration here is one event, so finish(), which multiplies by kEventsPerIteration, does not
  // apply.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Without UseRealTime the rates come from CPU time. An iteration is a whole round of events, so at
// full size 300 ms means 300 ns an event.
BENCHMARK(BM_write_events_ours)->Name("write_events/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_events_rapidjson)->Name("write_events/rapidjson")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_events_ours)->Name("read_events/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_events_nlohmann)->Name("read_events/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_events_simdjson)->Name("read_events/simdjson")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_photo_event_ours)->Name("read_photo_event/ours")->Unit(benchmark::kMicrosecond);

}  // namespace
