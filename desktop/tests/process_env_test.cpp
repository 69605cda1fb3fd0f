#include "desktop/config/process_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orvane::desktop {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void set(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(ProcessEnvironment, PortalsAlwaysOnAndTheDmabufSwitchOnlyWhenAbsent) {
  struct Case {
    std::optional<std::string> portal_before;
    std::optional<std::string> dmabuf_before;
    std::string dmabuf_after;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "1"},
      {"0", "0", "0"},
      {"", "", ""},  // present, though empty: kept
      {"1", "1", "1"},
  };
  for (const Case& c : cases) {
    set("GTK_USE_PORTAL", c.portal_before);
    set("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf_before);
    prepare_process_environment();
    EXPECT_EQ(env("GTK_USE_PORTAL"), "1");
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf_after);
  }
}

}  // namespace
}  // namespace orvane::desktop
