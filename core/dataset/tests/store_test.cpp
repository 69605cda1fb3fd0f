#include "core/dataset/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/dataset/tests/files_support.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::dataset {
namespace {

namespace fs = std::filesystem;

// Entries of a directory tree that are not objects (left-over temporary files).
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

TEST(ContentHash, IsLowerCaseHexSha256) {
  EXPECT_EQ(content_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(content_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ObjectKeys, RefusesKeysThatLeaveTheBucketOrFormPatterns) {
  for (std::string_view key :
       {"a", "a/b.ndjson", "marketplace.listings.v1/listings/2026-05-01/u4pr/x.ndjson", "..a/b..", "a/.b", "a b/ü"}) {
    EXPECT_FALSE(check_object_key(key)) << key;
  }
  for (std::string_view key :
       std::initializer_list<std::string_view>{"", "/a", "a//b", "a/", "./a", "a/./b", "..", "a/../b", "a/..", "a\\b",
                                               "a*", "a/b?", "a/[b]", std::string_view("a\0b", 3)}) {
    auto refused = check_object_key(key);
    ASSERT_TRUE(refused) << key;
    EXPECT_EQ(refused->message(), "io: refusing unsafe object key " + std::string(key));
  }
}

class FsStoreTest : public ::testing::Test {
 protected:
  FsObjectStore open_store() {
    auto s = FsObjectStore::open(dir_.path() / "root" / "s3", "bucket");
    EXPECT_TRUE(s) << s.error().message();
    return std::move(*s);
  }
  testing::TempDir dir_;
};

TEST_F(FsStoreTest, OpenCreatesTheBucketAndKeepsWhatIsThere) {
  FsObjectStore store = open_store();
  EXPECT_TRUE(fs::is_directory(dir_.path() / "root/s3/bucket"));
  ASSERT_TRUE(store.put_replace("a/b", "kept"));
  auto again = FsObjectStore::open(dir_.path() / "root" / "s3", "bucket");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->get("a/b"), "kept");
  EXPECT_EQ(again->bucket_dir(), dir_.path() / "root/s3/bucket");
}

TEST_F(FsStoreTest, OpenRefusesBucketNamesThatAreNoPlainName) {
  for (std::string bucket : {"", ".", "..", "a/b", "a\\b"}) {
    auto s = FsObjectStore::open(dir_.path(), bucket);
    ASSERT_FALSE(s) << bucket;
    EXPECT_EQ(s.error().message(), "io: refusing unsafe bucket name " + bucket);
  }
  // Below a regular file the bucket cannot be made.
  dir_.write("file", "x");
  auto s = FsObjectStore::open(dir_.path() / "file", "bucket");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ObjectStoreError::Kind::Io);
}

TEST_F(FsStoreTest, PutImmutableWritesOnceAndRefusesOtherBytes) {
  FsObjectStore store = open_store();
  const fs::path path = store.bucket_dir() / "ds/2026/u4pr/L1.ndjson";
  auto first = store.put_immutable("ds/2026/u4pr/L1.ndjson", "{\"a\":1}");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (PutResult{"ds/2026/u4pr/L1.ndjson", content_hash("{\"a\":1}"), "file://" + path.string(), 7}));
  EXPECT_EQ(whole_file(path), "{\"a\":1}");

  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  auto same = store.put_immutable("ds/2026/u4pr/L1.ndjson", "{\"a\":1}");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *first);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);

  auto other = store.put_immutable("ds/2026/u4pr/L1.ndjson", "{\"a\":2}");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "io: refusing to mutate immutable key ds/2026/u4pr/L1.ndjson");
  EXPECT_EQ(other.error().io_code(), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(*store.get("ds/2026/u4pr/L1.ndjson"), "{\"a\":1}");
  EXPECT_TRUE(temp_files(store.bucket_dir()).empty());
}

TEST_F(FsStoreTest, RacingImmutablePutsOfOneNewKeyLeaveOneWinner) {
  FsObjectStore store = open_store();
  constexpr int kWriters = 8;
  std::atomic<int> won{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      auto put = store.put_immutable("race/key", std::string(4096, static_cast<char>('a' + i)));
      (put ? won : refused).fetch_add(1);
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), kWriters - 1);
  const std::string held = *store.get("race/key");
  EXPECT_EQ(held, std::string(4096, held[0]));
  EXPECT_TRUE(temp_files(store.bucket_dir()).empty());
}

