#pragma once
// The desktop's implementations of the core's host interfaces: folders from
// the XDG rules (or --data-dir), UI events through the shell, and the
// picture gallery on the file system. Shared and immutable; callable from any
// thread.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/host/host.hpp"
#include "desktop/shell/shell.hpp"

namespace orvane::desktop {

class DesktopRuntimePaths final : public host::RuntimePaths {
 public:
  // `data_dir`: the directory given with --data-dir, used as it is; without
  // it the XDG data home joined with the identifier. Neither is created.
  explicit DesktopRuntimePaths(std::optional<std::filesystem::path> data_dir);
  // Errors: "app_data_dir: unknown path", "download_dir: unknown path",
  // "picture_dir: unknown path".
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> download_dir() const override;
  Result<std::filesystem::path> picture_dir() const override;

 private:
  std::optional<std::filesystem::path> data_dir_;
};

// Hands every event to the shell, which delivers it to the page; events
// with a name the shell refuses, or while no page is shown, are dropped.
class DesktopEventSink final : public host::EventSink {
 public:
  explicit DesktopEventSink(std::shared_ptr<ShellEvents> events) : events_(std::move(events)) {}
  void emit_json(std::string_view event_name, const json::Tree& payload) override;

 private:
  std::shared_ptr<ShellEvents> events_;
};

// Saves to the pictures folder of `paths` through PathPlatformMedia.
class DesktopPlatformMedia final : public host::PlatformMedia {
 public:
  explicit DesktopPlatformMedia(std::shared_ptr<const host::RuntimePaths> paths) : media_(std::move(paths)) {}
  Result<std::string> save_image_to_gallery(const std::filesystem::path& source, std::string_view file_name,
                                            std::string_view mime_type, std::string_view album) override {
    return media_.save_image_to_gallery(source, file_name, mime_type, album);
  }

 private:
  host::PathPlatformMedia media_;
};

}  // namespace orvane::desktop
