/*
 * Runs the two photo blob queries against the fixture's blob store and checks the JSON they
 * answer. Bytes go in through put, and the hash it returns is asked for through chunk or get. Both
 * helpers turn a failed query into a tree with a lone "error" key, so refusals are compared in the
 * same way as answers.
 */
#include "core/photos/photo_queries.hpp"

#include <gtest/gtest.h>

#include "core/blobs/blob_store.hpp"
#include "core/blobs/tests/test_images.hpp"
#include "core/photos/tests/photo_fixture.hpp"

namespace orvane::photos {
namespace {

using blobs::testimg::Bytes;
using testkit::PhotoFixture;

class PhotoQueriesTest : public PhotoFixture {
 protected:
  std::string put(const Bytes& bytes) { return *state->blob_store->store(bytes); }
  json::Tree chunk(const std::string& hash, std::uint64_t offset, std::uint64_t length) {
    auto r = query(json::Tree{{"type", "ReadPhotoBlobChunk"}, {"content_hash", hash}, {"offset", offset}, {"length", length}});
    if (!r) return json::Tree{{"error", r.error().message}};
    return *r;
  }
  json::Tree get(const std::string& hash) {
    auto r = query(json::Tree{{"type", "GetPhotoBlob"}, {"content_hash", hash}, {"things_collection_id", "c"}});
    if (!r) return json::Tree{{"error", r.error().message}};
    return *r;
  }
};

TEST_F(PhotoQueriesTest, GetPhotoBlobAnswersTheTypeAndSizeOfALocalBlob) {
  const Bytes png = blobs::testimg::png(10, 10, false);
  const std::string png_hash = put(png);
  EXPECT_EQ(get(png_hash), (json::Tree{{"mimeType", "image/png"}, {"sizeBytes", png.size()}, {"source", "local"}}));
  // Forty bytes of value 1 carry no image signature, yet the answer is image/jpeg: that is the
  // type given when the content is not recognised.
  const std::string odd = put(Bytes(40, 1));
  EXPECT_EQ(get(odd), (json::Tree{{"mimeType", "image/jpeg"}, {"sizeBytes", 40}, {"source", "local"}}));
}

TEST_F(PhotoQueriesTest, GetPhotoBlobGivesUpWhenNeitherSideHasTheBlob) {
  // The waits between the tries run on the real clock here.
  state->env = system_env();
  // Sixty-four lower-case hex digits pass the hash check, so the query goes on to look for the
  // blob.
  EXPECT_EQ(get(std::string(64, 'c')),
            (json::Tree{{"error", "blob not cached locally and not available on relay"}}));
}

TEST_F(PhotoQueriesTest, ReadPhotoBlobChunkClampsTheLengthAndRepeatsTheOffset) {
  const Bytes big(600'000, 9);
  const std::string hash = put(big);
  struct Case {
    std::uint64_t offset, length;
    std::size_t bytes;
  };
  // Of 600000 stored bytes, a request for 10485760 is cut to 524288, the most one chunk carries
  // here. From offset 524288 only 600000 - 524288 = 75712 bytes are left. An offset at or past the
  // end gives zero bytes and no error.
  for (const Case& c : {Case{0, 0, 1}, Case{0, 10'485'760, 524'288}, Case{524'288, 262'144, 75'712},
                        Case{600'000, 10, 0}, Case{700'000, 10, 0}}) {
    const json::Tree r = chunk(hash, c.offset, c.length);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    auto data = blobs::from_base64(r["data"].get<std::string>());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size(), c.bytes) << c.offset << "+" << c.length;
    EXPECT_EQ(r["offset"], c.offset);
    EXPECT_EQ(r["totalSize"], 600'000u);
  }
  // The page's road: 262144-byte pieces until the announced size.
  Bytes assembled;
  // Three rounds, at 0, 262144 and 524288; the last piece is the short one of 75712 bytes.
  for (std::uint64_t at = 0; at < big.size(); at += 262'144) {
    auto piece = blobs::from_base64(chunk(hash, at, 262'144)["data"].get<std::string>());
    assembled.insert(assembled.end(), piece->begin(), piece->end());
  }
  EXPECT_EQ(assembled, big);
  EXPECT_EQ(chunk(std::string(64, 'd'), 0, 10),
            (json::Tree{{"error", "blob read failed: No such file or directory"}}));
}

TEST_F(PhotoQueriesTest, BothQueriesRefuseATextThatIsNoContentHash) {
  // A path, an upper-case text of the right length and one a digit too short: the form is checked
  // for length and case as well as for characters.
  for (const std::string& bad : {std::string("../../eventstore.sqlite3"), std::string(64, 'A'), std::string(63, 'a')}) {
    EXPECT_EQ(get(bad), (json::Tree{{"error", std::string(blobs::kInvalidContentHash)}})) << bad;
    EXPECT_EQ(chunk(bad, 0, 10), (json::Tree{{"error", std::string(blobs::kInvalidContentHash)}})) << bad;
  }
}

}  // namespace
}  // namespace orvane::photos
