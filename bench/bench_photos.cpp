// Photos: AddPhotoThing of a 12-megapixel JPEG made at set-up, through
// handle_command on a real event store and thing index projection: read the
// file, hash and store it, decode it, make the thumbnail, append the events.
//
// photos/hydrate_100 times the download of 100 blobs of 2 MB from the
// loopback test relay (see below).
//
// photos/add_12mp_jpeg reports p50_us and p99_us per command (target: p99
// below 400 ms). Each call adds a photo of new bytes (a comment segment
// carries the call's number), so every call stores and flushes a new blob.
//
// photos/ocr_page reads the text of a 1500 × 2100 page of about 300 words
// (ImageMagick draws it at set-up, a PNG that records no orientation) with
// the recognition job photo text recognition runs: decode, orientation,
// Tesseract on one thread. p50_us and p99_us per page (target: p99 below
// 1.5 s), and `word_recall`, the share of the drawn words found among the
// words read (target: at least 0.95). The engine is built before the timing
// starts, from Debian's model files.
// photos/ocr_page/tesseract_cli runs Tesseract's own command-line tool on
// the same page file the way it reads a page of unknown orientation
// (`tesseract page.png - --psm 1`, OpenMP held to one thread), in a new
// process per page: p50_us, p99_us, its word_recall, and `ours_vs_cli`,
// the p50 of photos/ocr_page over its own (target: at most 1.0). Skipped,
// saying so, where the tool is not installed (Debian's tesseract-ocr).
// photos/ocr_page_rotated reads the same page turned a quarter, a half and
// three quarters (no orientation recorded), in turn: p50_us and p99_us over
// all, and word_recall_90, word_recall_180 and word_recall_270.
//
// Smoke mode (bench_smoke.hpp): a 400 × 300 photo, one call; a page of
// twelve words, one read (one per turn).

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_report.hpp"
#include "bench_smoke.hpp"
#include "bench_temp_dir.hpp"
#include "core/async/runtime.hpp"
#include "core/blobs/blob_store.hpp"
#include "core/blobs/image_codec.hpp"
#include "core/commands/handle_command.hpp"
#include "core/host/save_grants.hpp"
#include "core/dto/command.hpp"
#include "core/ocr/ocr_engine.hpp"
#include "core/ocr/ocr_models.hpp"
#include "core/ocr/photo_ocr.hpp"
#include "core/photos/photo_engine.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/blobs/content_hash.hpp"
#include "core/host/host.hpp"
#include "core/photos/photo_blob_tasks.hpp"
#include "core/state/app_state.hpp"
#include "testing/relay/relay_server.hpp"
#include "core/store/event_store.hpp"

namespace {

using namespace orvane;

// A photo-like picture: smooth colour fields with sensor-like noise, so it
// compresses as a camera's JPEG does (a few megabytes at 12 MP).
std::vector<std::uint8_t> make_photo(std::uint32_t w, std::uint32_t h) {
  blobs::Pixels p{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p.data[(std::size_t{y} * w + x) * 3];
      px[0] = static_cast<std::uint8_t>(std::clamp(int(x * 255 / w) + noise(rng), 0, 255));
      px[1] = static_cast<std::uint8_t>(std::clamp(int(y * 255 / h) + noise(rng), 0, 255));
      px[2] = static_cast<std::uint8_t>(std::clamp(128 + int((x ^ y) & 63) + noise(rng), 0, 255));
    }
  }
  auto jpeg = blobs::encode_jpeg(p, 92);
  if (!jpeg) std::abort();
  return *jpeg;
}

// The photo with a comment segment after its SOI marker: other bytes, the
// same picture.
std::vector<std::uint8_t> numbered(const std::vector<std::uint8_t>& jpeg, int n) {
  const std::string text = "call " + std::to_string(n);
  const std::size_t len = text.size() + 2;
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), {0xFF, 0xFE, std::uint8_t(len >> 8), std::uint8_t(len)});
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

