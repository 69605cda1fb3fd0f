#include "core/ocr/photo_ocr.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>

#include "core/async/runtime.hpp"
#include "core/base/trace.hpp"
#include "core/base/utf8.hpp"
#include "core/blobs/blob_store.hpp"
#include "core/blobs/image_codec.hpp"
#include "core/host/host.hpp"
#include "core/host/ocr_waiting.hpp"
#include "core/ocr/ocr_engine.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/state/app_state.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/envelope.hpp"
#include "core/sync/sync_tasks.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::ocr {

namespace {

void warn(std::string_view message, std::initializer_list<trace::Field> fields) {
  trace::warn(kTraceTarget, message, fields);
}

// Grey and RGB as they are (the engine reads grey as its RGB copy, for a
// third of the bytes); any other layout as grey of its first channel.
blobs::Pixels as_grey_or_rgb(blobs::Pixels px) {
  if (px.channels == 1 || px.channels == 3) return px;
  blobs::Pixels grey{px.width, px.height, 1, std::vector<std::uint8_t>(std::size_t{px.width} * px.height)};
  const unsigned ch = px.channels;
  for (std::size_t i = 0, n = grey.data.size(); i < n; ++i) grey.data[i] = px.data[i * ch];
  return grey;
}

// Characters of the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the well-formed scalar at s[i] and its value; 0 when the
// bytes there are not one.
std::size_t scalar_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  const std::size_t len = b0 >= 0xF8 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return len;
}