TEST_F(FsStoreTest, PutReplaceSwapsTheWholeObject) {
  FsObjectStore store = open_store();
  ASSERT_TRUE(store.put_replace("catalog/x/latest.json", "old"));
  struct stat before {};
  ASSERT_EQ(::stat((store.bucket_dir() / "catalog/x/latest.json").c_str(), &before), 0);
  auto put = store.put_replace("catalog/x/latest.json", "newer");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->content_hash, content_hash("newer"));
  EXPECT_EQ(put->size, 5u);
  EXPECT_EQ(*store.get("catalog/x/latest.json"), "newer");
  // A new file moved into place: a reader holding the old one keeps it whole.
  struct stat after {};
  ASSERT_EQ(::stat((store.bucket_dir() / "catalog/x/latest.json").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_TRUE(temp_files(store.bucket_dir()).empty());

  // The replaced files are released off the writer's thread, soon: none of
  // them stays open in this process.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(store.put_replace("catalog/x/latest.json", std::to_string(i)));
  const auto replaced_held_open = [&] {
    int held = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (!ec && target.starts_with(store.bucket_dir().string()) && target.ends_with(" (deleted)")) ++held;
    }
    return held;
  };
  for (int tries = 0; replaced_held_open() > 0 && tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(replaced_held_open(), 0);
  EXPECT_EQ(*store.get("catalog/x/latest.json"), "39");
}

TEST_F(FsStoreTest, AnEmptyObjectIsAnObject) {
  FsObjectStore store = open_store();
  auto put = store.put_immutable("empty", "");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->size, 0u);
  EXPECT_EQ(put->content_hash, content_hash(""));
  EXPECT_EQ(*store.get("empty"), "");
  EXPECT_TRUE(*store.exists("empty"));
}

TEST_F(FsStoreTest, ReadsOfMissingObjects) {
  FsObjectStore store = open_store();
  auto got = store.get("no/such.ndjson");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ObjectStoreError::Kind::NotFound);
  EXPECT_EQ(got.error().message(), "object not found: no/such.ndjson");
  EXPECT_FALSE(*store.exists("no/such.ndjson"));
  auto materialised = store.materialize_for_query("no/such.ndjson", "hash");
  ASSERT_FALSE(materialised);
  EXPECT_EQ(materialised.error().message(), "object not found: no/such.ndjson");
  EXPECT_EQ(store.local_path("no/such.ndjson"), store.bucket_dir() / "no/such.ndjson");
  // A directory exists but cannot be read as an object.
  ASSERT_TRUE(store.put_replace("dir/inner", "x"));
  auto dir = store.get("dir");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), ObjectStoreError::Kind::Io);
}

TEST_F(FsStoreTest, MaterialisingReturnsTheObjectsOwnFileWhateverTheHash) {
  FsObjectStore store = open_store();
  ASSERT_TRUE(store.put_immutable("k", "bytes"));
  EXPECT_EQ(*store.materialize_for_query("k", "not-the-hash"), store.bucket_dir() / "k");
  EXPECT_EQ(store.query_root(), store.bucket_dir());
  EXPECT_EQ(store.local_root(), store.bucket_dir());
}

TEST_F(FsStoreTest, EveryOperationRefusesAnUnsafeKey) {
  FsObjectStore store = open_store();
  dir_.write("root/s3/outside", "secret");
  const std::string key = "../outside";
  EXPECT_FALSE(store.put_immutable(key, "x"));
  EXPECT_FALSE(store.put_replace(key, "x"));
  EXPECT_FALSE(store.get(key));
  EXPECT_FALSE(store.exists(key));
  EXPECT_FALSE(store.local_path(key));
  auto m = store.materialize_for_query(key, "h");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "io: refusing unsafe object key ../outside");
  EXPECT_EQ(whole_file(dir_.path() / "root/s3/outside"), "secret");
}

}  // namespace
}  // namespace orvane::dataset
