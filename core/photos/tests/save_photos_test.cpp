/*
 * Saves a stored photo to disk in both ways, to a path picked in the save dialog and into a
 * runtime folder, and checks the files and messages that result. SetUp stores one PNG and keeps
 * its hash. For the dialog way a test first puts a grant into the process-wide save_grants, which
 * the next save to that path uses up; the folder way needs no grant but takes its folders from the
 * state's runtime paths.
 */
#include "core/photos/save_photos.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/blobs/blob_store.hpp"
#include "core/blobs/tests/test_images.hpp"
#include "core/host/save_grants.hpp"
#include "core/photos/tests/photo_fixture.hpp"

namespace orvane::photos {
namespace {

using blobs::testimg::Bytes;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  // Binary mode, so no line-end translation alters the photo's bytes before they are compared.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts the runtime folders under one root, each with its own name, so the saved path shows which
// of them was picked.
class Folders final : public host::RuntimePaths {
 public:
  explicit Folders(fs::path root) : root_(std::move(root)) {}
  Result<fs::path> app_data_dir() const override { return root_ / "data"; }
  Result<fs::path> download_dir() const override { return root_ / "Downloads"; }
  Result<fs::path> picture_dir() const override { return root_ / "Pictures"; }

 private:
  fs::path root_;
};

class SavePhotosTest : public testkit::PhotoFixture {
 protected:
  Result<void> save(const std::string& hash, const fs::path& dest) {
    return rt.block_on(save_photo_blob_to_path(state, hash, "c", dest.string()));
  }
  const Bytes photo = blobs::testimg::png(12, 12, false);
  std::string hash;
  void SetUp() override {
    // The base runs first, because the next line already uses the state's blob store.
    PhotoFixture::SetUp();
    hash = *state->blob_store->store(photo);
  }
};

TEST_F(SavePhotosTest, WritesOnlyWhereTheSaveDialogAcceptedAndOnce) {
  const fs::path dest = dir.path() / "out.png";
  EXPECT_EQ(save(hash, dest).error().message, "save location was not chosen in the save dialog");
  EXPECT_FALSE(fs::exists(dest));
  host::save_grants().grant(dest, {});
  ASSERT_TRUE(save(hash, dest).has_value());
  EXPECT_EQ(read_file(dest), std::string(photo.begin(), photo.end()));
  EXPECT_EQ(save(hash, dest).error().message, "save location was not chosen in the save dialog") << "spent";
}

TEST_F(SavePhotosTest, ReplacesAFileOnlyWhenTheDialogConfirmedAndNeverFollowsALink) {
  const fs::path dest = dir.path() / "there.png";
  std::ofstream(dest) << "keep me";
  // The grant allows the path but not replacing what is there, so the save gets past the dialog
  // check and fails at the write.
  host::save_grants().grant(dest, {.replace_confirmed = false});
  EXPECT_EQ(save(hash, dest).error().message, "failed to write photo: File exists");
  EXPECT_EQ(read_file(dest), "keep me");

  const fs::path target = dir.path() / "precious.txt";
  std::ofstream(target) << "not a photo";
  const fs::path link = dir.path() / "link.png";
  fs::create_symlink(target, link);
  // With replacement confirmed, the link itself is replaced: link.png becomes a regular file
  // holding the photo, and precious.txt keeps its text.
  host::save_grants().grant(link, {.replace_confirmed = true});
  ASSERT_TRUE(save(hash, link).has_value());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), std::string(photo.begin(), photo.end()));
  EXPECT_EQ(read_file(target), "not a photo") << "the link's target is untouched";

  // A grant creates no folders, so a missing parent is a write error.
  const fs::path nowhere = dir.path() / "missing" / "x.png";
  host::save_grants().grant(nowhere, {});
  EXPECT_EQ(save(hash, nowhere).error().message, "failed to write photo: No such file or directory");
  const fs::path later = dir.path() / "later.png";
  host::save_grants().grant(later, {});
  // The path is granted, but this hash was never stored and the state has no relay to ask.
  EXPECT_EQ(save(std::string(64, 'a'), later).error().message, "blob not available: no relay URL configured");
  // Looks over the folder after successful and failed saves alike.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".orvane-save-")) << "a temporary file was left";
  }
}

TEST_F(SavePhotosTest, SavesIntoThePicturesFolderWhenThereIsNoGallery) {
  state->runtime_paths = std::make_shared<Folders>(dir.path());
  auto saved = rt.block_on(save_photo_blob_to_downloads(state, hash, "c", std::nullopt));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  // The name is built from the first eight digits of the hash, and the extension fits the PNG
  // content.
  EXPECT_EQ(*saved, (dir.path() / "Pictures" / ("photo-" + hash.substr(0, 8) + ".png")).string());
  EXPECT_EQ(read_file(*saved), std::string(photo.begin(), photo.end()));
  // A text that is no hash gets the same answer here as an absent blob.
  EXPECT_EQ(rt.block_on(save_photo_blob_to_downloads(state, "../x", "c", std::nullopt)).error().message,
            "blob not available: no relay URL configured");
}

}  // namespace
}  // namespace orvane::photos
