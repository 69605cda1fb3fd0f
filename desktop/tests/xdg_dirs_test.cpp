/*
 * Checks which folder default_app_data_dir picks from XDG_DATA_HOME and HOME, feeding it a lookup
 * over a map instead of the process environment, so the cases don't depend on the machine.
 */
#include "desktop/config/xdg_dirs.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orvane::desktop {
namespace {

TEST(XdgDirs, TheDataDirectoryFollowsTheBaseDirectoryRules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string dir;  // empty: the error
  };
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/app.orvane.Orvane"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/app.orvane.Orvane"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/app.orvane.Orvane"},
      {{{"XDG_DATA_HOME", "relative/dir"}, {"HOME", "/home/u"}}, "/home/u/.local/share/app.orvane.Orvane"},
      {{{"HOME", "relative"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // Mirrors getenv: an unset name gives nullptr, a name set to nothing gives "". The pointer
    // refers into c.env, which outlives the call.
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    auto dir = default_app_data_dir(env);
    if (c.dir.empty()) {
      // ASSERT ends the test here on an unexpected success, before error() is read from a result
      // that holds a value.
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().message, "app_data_dir: unknown path");
    } else {
      EXPECT_EQ(dir.value(), c.dir);
    }
  }
}

}  // namespace
}  // namespace orvane::desktop
