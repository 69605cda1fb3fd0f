#pragma once
// What the page in the main window may ask of the shell itself (events,
// windows, paths, the URL opener, dialogs, deep links): a fixed set of
// granted operations, each for the window labelled "main" and for pages the
// application serves itself. The two application calls, "handle_command"
// and "handle_query", are not governed by the set.
//
// Operation names are "plugin:" + area + "|" + operation, as the page sends
// them. Pure and thread-safe.

#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane::desktop {

// Where the calling page comes from: served by the application (local) or
// anything else (remote).
enum class PageOrigin { Local, Remote };

// Every granted operation, grouped by area, in a fixed order.
std::span<const std::string_view> granted_operations();

// Whether `operation` is granted at all (to some window and origin).
bool is_granted(std::string_view operation);

// Admits `operation` from the window `window_label` showing a page of
// `origin`, or fails with "Command {operation} not allowed by ACL".
Result<void> check_shell_operation(std::string_view operation, std::string_view window_label, PageOrigin origin);

// The URL opener's scope: "mailto:*", "tel:*", "http://*" and "https://*".
// Anything else fails with "Not allowed to open url {url}".
Result<void> check_opener_url(std::string_view url);

}  // namespace orvane::desktop
