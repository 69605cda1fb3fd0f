/*
 * Exercises a folder of blobs in which each file is named by the hash of its content. Bytes enter
 * either whole through store, or in pieces through begin_incoming, append and commit, and come
 * back through whole, leading or ranged reads. The tests look at the real folder as well as at the
 * returned values, so a stray temporary file or a rewritten blob shows up. The last test covers
 * the size limit and the messages for failed uploads, which need no store.
 */
#include "core/blobs/blob_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/blobs/blob_limits.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::blobs {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Sorted because directory iteration has no defined order. Names starting with a dot are listed
// too, which is how leftover temporary files are noticed.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class BlobStoreTest : public ::testing::Test {
 protected:
  // Must stay declared before store, whose initializer reads its path; members are also destroyed
  // in reverse, so the fixture lets go of the store first.
  orvane::testing::TempDir dir;
  std::shared_ptr<BlobStore> store = *BlobStore::open(dir.path() / "data");
};

TEST_F(BlobStoreTest, StoringTheSameBytesTwiceKeepsOneUntouchedFile) {
  const Bytes photo = bytes_of("not really a photo");
  auto first = store->store(photo);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, hash_bytes(photo));
  // Equal content alone would not show that the second call left the file alone. A rewrite in
  // place would move the modification time, and a replacement by rename would change the inode, so
  // both are compared.
  struct stat before{};
  ASSERT_EQ(::stat(store->blob_path(*first)->c_str(), &before), 0);
  auto second = store->store(photo);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  struct stat after{};
  ASSERT_EQ(::stat(store->blob_path(*first)->c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(folder_names(store->folder()), std::vector<std::string>{*first});
}

TEST_F(BlobStoreTest, ZeroBytesAreAnEmptyFileNamedByTheEmptyDigest) {
  auto hash = store->store({});
  ASSERT_TRUE(hash.has_value());
  // Written out instead of calling hash_bytes, so that a change of hash algorithm fails here even
  // if the store and hash_bytes change together.
  EXPECT_EQ(*hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(store->has_local(*hash));
  EXPECT_EQ(store->size_of(*hash), 0u);
}

TEST_F(BlobStoreTest, ReadsRangesPeeksAndWholeBlobs) {
  const Bytes hundred(100, 7);
  const std::string hash = *store->store(hundred);
  EXPECT_EQ(store->peek_bytes(hash, 512)->size(), 100u);
  EXPECT_EQ(*store->get_bytes(hash), hundred);
  struct Case {
    std::uint64_t offset, length;
    std::size_t bytes;
  };
  // A range is cut at the end of the blob: offset 90 with length 50 yields 100 - 90 = 10 bytes.
  // Starting at or past the end succeeds with no bytes, and the total size is still reported as
  // 100.
  for (const Case& c : {Case{0, 10, 10}, Case{90, 50, 10}, Case{99, 1, 1}, Case{100, 10, 0}, Case{1000, 10, 0},
                        Case{5, 0, 0}}) {
    auto range = store->read_range(hash, c.offset, c.length);
    ASSERT_TRUE(range.has_value()) << c.offset;
    EXPECT_EQ(range->bytes.size(), c.bytes) << c.offset << "+" << c.length;
    EXPECT_EQ(range->total_size, 100u) << c.offset;
  }
}

TEST_F(BlobStoreTest, AMissingBlobIsAbsentAndItsReadsFailWithTheSystemsText) {
  // Well formed as a hash, so it passes the name check and the error comes from opening the file.
  const std::string missing(64, 'a');
  EXPECT_FALSE(store->has_local(missing));
  EXPECT_EQ(store->get_bytes(missing).error().message, "No such file or directory");
  EXPECT_EQ(store->peek_bytes(missing, 512).error().message, "No such file or directory");
  EXPECT_EQ(store->read_range(missing, 0, 1).error().message, "No such file or directory");
}

TEST_F(BlobStoreTest, TextsThatAreNoContentHashNeverReachTheFileSystem) {
  // Entries a careless join would find: an upper-case twin and a file beside
  // the folder.
  const std::string upper(64, 'A');
  std::ofstream(store->folder() / upper) << "x";
  std::ofstream(store->folder().parent_path() / "secret") << "x";
  // The two entries ending in dots are padded to 64 characters (61 + 3 and 62 + 2), so a check of
  // length alone would let them through; the last one has the right length but a letter outside
  // hexadecimal.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), upper, std::string("../secret"),
                                std::string(61, 'a') + "/..", std::string(62, 'a') + "..", std::string(""),
                                std::string(63, 'a') + "g"}) {
    EXPECT_FALSE(is_content_hash(bad)) << bad;
    EXPECT_FALSE(store->has_local(bad)) << bad;
    EXPECT_FALSE(store->blob_path(bad).has_value()) << bad;
    EXPECT_FALSE(store->size_of(bad).has_value()) << bad;
    EXPECT_EQ(store->get_bytes(bad).error().message, kInvalidContentHash) << bad;
    EXPECT_EQ(store->peek_bytes(bad, 1).error().message, kInvalidContentHash) << bad;
    EXPECT_EQ(store->read_range(bad, 0, 1).error().message, kInvalidContentHash) << bad;
    EXPECT_EQ(store->begin_incoming(bad, 10).error().message, kInvalidContentHash) << bad;
  }
}

