#pragma once
// Which documents the webview may show. Only the application's own origin is
// ever loaded, in the main frame or in a subframe; a link the user clicks to a
// web, mail or telephone address goes to the desktop's default handler; every
// other navigation is refused. Pure.

#include <string_view>

namespace orvane::desktop {

enum class NavigationVerdict { Allow, OpenExternally, Refuse };

// `user_link_click`: the navigation comes from the user activating a link
// (not from a script, a form or a redirect).
NavigationVerdict decide_navigation(std::string_view url, bool user_link_click);

// Whether `origin` (scheme://host, as a page's location.origin reads) is the
// application's own.
bool is_app_origin(std::string_view origin);

// Whether `url` is a document of the application's own origin.
bool is_app_url(std::string_view url);

}  // namespace orvane::desktop
