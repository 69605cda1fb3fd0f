#include "desktop/runtime/runtime_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.hpp"

namespace orvane::desktop {
namespace {

class DirPaths final : public host::RuntimePaths {
 public:
  explicit DirPaths(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<std::filesystem::path> app_data_dir() const override {
    if (dir_.empty()) return fail("unknown path");
    return dir_;
  }
  Result<std::filesystem::path> download_dir() const override { return fail("unknown path"); }
  Result<std::filesystem::path> picture_dir() const override { return fail("unknown path"); }

 private:
  std::filesystem::path dir_;
};

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool is_uuid_v4(const std::string& s) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-' || s[14] != '4') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (!std::isxdigit(static_cast<unsigned char>(s[i])) || std::isupper(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return std::string("89ab").find(s[19]) != std::string::npos;
}

TEST(InstallIdText, ReadsTheStoredIdAsStoredOrSaysWhyNot) {
  struct Case {
    std::string text;
    std::optional<std::string> id;  // none: a new one is made
    RuntimeError::Kind kind = RuntimeError::Kind::Json;
  };
  const std::vector<Case> cases = {
      {"{\n  \"installId\": \"abc\"\n}", "abc"},
      {"{\"installId\":\" abc\"}", " abc"},            // kept untrimmed
      {"{\"installId\":\"abc\",\"other\":1}", "abc"},  // other keys ignored
      {"[\"abc\"]", "abc"},                            // positional form
      {" \t\n{\"installId\":\"abc\"}\r\n ", "abc"},    // white space around the value
      {"{\"installId\":\"   \"}", std::nullopt, RuntimeError::Kind::InvalidInstallIdFile},
      {"{\"installId\":\"\"}", std::nullopt, RuntimeError::Kind::InvalidInstallIdFile},
      {"{\"installId\":42}", std::nullopt},
      {"{}", std::nullopt},
      {"{\"installId\":\"a\",\"installId\":\"b\"}", std::nullopt},  // repeated key
      {"[\"a\",\"b\"]", std::nullopt},
      {"[]", std::nullopt},
      {"\"abc\"", std::nullopt},
      {"{\"installId\":\"abc\"} x", std::nullopt},  // trailing characters
      {"not json", std::nullopt},
      {"", std::nullopt},
      {"{\"installId\":\"\xff\xfe\"}", std::nullopt},  // not UTF-8
  };
  for (const Case& c : cases) {
    auto r = read_install_id_text(c.text);
    if (c.id) {
      ASSERT_TRUE(r) << c.text << " " << r.error().display();
      EXPECT_EQ(*r, *c.id) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind, c.kind) << c.text;
    }
  }
}

TEST(InstallIdFile, ANewIdIsWrittenByteForByteAndReadBackAfterwards) {
  testing::TempDir tmp;
  const DirPaths paths(tmp.path() / "nested" / "data");
  auto id = load_or_create_install_id(paths);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_TRUE(is_uuid_v4(*id)) << *id;
  const auto file = tmp.path() / "nested" / "data" / "install_id.json";
  EXPECT_EQ(read(file), "{\n  \"installId\": \"" + *id + "\"\n}");
  EXPECT_EQ(load_or_create_install_id(paths), id);
  // Nothing but the file is left behind: the temporary was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
  struct stat st;
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
}

TEST(InstallIdFile, MissingEmptyOrMalformedFilesGetANewIdButKnownIdsStay) {
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"{\"installId\":\"   \"}", std::nullopt},
      {"{\"installId\":7}", std::nullopt},
      {"garbage", std::nullopt},
      {"{\"installId\":\" spaced\",\"x\":[1]}", " spaced"},
      {"[\"positional\"]", "positional"},
  };
  for (const Case& c : cases) {
    testing::TempDir tmp;
    if (c.content) tmp.write("install_id.json", *c.content);
    auto id = load_or_create_install_id(DirPaths(tmp.path()));
    ASSERT_TRUE(id);
    if (c.kept) {
      EXPECT_EQ(*id, *c.kept);
      EXPECT_EQ(read(tmp / "install_id.json"), *c.content);  // left untouched
    } else {
      EXPECT_TRUE(is_uuid_v4(*id));
      EXPECT_EQ(read(tmp / "install_id.json"), install_id_file_text(*id));
    }
  }
}

TEST(InstallIdFile, AFileThatCannotBeReadStopsInsteadOfReplacingTheIdentity) {
  testing::TempDir tmp;
  // A folder in the file's place: it exists, and reading it fails.
  std::filesystem::create_directory(tmp / "install_id.json");
  auto id = load_or_create_install_id(DirPaths(tmp.path()));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind, RuntimeError::Kind::Io);
  EXPECT_EQ(id.error().display(), "io error: Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "install_id.json"));
}

TEST(InstallIdFile, FolderAndHostFailuresCarryTheirTexts) {
  testing::TempDir tmp;
  tmp.write("plain", "x");
  auto blocked = load_or_create_install_id(DirPaths(tmp / "plain" / "data"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(), "io error: Not a directory");
  auto no_dir = load_or_create_install_id(DirPaths({}));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().display(), "path error: app_data_dir: unknown path");
  EXPECT_EQ(domain_event_store_path(DirPaths({})).error().display(), "path error: app_data_dir: unknown path");
  EXPECT_EQ(domain_event_store_path(DirPaths(tmp.path())).value(), tmp / "eventstore.sqlite3");
  EXPECT_FALSE(std::filesystem::exists(tmp / "eventstore.sqlite3"));
}

}  // namespace
}  // namespace orvane::desktop
