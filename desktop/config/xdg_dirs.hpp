#pragma once
// The per-user folders of the XDG base directory rules, as the application
// data directory is derived from them. Pure: the environment comes in.

#include <filesystem>
#include <functional>

#include "core/base/error.hpp"

namespace orvane::desktop {

using EnvLookup = std::function<const char*(const char*)>;

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share when
// HOME is an absolute path; else the error "unknown path".
Result<std::filesystem::path> xdg_data_home(const EnvLookup& env);

// The application data directory: the XDG data home joined with the
// identifier. Error: "app_data_dir: " + the path error.
Result<std::filesystem::path> default_app_data_dir(const EnvLookup& env);

}  // namespace orvane::desktop