TEST_F(BlobStoreTest, AnIncomingBlobIsKeptOnlyWhenItsBytesMatchItsHash) {
  const Bytes photo = bytes_of("the relay's bytes");
  const std::string hash = hash_bytes(photo);
  {
    auto in = store->begin_incoming(hash, kPhotoBlobLimitBytes);
    ASSERT_TRUE(in.has_value());
    ASSERT_TRUE(in->append(std::span(photo).first(5)).has_value());
    // The two appends are split so that this can look in between: the blob must not appear under
    // its final name until commit.
    EXPECT_FALSE(store->has_local(hash)) << "visible before it is complete";
    ASSERT_TRUE(in->append(std::span(photo).subspan(5)).has_value());
    ASSERT_TRUE(in->commit().has_value());
  }
  EXPECT_EQ(*store->get_bytes(hash), photo);

  // A valid hash of different content, so only the comparison at commit can tell that the bytes
  // are wrong.
  const std::string other = hash_bytes(bytes_of("something else"));
  {
    auto in = store->begin_incoming(other, kPhotoBlobLimitBytes);
    ASSERT_TRUE(in->append(photo).has_value());
    auto committed = in->commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().message, "content hash mismatch: got " + hash);
  }
  EXPECT_FALSE(store->has_local(other));
  {
    auto in = store->begin_incoming(other, 10);
    // Exactly 10 bytes fit the limit of 10 and the eleventh is refused. The commit after it must
    // fail as well, so a refused append cannot end in a stored blob.
    ASSERT_TRUE(in->append(std::span(photo).first(10)).has_value());
    EXPECT_EQ(in->append(std::span(photo).subspan(10, 1)).error().message, "blob exceeds 10 bytes");
    EXPECT_FALSE(in->commit().has_value());
  }
  {
    // Goes out of scope without a commit, which must discard what was written.
    auto dropped = store->begin_incoming(other, 100);
    ASSERT_TRUE(dropped->append(photo).has_value());
  }
  EXPECT_FALSE(store->has_local(other));
  // Checked after the failed and abandoned writers have been destroyed, since their cleanup may
  // happen only then.
  EXPECT_EQ(folder_names(store->folder()), std::vector<std::string>{hash}) << "a temporary file was left";
}

TEST(BlobStoreOpen, RemovesTemporaryFilesACrashLeftAndKeepsBlobs) {
  orvane::testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / "blobs";
  std::filesystem::create_directories(folder);
  const std::string kept(64, 'b');
  // The content does not hash to this name, yet the blob must survive: opening goes by file names
  // and does not verify contents.
  std::ofstream(folder / kept) << "x";
  std::ofstream(folder / ".incoming-abc123") << "half a photo";
  auto store = BlobStore::open(dir.path());
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{kept});
  EXPECT_TRUE((*store)->has_local(kept));
}

TEST(BlobStoreOpen, FailsWithTheSystemsTextWhenTheFolderCannotBeMade) {
  orvane::testing::TempDir dir;
  // A regular file stands where the data folder should be, so no folder can be created beneath it.
  // The wording depends on the system, hence only a non-empty message is required.
  std::ofstream(dir.path() / "file") << "x";
  auto store = BlobStore::open(dir.path() / "file");
  ASSERT_FALSE(store.has_value());
  EXPECT_FALSE(store.error().message.empty());
}

TEST(BlobLimits, TheLimitIsInclusiveAndTheMessagesNameTheSizes) {
  // 32 × 1024 × 1024 = 33554432 is still accepted; one byte more is refused.
  EXPECT_TRUE(validate_photo_blob_size(33'554'432).has_value());
  auto over = validate_photo_blob_size(33'554'433);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message,
            "photo is 33554433 bytes — exceeds relay sync limit of 32 MiB (33554432 bytes). Full-resolution "
            "originals are stored without compression; use a smaller photo or raise the relay blob limit.");
  EXPECT_EQ(relay_upload_http_error(413, 40'000'000),
            "relay rejected photo upload (HTTP 413): 40000000 bytes exceeds server or proxy limit. Redeploy relay "
            "with blob limit >= 32 MiB.");
  // Only the size refusal, 413, mentions the byte count; for status 500 the size passed in does
  // not appear in the text.
  EXPECT_EQ(relay_upload_http_error(500, 1), "upload returned HTTP 500");
}

}  // namespace
}  // namespace orvane::blobs
