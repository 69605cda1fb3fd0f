#include "core/host/ui_prefs.hpp"

#include <fstream>
#include <sstream>

#include "core/base/utf8.hpp"
#include "core/host/atomic_file.hpp"
#include "core/host/host.hpp"
#include "core/json/reader.hpp"

namespace orvane {

std::filesystem::path ui_prefs_path(const std::filesystem::path& data_dir) { return data_dir / kUiPrefsFile; }

std::optional<UiPrefsFile> read_ui_prefs_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto value = json::parse_buffered(text);
  if (!value) return std::nullopt;
  UiPrefsFile prefs;
  if (value->is_object()) {
    bool seen_key = false;
    for (const json::Member& m : value->as_object()) {
      if (m.key != "welcomeFirstRunSeen") continue;
      if (seen_key || !m.value.is_bool()) return std::nullopt;
      seen_key = true;
      prefs.welcome_first_run_seen = m.value.as_bool();
    }
    return prefs;
  }
  if (value->is_list()) {
    const auto& list = value->as_list();
    if (list.empty()) return prefs;
    if (list.size() != 1 || !list[0].is_bool()) return std::nullopt;
    prefs.welcome_first_run_seen = list[0].as_bool();
    return prefs;
  }
  return std::nullopt;
}

std::string ui_prefs_file_text(const UiPrefsFile& prefs) {
  return std::string("{\n  \"welcomeFirstRunSeen\": ") + (prefs.welcome_first_run_seen ? "true" : "false") + "\n}";
}

UiPrefsFile load_ui_prefs(const std::filesystem::path& prefs_path) {
  std::ifstream in(prefs_path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return read_ui_prefs_text(text.str()).value_or(UiPrefsFile{});
}

bool welcome_first_run_seen(const std::filesystem::path& prefs_path) {
  return load_ui_prefs(prefs_path).welcome_first_run_seen;
}

Result<void> mark_welcome_first_run_seen(const std::filesystem::path& prefs_path) {
  UiPrefsFile prefs = load_ui_prefs(prefs_path);
  prefs.welcome_first_run_seen = true;
  const std::filesystem::path dir = prefs_path.parent_path().empty() ? "." : prefs_path.parent_path();
  if (auto made = host::create_private_directories(dir); !made) return made;
  return write_file_atomically(prefs_path, ui_prefs_file_text(prefs));
}

}  // namespace orvane
