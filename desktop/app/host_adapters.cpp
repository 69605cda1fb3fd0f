/*
 * Answers the core's requests for folders from the launch option, the environment or GLib, and
 * passes its events to the shell as JSON text.
 */
#include "desktop/app/host_adapters.hpp"

#include <glib.h>

#include <cstdlib>

#include "core/json/tree.hpp"
#include "desktop/config/xdg_dirs.hpp"

namespace orvane::desktop {
namespace {

Result<std::filesystem::path> special_dir(GUserDirectory which, const char* area) {
  // GLib owns this string and returns null for a folder that is not configured; the path below
  // takes a copy.
  const char* dir = g_get_user_special_dir(which);
  if (!dir || !*dir) return fail(std::string(area) + ": unknown path");
  return std::filesystem::path(dir);
}

}  // namespace

DesktopRuntimePaths::DesktopRuntimePaths(std::optional<std::filesystem::path> data_dir)
    : data_dir_(std::move(data_dir)) {}

Result<std::filesystem::path> DesktopRuntimePaths::app_data_dir() const {
  if (data_dir_) return *data_dir_;
  // Worked out anew on each call, with the environment passed in as a lookup function.
  return default_app_data_dir([](const char* name) { return std::getenv(name); });
}

Result<std::filesystem::path> DesktopRuntimePaths::download_dir() const {
  return special_dir(G_USER_DIRECTORY_DOWNLOAD, "download_dir");
}

Result<std::filesystem::path> DesktopRuntimePaths::picture_dir() const {
  return special_dir(G_USER_DIRECTORY_PICTURES, "picture_dir");
}

void DesktopEventSink::emit_json(std::string_view event_name, const json::Tree& payload) {
  events_->emit(event_name, json::write_tree(payload));
}

}  // namespace orvane::desktop
