#include "core/photos/add_photo_thing.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/async/runtime.hpp"
#include "core/blobs/base64.hpp"
#include "core/blobs/blob_limits.hpp"
#include "core/host/save_grants.hpp"
#include "core/blobs/blob_store.hpp"
#include "core/blobs/image_codec.hpp"
#include "core/commands/rank_placement.hpp"
#include "core/projection/replication_allow_list.hpp"
#include "core/sync/envelope.hpp"
#include "core/things/thing_color.hpp"

namespace orvane::photos {

namespace {

using commands::Reply;

bool given(const std::optional<std::string>& field) {
  return field && !commands::trimmed(*field).empty();
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Result<std::vector<std::uint8_t>> read_photo_file(const std::string& path) {
  auto cannot = [&](const std::string& why) { return fail(fmt::format("cannot read photo file ({}): {}", path, why)); };
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return cannot(errno_text(errno));
  // A device or a pipe has no size to check and might never end.
  if (!S_ISREG(st.st_mode)) return cannot("not a regular file");
  if (auto ok = blobs::validate_photo_blob_size(static_cast<std::uint64_t>(st.st_size)); !ok) {
    return fail(std::move(ok.error()));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return cannot(errno_text(errno ? errno : EIO));
  // Read at most one byte past the limit, whatever the size said: the file
  // may have grown since.
  const std::size_t cap = blobs::kPhotoBlobLimitBytes + 1;
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, cap));
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() >= cap) break;
      bytes.resize(std::min(cap, bytes.size() * 2));
    }
    in.read(reinterpret_cast<char*>(bytes.data() + have), static_cast<std::streamsize>(bytes.size() - have));
    have += static_cast<std::size_t>(in.gcount());
    if (!in) break;
  }
  if (in.bad()) return cannot(errno_text(errno ? errno : EIO));
  bytes.resize(have);
  if (auto ok = blobs::validate_photo_blob_size(bytes.size()); !ok) return fail(std::move(ok.error()));
  return bytes;
}

std::optional<std::string> stem_of(std::string_view text) {
  const std::filesystem::path name = std::filesystem::path(text).filename();
  const std::string s = name.string();
  if (s.empty() || s == "." || s == "..") return std::nullopt;
  return name.stem().string();
}

