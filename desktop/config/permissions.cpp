/*
 * Decides what a page may ask of the shell by comparing names against two constant tables.
 * check_shell_operation admits a call when the operation is listed, the window label matches and
 * the page is local. check_opener_url is a separate test on the address itself, and neither check
 * calls the other: being granted the open_url operation says nothing about which URL may be
 * opened. The navigation policy uses the URL check as well, so a change to its prefixes also
 * changes which clicked links leave the application. Both tables are read-only after compilation,
 * so concurrent calls need no lock.
 */
#include "desktop/config/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "desktop/config/app_config.hpp"

namespace orvane::desktop {
namespace {

// The default sets of the core areas, the three window setters, and the
// default sets of the opener, deep-link, dialog and gestures facilities (the
// last grants nothing).
constexpr std::array<std::string_view, 101> kGranted = {
    // app
    "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|bundle_type",
    "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|supports_multiple_windows",
    "plugin:app|shell_version",
    // event
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // image
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba", "plugin:image|size",
    // menu
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup", "plugin:menu|create_default",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu", "plugin:menu|text", "plugin:menu|set_text",
    "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked",
    "plugin:menu|set_checked", "plugin:menu|set_icon",
    // path
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_show_menu_on_left_click",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // window: queries, the title bar's maximize toggle, and the three setters
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|monitor_from_point", "plugin:window|available_monitors",
    "plugin:window|cursor_position", "plugin:window|theme", "plugin:window|is_always_on_top",
    "plugin:window|activity_name", "plugin:window|scene_identifier", "plugin:window|internal_toggle_maximize",
    "plugin:window|set_position", "plugin:window|set_size", "plugin:window|show",
    // facilities
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:deep-link|get_current",
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save"};

constexpr std::array<std::string_view, 4> kOpenerScope = {"mailto:", "tel:", "http://", "https://"};

}  // namespace

// The span views a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const std::string_view> granted_operations() { return kGranted; }

// A linear search for the exact full name, with no wildcards and no case folding. The array's
// declared length must follow its list: a length too small fails to compile, and one too large
// leaves empty entries at the end, which would make the empty name count as granted.
bool is_granted(std::string_view operation) {
  return std::find(kGranted.begin(), kGranted.end(), operation) != kGranted.end();
}

Result<void> check_shell_operation(std::string_view operation, std::string_view window_label, PageOrigin origin) {
  // Every grant names the window "main" (a pattern without wildcards) and
  // local pages only.
  if (is_granted(operation) && window_label == kMainWindowLabel && origin == PageOrigin::Local) return {};
  // The same text is returned whichever of the three conditions failed, so the message alone does
  // not tell an unlisted operation from a wrong window or a remote page.
  return fail(fmt::format("Command {} not allowed by ACL", operation));
}

Result<void> check_opener_url(std::string_view url) {
  // The scope's patterns are a prefix followed by "*", which matches any
  // text, the empty one included.
  for (std::string_view prefix : kOpenerScope) {
    // A bare "mailto:" passes, since nothing after the prefix is examined.
    if (url.starts_with(prefix)) return {};
  }
  // The refused URL is repeated whole in the message.
  return fail(fmt::format("Not allowed to open url {}", url));
}

}  // namespace orvane::desktop
