#include "desktop/config/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

TEST(NavigationPolicy, OnlyTheAppsOwnOriginIsShown) {
  using V = NavigationVerdict;
  struct Case {
    std::string url;
    bool click;
    V verdict;
  };
  const std::vector<Case> cases = {
      {"orvane-app://localhost/index.html", false, V::Allow},
      {"orvane-app://localhost/", false, V::Allow},
      {"orvane-app://localhost", false, V::Allow},
      {"orvane-app://localhost/pair?t=x#y", false, V::Allow},
      {"about:blank", false, V::Allow},
      {"about:srcdoc", false, V::Allow},
      // Another host of the scheme is another origin.
      {"orvane-app://localhost.evil/", false, V::Refuse},
      {"orvane-app://other/", true, V::Refuse},
      // Web, mail and telephone links the user clicks go to the desktop.
      {"https://example.org/", true, V::OpenExternally},
      {"http://example.org/", true, V::OpenExternally},
      {"mailto:a@example.org", true, V::OpenExternally},
      {"tel:+3120", true, V::OpenExternally},
      // Scripts, redirects and forms never leave the application.
      {"https://example.org/", false, V::Refuse},
      {"file:///etc/passwd", true, V::Refuse},
      {"data:text/html,<p>x</p>", false, V::Refuse},
      {"javascript:alert(1)", true, V::Refuse},
      {"orvane://pair?t=x", true, V::Refuse},
      {"blob:https://example.org/1", false, V::Refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_navigation(c.url, c.click), c.verdict) << c.url;
}

TEST(NavigationPolicy, TheAppOriginIsExact) {
  EXPECT_TRUE(is_app_origin("orvane-app://localhost"));
  for (const char* o : {"null", "orvane-app://localhost:80", "orvane-app://localhost/", "https://localhost", ""}) {
    EXPECT_FALSE(is_app_origin(o)) << o;
  }
}

}  // namespace
}  // namespace orvane::desktop
