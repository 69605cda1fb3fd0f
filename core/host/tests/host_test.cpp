#include "core/host/host.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.hpp"

using namespace orvane;
using namespace orvane::host;
namespace fs = std::filesystem;

namespace {

struct FixedPaths : RuntimePaths {
  fs::path root;
  bool fail_pictures = false;
  Result<fs::path> app_data_dir() const override { return root / "data"; }
  Result<fs::path> download_dir() const override { return root / "Downloads"; }
  Result<fs::path> picture_dir() const override {
    if (fail_pictures) return fail("no pictures folder");
    return root / "Pictures";
  }
};

void write_file(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Gallery : ::testing::Test {
  orvane::testing::TempDir dir;
  std::shared_ptr<FixedPaths> paths = std::make_shared<FixedPaths>();
  PathPlatformMedia media{paths};
  fs::path source;
  void SetUp() override {
    paths->root = dir.path();
    source = dir.path() / "src.png";
    write_file(source, "PNGDATA");
  }
};

TEST_F(Gallery, SavesIntoTheAlbumOrThePicturesFolderAndReplacesOnResave) {
  auto a = media.save_image_to_gallery(source, "p.png", "image/png", "   ");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(*a, (dir.path() / "Pictures" / "p.png").string());

  auto b = media.save_image_to_gallery(source, "p.png", "image/png", " Trip ");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, (dir.path() / "Pictures" / " Trip " / "p.png").string());

  write_file(source, "NEWER");
  auto c = media.save_image_to_gallery(source, "p.png", "image/png", "");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, *a);
  EXPECT_EQ(read_file(*c), "NEWER");
  // Only the saved file is left behind, no temporary copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "Pictures"), fs::directory_iterator()), 2);
}

TEST_F(Gallery, FailuresKeepTheirTextsAndNeverDamageAnExistingFile) {
  ASSERT_TRUE(media.save_image_to_gallery(source, "p.png", "image/png", "A").has_value());
  auto missing = media.save_image_to_gallery(dir.path() / "nope.png", "p.png", "image/png", "A");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message.rfind("copy to gallery: ", 0), 0u);
  EXPECT_EQ(read_file(dir.path() / "Pictures" / "A" / "p.png"), "PNGDATA");

  write_file(dir.path() / "Pictures" / "file", "x");
  auto not_dir = media.save_image_to_gallery(source, "p.png", "image/png", "file");
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().message.rfind("create gallery dir: ", 0), 0u);

  paths->fail_pictures = true;
  EXPECT_EQ(media.save_image_to_gallery(source, "p.png", "image/png", "").error().message, "no pictures folder");
}

TEST_F(Gallery, AlbumAndFileNameMustStayInsideThePicturesFolder) {
  for (auto [name, album] : std::vector<std::pair<std::string, std::string>>{
           {"../escape.png", ""}, {"a/b.png", ""}, {"..", ""}, {"", ""}, {"p.png", ".."}, {"p.png", "a/b"},
           {"p.png", "."}, {std::string("p\0.png", 6), ""}}) {
    auto r = media.save_image_to_gallery(source, name, "image/png", album);
    EXPECT_FALSE(r.has_value()) << name << " in " << album;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "escape.png"));
}

struct Payload {
  bool ok;
};
Result<json::Tree> to_json_tree(const Payload& p) {
  if (!p.ok) return fail("cannot write");
  return json::Tree{{"a", 1}};
}

struct RecordingSink : EventSink {
  std::vector<std::pair<std::string, json::Tree>> events;
  void emit_json(std::string_view name, const json::Tree& payload) override {
    events.emplace_back(std::string(name), payload);
  }
};

TEST(EmitEvent, EmitsTheWrittenPayloadAndDropsOneThatCannotBeWritten) {
  RecordingSink sink;
  emit_event(sink, "chat:received", Payload{true});
  emit_event(sink, "chat:received", Payload{false});
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "chat:received");
  EXPECT_EQ(sink.events[0].second, (json::Tree{{"a", 1}}));
}

TEST(PrivateDirectories, AreCreatedForTheUserOnly) {
  orvane::testing::TempDir dir;
  auto target = dir.path() / "a" / "b";
  ASSERT_TRUE(create_private_directories(target).has_value());
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(create_private_directories(target).has_value());
  write_file(dir.path() / "f", "");
  EXPECT_FALSE(create_private_directories(dir.path() / "f" / "x").has_value());
}

TEST(LossyUtf8, ReplacesInvalidSequences) {
  EXPECT_EQ(lossy_utf8("plain/é"), "plain/é");
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xC3"), "\xEF\xBF\xBD");
}

}  // namespace
