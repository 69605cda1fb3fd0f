/*
 * Saves a photo blob as an ordinary file or into the platform's gallery. Both entry points first
 * make the blob local through ensure_local, which may fetch it from the relay. A save to a path
 * then needs a grant from the save dialog and writes in a blocking task; a save to downloads tries
 * the gallery and falls back to a host folder. File writes end in write_beside, so a half-written
 * photo never appears under the final name.
 */
#include "core/photos/save_photos.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/async/runtime.hpp"
#include "core/blobs/blob_store.hpp"
#include "core/blobs/image_codec.hpp"
#include "core/host/host.hpp"
#include "core/host/save_grants.hpp"
#include "core/photos/blob_sync.hpp"

namespace orvane::photos {

namespace {

std::string write_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes `bytes` to `dest` through a temporary file in its folder, renamed
// into place: replacing whatever entry is there (a link included, never
// followed) only when `replace`, else failing with "File exists".
Result<void> write_beside(const std::filesystem::path& dest, const std::vector<std::uint8_t>& bytes, bool replace) {
  // The temporary file shares the target's folder because rename works only within one file
  // system. A bare file name has no parent path and means the current folder.
  const std::filesystem::path folder = dest.has_parent_path() ? dest.parent_path() : std::filesystem::path(".");
  std::string tmpl = (folder / ".orvane-save-XXXXXX").string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(write_error_text(errno));
  // Takes the error number by value, since close and unlink may overwrite errno before the text is
  // made.
  auto abandon = [&](int err) -> Result<void> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(write_error_text(err));
  };
  std::size_t done = 0;
  // write may take fewer bytes than offered: if 4096 of 10000 go out, the next round offers the
  // remaining 5904. An interrupted call is repeated from the same place.
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(w);
  }
  // mkostemp creates the file readable by its owner only, hence the wider mode. The fsync comes
  // before the rename, so that a crash does not leave the final name on data that never reached
  // the disk.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) return abandon(errno);
  ::close(fd);
  // RENAME_NOREPLACE makes the existence test and the rename one step; a separate test would let
  // another process create the file in between.
  const int rc = replace ? ::rename(tmpl.c_str(), dest.c_str())
                         : ::renameat2(AT_FDCWD, tmpl.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return fail(write_error_text(err));
  }
  return {};
}

// The blob on this device, fetched from the relay when it is not.
async::Task<Result<void>> ensure_local(std::shared_ptr<AppState> state, std::string hash, std::string collection,
                                       BlobHttpTimeouts timeouts) {
  // A local blob needs no relay. Otherwise there is a single fetch without retries, as someone is
  // waiting for the save.
  if (state->blob_store->has_local(hash)) co_return Result<void>{};
  auto fetch = sync_photo_blob_for_thing(state, std::nullopt, std::move(collection), std::move(hash), timeouts);
  auto outcome = co_await std::move(fetch);
  if (!outcome) co_return fail("blob not available: " + outcome.error().message);
  co_return Result<void>{};
}

struct SavedKind {
  const char* ext;
  const char* mime;
};

// An empty mime equals none of these strings and so falls through to JPEG, as does an unlisted
// type.
SavedKind kind_of(std::optional<std::string_view> mime) {
  if (mime == "image/png") return {"png", "image/png"};
  if (mime == "image/gif") return {"gif", "image/gif"};
  if (mime == "image/webp") return {"webp", "image/webp"};
  return {"jpg", "image/jpeg"};
}

}  // namespace

async::Task<Result<void>> save_photo_blob_to_path(std::shared_ptr<AppState> state, std::string content_hash,
                                                  std::string things_collection_id, std::string dest_path,
                                                  BlobHttpTimeouts timeouts) {
  // Only a file the person picked in the save dialog: a path from the page
  // alone could overwrite anything the user may write.
  const auto grant = host::save_grants().take(dest_path);
  // Tested before the store or the relay is used, so a path without a grant causes no transfer.
  if (!grant) co_return fail("save location was not chosen in the save dialog");
  if (!state->blob_store) co_return fail("blob not available: no blob store in this build");
  auto local = ensure_local(state, content_hash, things_collection_id, timeouts);
  if (Result<void> ok = co_await std::move(local); !ok) co_return ok;
  // The lambda owns copies of all it needs, the store's shared pointer included, and uses nothing
  // from the coroutine's frame while it runs elsewhere.
  auto write = [store = state->blob_store, content_hash, dest_path, replace = grant->replace_confirmed]() -> Result<void> {
    auto bytes = store->get_bytes(content_hash);
    if (!bytes) return fail("blob read failed: " + bytes.error().message);
    if (auto ok = write_beside(dest_path, *bytes, replace); !ok) return fail("failed to write photo: " + ok.error().message);
    return {};
  };
  auto task = async::spawn_blocking(std::move(write));
  co_return co_await std::move(task);
}

async::Task<Result<std::string>> save_photo_blob_to_downloads(std::shared_ptr<AppState> state,
                                                              std::string content_hash,
                                                              std::string things_collection_id,
                                                              std::optional<std::string> album,
                                                              BlobHttpTimeouts timeouts) {
  if (!state->blob_store) co_return fail("blob not available: no blob store in this build");
  auto local = ensure_local(state, content_hash, things_collection_id, timeouts);
  if (Result<void> ok = co_await std::move(local); !ok) co_return fail(std::move(ok.error()));
  const auto& store = state->blob_store;
  std::optional<std::string_view> mime;
  auto head = store->peek_bytes(content_hash, 512);
  if (head) mime = blobs::guess_image_mime(*head);
  const SavedKind kind = kind_of(mime);
  auto path = store->blob_path(content_hash);
  std::error_code ec;
  // The gallery is given a path rather than bytes, so the file itself has to be there.
  if (!path || !std::filesystem::is_regular_file(*path, ec)) co_return fail("blob file missing on disk");
  // A PNG whose hash begins with 3fa9c01e becomes photo-3fa9c01e.png. The same photo gets the same
  // name each time, so saving it again does not pile up copies.
  const std::string file_name = "photo-" + content_hash.substr(0, 8) + "." + kind.ext;
  // Kept for the case where no folder is found either: the final message then gives both reasons.
  // A gallery failure followed by a successful file save is not reported.
  std::string gallery_error = "no picture gallery";
  if (state->platform_media) {
    auto saved = state->platform_media->save_image_to_gallery(*path, file_name, kind.mime, album.value_or("camera"));
    if (saved) co_return *saved;
    gallery_error = saved.error().message;
  }
  auto bytes = store->get_bytes(content_hash);
  if (!bytes) co_return fail("blob read failed: " + bytes.error().message);
  if (!state->runtime_paths) co_return fail("no save directory (" + gallery_error + "): no host folders");
  // The picture folder comes first, the download folder second; when both are missing, only the
  // second one's error is passed on.
  auto dir = state->runtime_paths->picture_dir();
  if (!dir) {
    auto downloads = state->runtime_paths->download_dir();
    if (!downloads) co_return fail("no save directory (" + gallery_error + "): " + downloads.error().message);
    dir = std::move(downloads);
  }
  // A folder that already exists is no error here.
  std::filesystem::create_directories(*dir, ec);
  if (ec) co_return fail("failed to create save dir: " + ec.message());
  const std::filesystem::path dest = *dir / file_name;
  // The name is ours and the file the same photo when it is there: replacing
  // it is what the person asked for; a link there is replaced, not followed.
  if (auto ok = write_beside(dest, *bytes, true); !ok) co_return fail("failed to write photo: " + ok.error().message);
  co_return dest.string();
}

}  // namespace orvane::photos