json::Tree answer(const std::string& content_hash, const std::string& thing_id) {
  json::Tree out = json::Tree::object();
  out["contentHash"] = content_hash;
  out["thingId"] = thing_id;
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> load_photo_source_bytes(const std::optional<std::string>& source_path,
                                                          const std::optional<std::string>& source_bytes_base64) {
  const bool has_path = given(source_path);
  const bool has_bytes = given(source_bytes_base64);
  if (has_path && has_bytes) return fail("provide source_path or source_bytes_base64, not both");
  if (!has_path && !has_bytes) return fail("source_path or source_bytes_base64 required");
  if (has_path) {
    // Only a file the person chose in the shell's open dialog is read: a
    // path the page names on its own could be any file of this account.
    if (!host::open_grants().take(*source_path)) return fail("photo file was not chosen in the open dialog");
    return read_photo_file(*source_path);
  }
  if (source_bytes_base64->size() >= kMaxSourceBase64Bytes) {
    return fail(fmt::format("photo too large (max {} bytes)", blobs::kPhotoBlobLimitBytes));
  }
  auto bytes = blobs::from_base64(commands::trimmed(*source_bytes_base64));
  if (!bytes) return fail("invalid source_bytes_base64: " + bytes.error().message);
  if (auto ok = blobs::validate_photo_blob_size(bytes->size()); !ok) return fail(std::move(ok.error()));
  return std::move(*bytes);
}

std::optional<std::string> default_photo_label_stem(const std::optional<std::string>& source_path,
                                                    const std::optional<std::string>& source_filename) {
  if (source_path) {
    if (auto stem = stem_of(*source_path)) return stem;
  }
  if (source_filename) return stem_of(*source_filename);
  return std::nullopt;
}

async::Task<Reply> add_photo_thing_handler(commands::CommandEnv env, cmd::AddPhotoThing c,
                                           SpawnPhotoUpload spawn_upload, SpawnPhotoOcr spawn_ocr) {
  const std::shared_ptr<const blobs::BlobStore> store = env.state->blob_store;
  if (!store) co_return fail(not_available_in_build(cmd::AddPhotoThing::kind_name));

  // Reading, hashing, storing and decoding a photo of up to 32 MiB is
  // blocking work: none of it runs on the runtime's task threads.
  struct Prepared {
    std::string content_hash;
    std::string mime;
    std::uint64_t size = 0;
    blobs::ThumbnailedImage image;
    std::string thumb_base64;
  };
  auto prepare = [store, path = c.source_path, base64 = std::move(c.source_bytes_base64)]() -> Result<Prepared> {
    auto bytes = load_photo_source_bytes(path, base64);
    if (!bytes) return fail(std::move(bytes.error()));
    const auto mime = blobs::guess_image_mime(*bytes);
    if (!mime) return fail("file does not appear to be a supported image (JPEG/PNG/GIF/WebP)");
    auto hash = store->store(*bytes);
    if (!hash) return fail("blob_store failed: " + hash.error().message);
    auto image = blobs::decode_with_thumbnail(*bytes);
    if (!image) return fail(std::move(image.error()));
    Prepared out{std::move(*hash), std::string(*mime), bytes->size(), std::move(*image), {}};
    out.thumb_base64 = blobs::to_base64(out.image.thumb.bytes);
    if (out.thumb_base64.size() > kMaxThumbBase64Chars) {
      return fail(fmt::format("thumbnail too large after encoding ({} chars); try a smaller image",
                              out.thumb_base64.size()));
    }
    return out;
  };
  auto prepare_task = async::spawn_blocking(std::move(prepare));
  Result<Prepared> prepared = co_await std::move(prepare_task);
  if (!prepared) co_return fail(std::move(prepared.error()));

  std::string label;
  if (given(c.label)) {
    label = *c.label;
  } else if (auto stem = default_photo_label_stem(c.source_path, c.source_filename)) {
    label = std::move(*stem);
  } else {
    label = "Photo";
  }

  // Two new children of one parent must not place against the same
  // siblings: snapshot, placement and append happen under the parent's key.
  auto lock_task = env.state->command_locks.acquire("order:" + c.parent_id);
  auto guard = co_await std::move(lock_task);
  auto snapshot_task = env.snapshots->snapshot(guard.waited());
  const std::shared_ptr<const ThingIndex> index = co_await std::move(snapshot_task);
  std::string thing_id = env.new_id();
  auto created_ts = env.now_rfc3339_precise();
  if (!created_ts) co_return fail(std::move(created_ts.error()));
  auto locale_task = commands::local_content_locale(env);
  std::string locale = co_await std::move(locale_task);
  commands::ChildRankPlacement placement =
      commands::new_child_rank_placement(*index, c.parent_id, thing_id, c.place_at_bottom, *created_ts);
  auto ts = env.now_rfc3339_precise();
  if (!ts) co_return fail(std::move(ts.error()));

  PhotoBlobLinked linked{.id = env.new_id(),
                         .thing_id = thing_id,
                         .linked_by = env.install_id(),
                         .timestamp = *ts,
                         .content_hash = prepared->content_hash,
                         .mime_type = prepared->mime,
                         .size_bytes = prepared->size,
                         .width = prepared->image.size.width,
                         .height = prepared->image.size.height,
                         .thumb_mime = prepared->image.thumb.mime,
                         .thumb_base64 = std::move(prepared->thumb_base64)};
  // The new thing's collection is its parent's.
  const std::string collection = resolve_things_collection_id(c.parent_id, *index).value_or(c.parent_id);
  if (auto envelope = sync::SyncEnvelope::from_domain_event(DomainEvent(linked), collection, env.install_id(),
                                                            std::nullopt)) {
    if (auto text = envelope->to_json(); text && text->size() > kMaxPhotoEnvelopeBytes) {
      co_return fail(fmt::format(
          "photo thumbnail too large for sync ({} bytes serialised envelope, max {}); try a smaller image",
          text->size(), kMaxPhotoEnvelopeBytes));
    }
  }

  std::vector<DomainEvent> events;
  events.emplace_back(ThingCreated{.id = thing_id,
                                   .parent_id = c.parent_id,
                                   .label = std::move(label),
                                   .creator = env.install_id(),
                                   .thing_type = "photo",
                                   .thing_type_version = "",
                                   .content_locale = std::move(locale),
                                   .created_ts = *created_ts});
  events.emplace_back(ThingRankSet{.id = env.new_id(),
                                   .thing_id = thing_id,
                                   .rank = std::move(placement.rank),
                                   .set_by = env.install_id(),
                                   .timestamp = *ts,
                                   .extra_indicator = std::move(placement.extra_indicator)});
  events.emplace_back(std::move(linked));
  if (!c.parent_id.empty()) {
    if (auto color = thing_color::effective_thing_color(*index, c.parent_id)) {
      events.emplace_back(ThingColorSet{.id = env.new_id(),
                                        .thing_id = thing_id,
                                        .color = std::move(*color),
                                        .set_by = env.install_id(),
                                        .timestamp = *ts});
    }
  }
  auto append_task = commands::append_events(env, std::move(events));
  if (auto appended = co_await std::move(append_task); !appended) co_return fail(std::move(appended.error()));
  if (spawn_upload) spawn_upload(env.state, collection, prepared->content_hash, thing_id);
  if (spawn_ocr) spawn_ocr(env.state, thing_id, prepared->content_hash);
  co_return answer(prepared->content_hash, thing_id);
}

}  // namespace orvane::photos
