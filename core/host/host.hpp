#pragma once
// The interfaces through which the core reaches its host (the desktop shell,
// or a headless one): folders, UI events and the picture gallery.
//
// Implementations are shared by reference counting and may be called from
// any thread, the runtime's included. Error results are display texts.

#include <concepts>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/json/tree.hpp"

namespace orvane::host {

// The folders the core stores and saves files in. They are only reported;
// creating them is the caller's business.
class RuntimePaths {
 public:
  virtual ~RuntimePaths() = default;
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual Result<std::filesystem::path> download_dir() const = 0;
  virtual Result<std::filesystem::path> picture_dir() const = 0;
};

// Delivers named events ("chat:received", "sync:thing-index-ready") to the
// UI. Fire-and-forget: never waits for the UI, and a failed delivery is the
// implementation's to absorb.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit_json(std::string_view event_name, const json::Tree& payload) = 0;
};

// Copies an image that is already on disk into the user's picture gallery.
class PlatformMedia {
 public:
  virtual ~PlatformMedia() = default;
  // Saves `source` as `file_name`, inside the sub-folder `album` when it is
  // not blank; `mime_type` names the format ("image/png", ...). Returns the
  // saved file's path.
  virtual Result<std::string> save_image_to_gallery(const std::filesystem::path& source, std::string_view file_name,
                                                    std::string_view mime_type, std::string_view album) = 0;
};

// A payload record with a JSON writer of its own: `to_json_tree(payload)`,
// found by argument-dependent lookup.
template <class P>
concept TreePayload = requires(const P& p) {
  { to_json_tree(p) } -> std::convertible_to<Result<json::Tree>>;
};

// Writes `payload` and emits it; a payload that cannot be written is dropped
// without a report.
template <TreePayload P>
void emit_event(EventSink& sink, std::string_view event_name, const P& payload) {
  Result<json::Tree> tree = to_json_tree(payload);
  if (tree) sink.emit_json(event_name, *tree);
}

// PlatformMedia on the plain file system, under `RuntimePaths::picture_dir`.
// The album and the file name must each be one plain path component; the
// copy is written beside its destination and renamed into place, so a failed
// save never damages a file already there.
class PathPlatformMedia : public PlatformMedia {
 public:
  explicit PathPlatformMedia(std::shared_ptr<const RuntimePaths> paths) : paths_(std::move(paths)) {}
  Result<std::string> save_image_to_gallery(const std::filesystem::path& source, std::string_view file_name,
                                            std::string_view mime_type, std::string_view album) override;

 private:
  std::shared_ptr<const RuntimePaths> paths_;
};

// Creates `dir` and every missing folder above it with mode 0700 (only the
// user may enter the application's data). Folders that exist are left as
// they are. Fails with the system's message.
Result<void> create_private_directories(const std::filesystem::path& dir);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace orvane::host
