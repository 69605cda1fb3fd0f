/*
 * Derives the application data directory from an environment lookup passed in by the caller. It
 * only builds paths; no directory is created or checked for existence.
 */
#include "desktop/config/xdg_dirs.hpp"

#include "desktop/config/app_config.hpp"

namespace orvane::desktop {
namespace {

// An unset variable (null) and an empty one both count as not absolute.
bool absolute(const char* v) { return v && v[0] == '/'; }

}  // namespace

Result<std::filesystem::path> xdg_data_home(const EnvLookup& env) {
  // Relative values are invalid by the rules and ignored.
  if (const char* data = env("XDG_DATA_HOME"); absolute(data)) return std::filesystem::path(data);
  if (const char* home = env("HOME"); absolute(home)) return std::filesystem::path(home) / ".local" / "share";
  return fail("unknown path");
}

Result<std::filesystem::path> default_app_data_dir(const EnvLookup& env) {
  auto base = xdg_data_home(env);
  // The prefix tells which lookup failed.
  if (!base) return fail("app_data_dir: " + base.error().message);
  return *base / std::string(kIdentifier);
}

}  // namespace orvane::desktop
