#include "desktop/config/navigation_policy.hpp"

#include "desktop/config/app_config.hpp"
#include "desktop/config/permissions.hpp"

namespace orvane::desktop {

bool is_app_origin(std::string_view origin) { return origin == kPageOrigin; }

bool is_app_url(std::string_view url) {
  if (!url.starts_with(kPageOrigin)) return false;
  const std::string_view rest = url.substr(kPageOrigin.size());
  // The host must end here: "orvane-app://localhost.evil/" is another origin.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

NavigationVerdict decide_navigation(std::string_view url, bool user_link_click) {
  if (is_app_url(url)) return NavigationVerdict::Allow;
  // Empty documents a page makes for itself (a new iframe, srcdoc) hold
  // nothing from outside.
  if (url == "about:blank" || url == "about:srcdoc") return NavigationVerdict::Allow;
  if (user_link_click && check_opener_url(url)) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

}  // namespace orvane::desktop
