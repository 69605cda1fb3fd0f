#include "desktop/config/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace orvane::desktop {
namespace {

TEST(Permissions, TheGrantHoldsEachAreasOperationsOnce) {
  const auto ops = granted_operations();
  EXPECT_EQ(ops.size(), 101u);
  EXPECT_EQ(std::set<std::string_view>(ops.begin(), ops.end()).size(), ops.size());
  std::map<std::string, int> per_area;
  for (std::string_view op : ops) {
    ASSERT_TRUE(op.starts_with("plugin:")) << op;
    per_area[std::string(op.substr(7, op.find('|') - 7))] += 1;
  }
  EXPECT_EQ(per_area, (std::map<std::string, int>{{"app", 8},
                                                  {"event", 4},
                                                  {"image", 5},
                                                  {"menu", 22},
                                                  {"path", 8},
                                                  {"resources", 1},
                                                  {"tray", 12},
                                                  {"webview", 4},
                                                  {"window", 31},
                                                  {"opener", 2},
                                                  {"deep-link", 1},
                                                  {"dialog", 3}}));
}

TEST(Permissions, OnlyGrantedOperationsOfTheMainWindowOnLocalPagesAreAdmitted) {
  struct Case {
    std::string op;
    std::string window;
    PageOrigin origin;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"plugin:event|listen", "main", PageOrigin::Local, true},
      {"plugin:opener|open_url", "main", PageOrigin::Local, true},
      {"plugin:dialog|save", "main", PageOrigin::Local, true},
      {"plugin:deep-link|get_current", "main", PageOrigin::Local, true},
      {"plugin:window|set_size", "main", PageOrigin::Local, true},
      // Offered by the page's bindings, not granted.
      {"plugin:deep-link|register", "main", PageOrigin::Local, false},
      {"plugin:deep-link|unregister", "main", PageOrigin::Local, false},
      {"plugin:deep-link|is_registered", "main", PageOrigin::Local, false},
      {"plugin:gestures|register_listener", "main", PageOrigin::Local, false},
      {"plugin:gestures|registerListener", "main", PageOrigin::Local, false},
      {"plugin:barcode-scanner|scan", "main", PageOrigin::Local, false},
      {"plugin:native-camera|take_picture", "main", PageOrigin::Local, false},
      {"plugin:opener|open_path", "main", PageOrigin::Local, false},
      {"plugin:window|close", "main", PageOrigin::Local, false},
      {"plugin:window|set_title", "main", PageOrigin::Local, false},
      {"plugin:window|hide", "main", PageOrigin::Local, false},
      // Another window, or a page from elsewhere, gets nothing.
      {"plugin:event|listen", "second", PageOrigin::Local, false},
      {"plugin:event|listen", "Main", PageOrigin::Local, false},
      {"plugin:event|listen", "main", PageOrigin::Remote, false},
  };
  for (const Case& c : cases) {
    auto r = check_shell_operation(c.op, c.window, c.origin);
    EXPECT_EQ(r.has_value(), c.admitted) << c.op << " " << c.window;
    if (!r) {
      EXPECT_EQ(r.error().message, "Command " + c.op + " not allowed by ACL");
    }
  }
}

TEST(Permissions, TheOpenerOpensOnlyWebMailAndTelephoneAddresses) {
  for (std::string url : {"https://example.org/a?b", "http://127.0.0.1:8080/", "mailto:someone@example.org",
                          "tel:+31201234567", "https://"}) {
    EXPECT_TRUE(check_opener_url(url)) << url;
  }
  for (std::string url : {"file:///etc/passwd", "ftp://example.org/", "javascript:alert(1)", "orvane://pair?t=x",
                          "HTTPS://example.org/", "data:text/html,x", "smb://host/share", ""}) {
    auto r = check_opener_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().message, "Not allowed to open url " + url);
  }
}

}  // namespace
}  // namespace orvane::desktop