struct World {
  bench::TempDir tmp{"orvane-bench-photos"};
  std::filesystem::path dir = tmp.path();
  async::Runtime rt{4, 2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  const std::string root = "bench-root";

  World() {
    state->install_id = "bench-install";
    state->data_dir = dir;
    auto store = open_domain_event_store((dir / "eventstore.sqlite3").string());
    if (!store) std::abort();
    state->event_store = *store;
    auto checkpoints = projection::ProjectionCheckpointStore::open((dir / "projection_checkpoints.sqlite3").string());
    if (!checkpoints) std::abort();
    state->thing_index = projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(nullptr));
    state->thing_index->start(state->event_store, &rt);
    if (!photos::install_photo_engine(state, dir)) std::abort();
    if (!rt.block_on(state->event_store->append(
            ThingCreated{root, "", "Photos", "bench-install", "thing", "", "en", "2026-06-01T12:00:00Z"}))) {
      std::abort();
    }
  }
  ~World() { rt.block_on(state->thing_index->shutdown()); }
};

void BM_AddPhoto(benchmark::State& st) {
  World w;
  const std::vector<std::uint8_t> photo = bench::smoke() ? make_photo(400, 300) : make_photo(4000, 3000);
  const std::filesystem::path file = w.dir / "photo.jpg";
  bench::Latencies latencies;
  int n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    {
      const auto bytes = numbered(photo, ++n);
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    }
    // As the shell's open dialog gives the file.
    host::open_grants().grant(file, host::OpenGrant{});
    Command c{cmd::AddPhotoThing{.parent_id = w.root, .source_path = file.string(), .source_bytes_base64 = {},
                                 .source_filename = {}, .label = {}, .place_at_bottom = true}};
    st.ResumeTiming();
    const auto start = latencies.start();
    auto answer = w.rt.block_on(commands::handle_command(w.state, std::move(c)));
    latencies.stop(start);
    if (!answer) {
      st.SkipWithError(answer.error().message.c_str());
      break;
    }
    st.PauseTiming();
    // Only the newest blob is kept: a hundred 12 MP photos would fill the disk.
    std::error_code ec;
    std::filesystem::remove(*w.state->blob_store->blob_path((*answer)["contentHash"].get<std::string>()), ec);
    st.ResumeTiming();
  }
  st.counters["photo_bytes"] = static_cast<double>(photo.size());
  latencies.report(st);
  latencies.report_cpu(st);
}


// photos/hydrate_100: 100 blobs of 2 MB on the loopback test relay, fetched by
// the sync tasks (at most four at a time) into an empty blob store, verified
// on the way in; reports bytes_per_second (target: at least 100 MB/s).
class CountingSink final : public host::EventSink {
 public:
  void emit_json(std::string_view name, const json::Tree&) override {
    std::lock_guard lock(mu_);
    if (name == "photo:blob-sync-done") ++done_;
    if (name == "photo:blob-sync-error") ++failed_;
    cv_.notify_all();
  }
  bool wait_for(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done_ + failed_ >= n; }) && failed_ == 0;
  }
  void reset() {
    std::lock_guard lock(mu_);
    done_ = failed_ = 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t done_ = 0, failed_ = 0;
};

void BM_Hydrate(benchmark::State& st) {
  World w;
  ::orvane::testing::relay::Config config;
  config.rate_limit.enabled = false;
  ::orvane::testing::relay::RelayServer server(config);
  auto sink = std::make_shared<CountingSink>();
  w.state->event_sink = sink;
  w.state->relay_http_base.set(server.http_base());
  const std::size_t blobs_n = bench::sized<std::size_t>(100, 4);
  const std::size_t blob_bytes = bench::sized<std::size_t>(2u << 20, 64u << 10);
  std::mt19937_64 rng(7);
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < blobs_n; ++i) {
    std::vector<std::uint8_t> bytes(blob_bytes);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string hash = blobs::hash_bytes(bytes);
    server.blobs().put("bench-album", hash, std::string(bytes.begin(), bytes.end()));
    hashes.push_back(hash);
  }
  auto tasks = std::make_shared<photos::PhotoBlobTasks>(photos::PhotoBlobTaskOptions{.runtime = &w.rt});
  for (auto _ : st) {
    st.PauseTiming();
    for (const auto& h : hashes) {
      std::error_code ec;
      std::filesystem::remove(*w.state->blob_store->blob_path(h), ec);
    }
    sink->reset();
    st.ResumeTiming();
    for (const auto& h : hashes) tasks->spawn_sync(w.state, "bench-album", h, std::nullopt);
    if (!sink->wait_for(hashes.size(), std::chrono::seconds(300))) {
      st.SkipWithError("a blob was not fetched");
      break;
    }
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * blobs_n * blob_bytes));
  st.counters["peak_transfers"] = static_cast<double>(tasks->slots().peak());
}

}  // namespace

