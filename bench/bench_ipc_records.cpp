// IPC record reading: the largest realistic command (a photo sent as 32 MiB
// of base64) and a mix of small commands, against nlohmann::json::parse of
// the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_smoke.hpp"
#include "core/dto/command.hpp"

namespace {

std::string photo_body() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string payload(orvane::bench::sized<std::size_t>(32u << 20, 64u << 10), 'A');
  std::uint32_t x = 12345;
  for (auto& c : payload) {
    x = x * 1664525u + 1013904223u;
    c = kAlphabet[(x >> 24) & 63];
  }
  return R"({"command":{"type":"AddPhotoThing","parent_id":"9f0c1d2e-3b4a-4c5d-8e6f-7a8b9c0d1e2f","source_bytes_base64":")" +
         payload + R"(","source_filename":"IMG_0001.jpg","label":"Receipt","place_at_bottom":true}})";
}

const std::vector<std::string>& small_bodies() {
  static const std::vector<std::string> bodies = {
      R"({"command":{"type":"AddThing","parent_id":"9f0c1d2e-3b4a-4c5d-8e6f-7a8b9c0d1e2f","label":"Buy milk","thing_type":"task"}})",
      R"({"command":{"type":"RenameThing","thing_id":"9f0c1d2e-3b4a-4c5d-8e6f-7a8b9c0d1e2f","label":"Buy oat milk"}})",
      R"({"command":{"type":"SetThingStatus","thing_id":"9f0c1d2e-3b4a-4c5d-8e6f-7a8b9c0d1e2f","status":"done"}})",
      R"({"command":{"type":"SetThingOrder","parent_id":"p","thing_ids":["a1","b2","c3","d4","e5"],"moved_thing_id":"c3"}})",
      R"({"command":{"type":"SetThingLocation","thing_id":"t","precision":"exact","lat":52.3702,"lng":4.8952,"place_label":"Amsterdam"}})",
      R"({"command":{"type":"SendChat","text":"See you at 5 \u2014 bring the keys","thing_id":"room-1"}})",
      R"({"command":{"type":"ApplySubjectChange","thing_id":"t","decision_id":"approve","field_patches":[{"fieldId":"price","valueJson":"12.5"},{"fieldId":"note","valueJson":null}]}})",
      R"({"command":{"type":"WipeAllData"}})",
  };
  return bodies;
}

void read_photo_ours(benchmark::State& state) {
  const std::string body = photo_body();
  for (auto _ : state) {
    auto c = orvane::read_command_arg({orvane::IpcBody::Kind::Json, body});
    if (!c) state.SkipWithError(c.error().message.c_str());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetItemsProcessed(state.iterations());
}

void read_photo_nlohmann(benchmark::State& state) {
  const std::string body = photo_body();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetItemsProcessed(state.iterations());
}

void read_small_ours(benchmark::State& state) {
  const auto& bodies = small_bodies();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& b : bodies) {
      auto c = orvane::read_command_arg({orvane::IpcBody::Kind::Json, b});
      if (!c) state.SkipWithError(c.error().message.c_str());
      benchmark::DoNotOptimize(c);
      bytes += b.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bodies.size()));
}

void read_small_nlohmann(benchmark::State& state) {
  const auto& bodies = small_bodies();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& b : bodies) {
      auto j = nlohmann::json::parse(b);
      benchmark::DoNotOptimize(j);
      bytes += b.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bodies.size()));
}

}  // namespace

BENCHMARK(read_photo_ours)->Name("read_photo_command/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(read_photo_nlohmann)->Name("read_photo_command/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(read_small_ours)->Name("read_small_commands/ours");
BENCHMARK(read_small_nlohmann)->Name("read_small_commands/nlohmann");
