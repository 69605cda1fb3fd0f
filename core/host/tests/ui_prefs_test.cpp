#include "core/host/ui_prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.hpp"

namespace orvane {
namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UiPrefs, TheFlagReadsFromTheRecordAndEverythingElseIsNotSeen) {
  struct Case {
    std::string text;
    std::optional<bool> flag;  // none: the text does not read
  };
  const std::vector<Case> cases = {
      {"{\n  \"welcomeFirstRunSeen\": true\n}", true},
      {"{\"welcomeFirstRunSeen\":false}", false},
      {"{}", false},
      {" {\"other\":[1,2],\"welcomeFirstRunSeen\":true} \n", true},
      {"[]", false},
      {"[true]", true},
      {"[false]", false},
      {"[true,true]", std::nullopt},
      {"[1]", std::nullopt},
      {"{\"welcomeFirstRunSeen\":null}", std::nullopt},
      {"{\"welcomeFirstRunSeen\":1}", std::nullopt},
      {"{\"welcomeFirstRunSeen\":true,\"welcomeFirstRunSeen\":true}", std::nullopt},
      {"true", std::nullopt},
      {"{} {}", std::nullopt},
      {"", std::nullopt},
  };
  testing::TempDir tmp;
  for (const Case& c : cases) {
    const auto r = read_ui_prefs_text(c.text);
    EXPECT_EQ(r.has_value(), c.flag.has_value()) << c.text;
    if (r && c.flag) {
      EXPECT_EQ(r->welcome_first_run_seen, *c.flag) << c.text;
    }
    const auto path = tmp.write("ui_prefs.json", c.text);
    EXPECT_EQ(welcome_first_run_seen(path), c.flag.value_or(false)) << c.text;
  }
  EXPECT_FALSE(welcome_first_run_seen(tmp / "missing" / "ui_prefs.json"));
  std::filesystem::create_directory(tmp / "dir.json");
  EXPECT_FALSE(welcome_first_run_seen(tmp / "dir.json"));  // unreadable
}

TEST(UiPrefs, MarkingWritesTheIndentedRecordOnlyAndCreatesTheFolder) {
  testing::TempDir tmp;
  const auto path = ui_prefs_path(tmp / "new" / "data");
  EXPECT_EQ(path, tmp / "new" / "data" / "ui_prefs.json");
  ASSERT_TRUE(mark_welcome_first_run_seen(path));
  EXPECT_EQ(read(path), "{\n  \"welcomeFirstRunSeen\": true\n}");
  EXPECT_TRUE(welcome_first_run_seen(path));
  struct stat st;
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);

  // Other keys a file held are not kept; a malformed file is replaced.
  for (std::string before : {"{\"welcomeFirstRunSeen\":false,\"theme\":\"dark\"}", "garbage"}) {
    const auto p = tmp.write("ui_prefs.json", before);
    ASSERT_TRUE(mark_welcome_first_run_seen(p));
    EXPECT_EQ(read(p), "{\n  \"welcomeFirstRunSeen\": true\n}");
  }
  tmp.write("plain", "x");
  auto blocked = mark_welcome_first_run_seen(tmp / "plain" / "ui_prefs.json");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Not a directory");
}

}  // namespace
}  // namespace orvane