// The words (runs of characters outside White_Space; a byte that is not
// well-formed UTF-8 counts as part of a word) joined by one space.
std::string join_words(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool gap = false;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    std::size_t n = scalar_at(s, i, c);
    const bool space = n != 0 && is_white_space(c);
    if (n == 0) n = 1;
    if (space) {
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string normalize_ocr_text(std::string_view raw) {
  std::string text = join_words(raw);
  if (text.size() > kMaxOcrTextLength) text = std::string(utf8_prefix(text, kMaxOcrTextLength));
  return text;
}

Result<std::optional<std::string>> extract_text_from_image_bytes(std::vector<std::uint8_t> bytes,
                                                                 std::filesystem::path model_folder) {
  auto engine = thread_engine(model_folder);
  if (!engine) return fail(std::move(engine.error()));
  if (!blobs::guess_image_mime(bytes)) return fail("open image decoder: the image format could not be determined");
  auto pixels = blobs::decode_upright_within(bytes, kMaxOcrSide);
  if (!pixels) return fail("decode image: " + pixels.error().message);
  // The compressed bytes are not needed past the decode.
  std::vector<std::uint8_t>().swap(bytes);
  auto text = (*engine)->recognize(as_grey_or_rgb(std::move(pixels->pixels)), pixels->orientation_recorded);
  if (!text) return fail(std::move(text.error()));
  std::string normalized = normalize_ocr_text(*text);
  if (normalized.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(normalized));
}

async::Task<void> run_local_photo_ocr(std::shared_ptr<AppState> state, std::shared_ptr<const PhotoOcrOptions> options,
                                      std::string thing_id, std::string content_hash,
                                      std::shared_ptr<const sync::SyncTasks> tasks) {
  const auto stopping = [&tasks] { return tasks && tasks->stopping(); };
  // 1, 2: the model folder, with both models in it.
  Result<std::filesystem::path> data_dir = fail("app_data_dir: no runtime paths");
  if (state->runtime_paths) data_dir = state->runtime_paths->app_data_dir();
  if (!data_dir) {
    warn("photo OCR skipped: no app data dir", {{"thing_id", thing_id}, {"error", data_dir.error().message}});
    co_return;
  }
  const std::filesystem::path folder = *data_dir / kModelFolderName;
  // The HTTP client and the file writes block: both run on the pool.
  auto ensure = [folder, options] { return ensure_ocr_models(folder, options->download); };
  auto ensure_task = async::spawn_blocking(std::move(ensure));
  if (Result<void> ensured = co_await std::move(ensure_task); !ensured) {
    warn("photo OCR skipped: model download failed", {{"thing_id", thing_id}, {"error", ensured.error().message}});
    // The photo waits for the models: it is tried again when they arrive, and at the next start.
    if (auto noted = note_ocr_waiting(*data_dir, {thing_id, content_hash, std::string(kOcrWaitingForModels)}); !noted) {
      warn("photo OCR wait not recorded", {{"thing_id", thing_id}, {"error", noted.error().message}});
    }
    co_return;
  }
  if (stopping()) co_return;
  // The models are here: every other photo that waited for them is tried now.
  const bool waited = !load_ocr_waiting(*data_dir).empty();
  // From here on the run ends, one way or another, without waiting for the models again.
  (void)clear_ocr_waiting(*data_dir, thing_id);
  if (waited) spawn_waiting_photo_ocr(state, options, nullptr, tasks);
  // 3: the stored blob.
  std::shared_ptr<const blobs::BlobStore> store = state->blob_store;
  Result<std::vector<std::uint8_t>> bytes = fail("the blob store is not available in this build");
  if (store) bytes = store->get_bytes(content_hash);
  if (!bytes) {
    warn("photo OCR skipped: stored blob missing",
         {{"thing_id", thing_id}, {"content_hash", content_hash}, {"error", bytes.error().message}});
    co_return;
  }
  // 4: the recognition job, which owns the bytes.
  auto job = [bytes = std::move(*bytes), folder]() mutable {
    return extract_text_from_image_bytes(std::move(bytes), folder);
  };
  auto job_task = async::spawn_blocking(std::move(job));
  Result<std::optional<std::string>> text = std::nullopt;
  std::optional<std::string> join_error;
  try {
    text = co_await std::move(job_task);
  } catch (const std::exception& e) {
    join_error = e.what();
  } catch (...) {
    join_error = "unknown exception";
  }
  if (join_error) {
    warn("photo OCR task join failed", {{"thing_id", thing_id}, {"error", *join_error}});
    co_return;
  }
  if (!text) {
    warn("photo OCR failed", {{"thing_id", thing_id}, {"error", text.error().message}});
    co_return;
  }
  if (!*text || stopping()) co_return;
  // 5, 6: the event.
  auto timestamp = state->env->now_rfc3339_precise();
  if (!timestamp) {
    warn("photo OCR skipped: timestamp format failed", {{"thing_id", thing_id}, {"error", timestamp.error().message}});
    co_return;
  }
  PhotoOcrTextSet event{.id = state->env->new_uuid(),
                        .thing_id = thing_id,
                        .text = std::move(**text),
                        .set_by = state->install_id,
                        .timestamp = std::move(*timestamp)};
  // 7, 8: the event must fit a sync envelope of its collection.
  std::string collection;
  if (state->thing_index) {
    if (auto index = state->thing_index->get()) {
      collection = resolve_things_collection_root_from_index(*index, thing_id).value_or("");
    }
  }
  if (auto envelope =
          sync::SyncEnvelope::from_domain_event(DomainEvent(event), collection, state->install_id, std::nullopt)) {
    if (auto json = envelope->to_json(); json && json->size() > kMaxOcrEnvelopeBytes) {
      warn("photo OCR skipped: text too large for sync envelope",
           {{"thing_id", thing_id}, {"bytes", std::to_string(json->size())}});
      co_return;
    }
  }
  // 9, 10: stored, and on its way to the relay.
  auto append = state->event_store->append(DomainEvent(std::move(event)));
  if (auto appended = co_await std::move(append); !appended) {
    warn("photo OCR event append failed", {{"thing_id", thing_id}, {"error", appended.error().message()}});
    co_return;
  }
  if (state->sync_engine) state->sync_engine->wake();
  trace::event(trace::Level::Debug, kTraceTarget, "photo OCR text appended", {{"thing_id", thing_id}});
}

namespace {

// The member is the frame's first parameter, so the last thing it lets go
// of: the group has not ended while the run still holds the state.
async::Task<void> run_in_group(std::optional<sync::SyncTasks::Member> member, std::shared_ptr<AppState> state,
                               std::shared_ptr<const PhotoOcrOptions> options, std::string thing_id,
                               std::string content_hash, std::shared_ptr<const sync::SyncTasks> tasks) {
  auto run = run_local_photo_ocr(std::move(state), std::move(options), std::move(thing_id), std::move(content_hash),
                                 std::move(tasks));
  co_await std::move(run);
}

// One pass over the waiting photos at a time in the process.
std::atomic<bool> waiting_pass_running{false};

async::Task<void> waiting_in_group(std::optional<sync::SyncTasks::Member> member, std::shared_ptr<AppState> state,
                                   std::shared_ptr<const PhotoOcrOptions> options,
                                   std::shared_ptr<const sync::SyncTasks> tasks) {
  auto run = run_waiting_photo_ocr(std::move(state), std::move(options), std::move(tasks));
  co_await std::move(run);
}

}  // namespace

async::Task<void> run_waiting_photo_ocr(std::shared_ptr<AppState> state, std::shared_ptr<const PhotoOcrOptions> options,
                                        std::shared_ptr<const sync::SyncTasks> tasks) {
  // The composed state's folder where it has one: the pass runs beside the
  // start, which asks the runtime paths for it once.
  Result<std::filesystem::path> data_dir = fail("app_data_dir: no runtime paths");
  if (!state->data_dir.empty()) {
    data_dir = state->data_dir;
  } else if (state->runtime_paths) {
    data_dir = state->runtime_paths->app_data_dir();
  }
  if (!data_dir) {
    waiting_pass_running = false;
    co_return;
  }
  for (const OcrWaiting& photo : load_ocr_waiting(*data_dir)) {
    if (tasks && tasks->stopping()) break;
    auto run = run_local_photo_ocr(state, options, photo.thing_id, photo.content_hash, tasks);
    co_await std::move(run);
    // Still waiting for the models: the others wait too, until they arrive.
    const auto now = load_ocr_waiting(*data_dir);
    if (std::any_of(now.begin(), now.end(), [&](const OcrWaiting& p) { return p.thing_id == photo.thing_id; })) break;
  }
  waiting_pass_running = false;
}

void spawn_waiting_photo_ocr(std::shared_ptr<AppState> state, std::shared_ptr<const PhotoOcrOptions> options,
                             async::Runtime* runtime, std::shared_ptr<const sync::SyncTasks> tasks) {
  if (!runtime) runtime = async::Runtime::current();
  if (!runtime || waiting_pass_running.exchange(true)) return;
  std::optional<sync::SyncTasks::Member> member;
  if (tasks) member.emplace(tasks->enter());
  runtime->spawn(waiting_in_group(std::move(member), std::move(state), std::move(options), std::move(tasks)));
}

void spawn_local_photo_ocr(std::shared_ptr<AppState> state, std::shared_ptr<const PhotoOcrOptions> options,
                           std::string thing_id, std::string content_hash, std::shared_ptr<sync::SyncTasks> tasks) {
  async::Runtime* runtime = async::Runtime::current();
  if (!runtime) {
    warn("photo OCR skipped: no async runtime", {{"thing_id", thing_id}});
    return;
  }
  std::optional<sync::SyncTasks::Member> member;
  if (tasks) member.emplace(tasks->enter());
  runtime->spawn(run_in_group(std::move(member), std::move(state), std::move(options), std::move(thing_id),
                              std::move(content_hash), std::move(tasks)));
}

std::function<void(std::shared_ptr<AppState>, std::string, std::string)> photo_ocr_spawner(
    PhotoOcrOptions options, std::shared_ptr<sync::SyncTasks> tasks) {
  auto shared = std::make_shared<const PhotoOcrOptions>(std::move(options));
  return [shared, tasks](std::shared_ptr<AppState> state, std::string thing_id, std::string content_hash) {
    spawn_local_photo_ocr(std::move(state), shared, std::move(thing_id), std::move(content_hash), tasks);
  };
}

}  // namespace orvane::ocr