BENCHMARK(BM_AddPhoto)->Name("photos/add_12mp_jpeg")->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(100))->UseRealTime();
BENCHMARK(BM_Hydrate)->Name("photos/hydrate_100")->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(3))->UseRealTime();

namespace {

// Where Debian's tesseract-ocr-osd and tesseract-ocr-eng put the models.
const std::filesystem::path kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// `count` words drawn from a fixed list (seeded), as lines of prose.
std::vector<std::string> page_words(std::size_t count) {
  static const char* const kWords[] = {
      "receipt", "total",   "amount",  "invoice", "payment", "order",    "number",  "customer", "account",
      "balance", "credit",  "charge",  "service", "product", "quantity", "price",   "discount", "delivery",
      "address", "street",  "city",    "country", "phone",   "email",    "date",    "time",     "morning",
      "evening", "monday",  "friday",  "weekend", "market",  "garden",   "kitchen", "window",   "table",
      "chair",   "lamp",    "bread",   "butter",  "cheese",  "apples",   "coffee",  "water",    "paper",
      "pencil",  "letter",  "station", "ticket",  "journey", "travel",   "hotel",   "room",     "guest",
      "warranty", "repair", "battery", "cable",   "screen",  "printer",  "office",  "meeting",  "report",
      "project", "summer",  "winter",  "spring",  "autumn",  "yellow",   "green",   "silver",   "orange"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(kWords[pick(rng)]);
  return out;
}

// The words drawn on a white page of `width` × `height`, seven to a line
// (one label a line: a single long label exceeds ImageMagick's limits).
std::vector<std::uint8_t> render_page(const std::filesystem::path& dir, const std::vector<std::string>& words,
                                      int width, int height, int points) {
  std::string lines;
  for (std::size_t i = 0; i < words.size(); i += 7) {
    lines += " label:'";
    for (std::size_t j = i; j < std::min(words.size(), i + 7); ++j) lines += (j > i ? " " : "") + words[j];
    lines += "'";
  }
  const auto out = dir / "page.png";
  const std::string cmd = "convert -background white -fill black -font DejaVu-Sans -pointsize " +
                          std::to_string(points) + lines + " -append -gravity center -extent " +
                          std::to_string(width) + "x" + std::to_string(height) + " '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The share of `drawn` found among the words of `read` (each read word
// counts once), punctuation at a word's ends ignored.
double word_recall(const std::vector<std::string>& drawn, const std::string& read) {
  std::map<std::string, int> seen;
  std::istringstream in(read);
  for (std::string w; in >> w;) {
    while (!w.empty() && std::ispunct(static_cast<unsigned char>(w.back()))) w.pop_back();
    while (!w.empty() && std::ispunct(static_cast<unsigned char>(w.front()))) w.erase(w.begin());
    ++seen[w];
  }
  std::size_t found = 0;
  for (const auto& w : drawn) {
    if (auto it = seen.find(w); it != seen.end() && it->second > 0) {
      --it->second;
      ++found;
    }
  }
  return drawn.empty() ? 0 : static_cast<double>(found) / static_cast<double>(drawn.size());
}

// The page of the OCR rows, drawn once: its words, its file and its bytes.
struct OcrPage {
  bench::TempDir tmp{"orvane-bench-ocr"};
  std::vector<std::string> words = page_words(bench::sized<std::size_t>(300, 12));
  std::vector<std::uint8_t> bytes = bench::smoke() ? render_page(tmp.path(), words, 600, 300, 28)
                                                   : render_page(tmp.path(), words, 1500, 2100, 36);
  std::filesystem::path file() const { return tmp.path() / "page.png"; }
};

const OcrPage& ocr_page() {
  static const OcrPage page;
  return page;
}

// The p50 of photos/ocr_page in this run, for the command-line row's ratio.
double ours_ocr_p50_us = 0;

void BM_OcrPage(benchmark::State& st) {
  const OcrPage& p = ocr_page();
  const auto& words = p.words;
  const auto& page = p.bytes;
  if (page.empty()) {
    st.SkipWithError("ImageMagick's convert could not draw the page");
    return;
  }
  if (!ocr::thread_engine(kDebianTessdata)) {
    st.SkipWithError("the OCR models of tesseract-ocr-osd and tesseract-ocr-eng do not load");
    return;
  }
  bench::Latencies latencies;
  std::string read;
  for (auto _ : st) {
    const auto start = latencies.start();
    auto text = ocr::extract_text_from_image_bytes(page, kDebianTessdata);
    latencies.stop(start);
    if (!text) {
      st.SkipWithError(text.error().message.c_str());
      return;
    }
    read = text->value_or("");
  }
  st.counters["words"] = static_cast<double>(words.size());
  st.counters["word_recall"] = word_recall(words, read);
  latencies.report(st);
  if (st.counters.contains("p50_us")) ours_ocr_p50_us = st.counters["p50_us"];
}

// The command-line tool's text of the page, or none when it did not run.
std::optional<std::string> tesseract_cli(const std::filesystem::path& page, const std::filesystem::path& out) {
  const std::string cmd = "OMP_THREAD_LIMIT=1 tesseract '" + page.string() + "' - --psm 1 --tessdata-dir '" +
                          kDebianTessdata.string() + "' > '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_OcrPageTesseractCli(benchmark::State& st) {
  if (std::system("command -v tesseract >/dev/null 2>&1") != 0) {
    // Skipped (this Google Benchmark has no skip but the error's, which
    // fails the smoke run): the rounds run empty, under a label.
    constexpr const char* kMissing = "skipped: Tesseract's command-line tool is not installed (Debian's tesseract-ocr)";
    std::fprintf(stderr, "photos/ocr_page/tesseract_cli %s\n", kMissing);
    st.SetLabel(kMissing);
    for (auto _ : st) {
    }
    return;
  }
  const OcrPage& p = ocr_page();
  if (p.bytes.empty()) {
    st.SkipWithError("ImageMagick's convert could not draw the page");
    return;
  }
  bench::Latencies latencies;
  std::string read;
  for (auto _ : st) {
    const auto start = latencies.start();
    auto text = tesseract_cli(p.file(), p.tmp.path() / "cli.txt");
    latencies.stop(start);
    if (!text) {
      st.SkipWithError("tesseract page.png - --psm 1 failed");
      return;
    }
    read = std::move(*text);
  }
  st.counters["word_recall"] = word_recall(p.words, read);
  latencies.report(st);
  if (ours_ocr_p50_us > 0 && st.counters.contains("p50_us")) {
    st.counters["ours_vs_cli"] = ours_ocr_p50_us / st.counters["p50_us"];
  }
}

void BM_OcrPageRotated(benchmark::State& st) {
  const OcrPage& p = ocr_page();
  if (p.bytes.empty()) {
    st.SkipWithError("ImageMagick's convert could not draw the page");
    return;
  }
  std::vector<std::pair<int, std::vector<std::uint8_t>>> turned;
  for (int degrees : {90, 180, 270}) {
    const auto out = p.tmp.path() / ("page" + std::to_string(degrees) + ".png");
    const std::string cmd = "convert '" + p.file().string() + "' -rotate " + std::to_string(degrees) + " '" +
                            out.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
      st.SkipWithError("ImageMagick's convert could not turn the page");
      return;
    }
    std::ifstream in(out, std::ios::binary);
    turned.emplace_back(degrees, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }
  if (!ocr::thread_engine(kDebianTessdata)) {
    st.SkipWithError("the OCR models of tesseract-ocr-osd and tesseract-ocr-eng do not load");
    return;
  }
  bench::Latencies latencies;
  std::map<int, std::string> read;
  std::size_t next = 0;
  for (auto _ : st) {
    const auto& [degrees, bytes] = turned[next++ % turned.size()];
    const auto start = latencies.start();
    auto text = ocr::extract_text_from_image_bytes(bytes, kDebianTessdata);
    latencies.stop(start);
    if (!text) {
      st.SkipWithError(text.error().message.c_str());
      return;
    }
    read[degrees] = text->value_or("");
  }
  for (const auto& [degrees, text] : read) {
    st.counters["word_recall_" + std::to_string(degrees)] = word_recall(p.words, text);
  }
  latencies.report(st);
}

}  // namespace

// One thread: the job runs on one blocking-pool worker with its own engine.
BENCHMARK(BM_OcrPage)->Name("photos/ocr_page")->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(10))->UseRealTime();
BENCHMARK(BM_OcrPageTesseractCli)
    ->Name("photos/ocr_page/tesseract_cli")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::rounds(10))
    ->UseRealTime();
BENCHMARK(BM_OcrPageRotated)
    ->Name("photos/ocr_page_rotated")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::smoke() ? 3 : 9)
    ->UseRealTime();
