/*
 * Moves photo blobs between the local blob store and a test relay server, and checks the outcomes,
 * the error texts and what each side holds afterwards. put_local and put_relay place a blob on one
 * side, and the transfer functions then run to their end on the fixture's runtime. Upload,
 * download and presence calls are handed the relay's address, while sync, queries and background
 * tasks take it from state->relay_http_base, which a test has to set first. Background tasks are
 * observed from outside, through the events in the recording sink and the relay's request log.
 */
#include "core/photos/blob_sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/blobs/blob_limits.hpp"
#include "core/blobs/blob_store.hpp"
#include "core/blobs/tests/test_images.hpp"
#include "core/photos/photo_blob_tasks.hpp"
#include "core/photos/tests/photo_fixture.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "testing/relay/relay_server.hpp"

namespace orvane::photos {
namespace {

using namespace std::chrono_literals;
using blobs::testimg::Bytes;
using testkit::kLocal;
namespace tr = orvane::testing::relay;

// Serves both as the id of the root thing and as the collection id under which the relay keeps the
// blobs.
constexpr const char* kRoom = "room-0000-0000-0000-000000000001";

class BlobSyncTest : public testkit::PhotoFixture {
 protected:
  void SetUp() override {
    PhotoFixture::SetUp();
    sink = std::make_shared<relay::testkit::RecordingSink>();
    // The sink replaces the state's event receiver before any test spawns a task, so no task event
    // is missed.
    state->event_sink = sink;
    append(ThingCreated{kRoom, "", "Room", kLocal, "thing", "", "en", "2026-06-01T12:00:00Z"});
    caught_up();
  }
  std::string put_local(const Bytes& bytes) { return *state->blob_store->store(bytes); }
  // Writes straight into the relay's storage and not over HTTP, so it adds nothing to the request
  // log that some tests count.
  std::string put_relay(const Bytes& bytes) {
    const std::string hash = blobs::hash_bytes(bytes);
    relay.blobs().put(kRoom, hash, std::string(bytes.begin(), bytes.end()));
    return hash;
  }
  Result<SyncPhotoBlobOutcome> sync(const std::string& collection, const std::string& hash) {
    return rt.block_on(sync_photo_blob_for_thing(state, std::nullopt, collection, hash, fast));
  }
  // Counts the names that start with a dot, which is how an unfinished download would show up in
  // the blob folder; the comparison adds 1 or 0 for each entry.
  std::size_t temp_files() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(state->blob_store->folder())) {
      n += e.path().filename().string().starts_with(".");
    }
    return n;
  }

  // Rate limiting is off so that the bursts of requests in these tests are not turned away for
  // their number.
  tr::RelayServer relay{[] {
    tr::Config c;
    c.rate_limit.enabled = false;
    return c;
  }()};
  // Keeps failing transfers short: the stalled download below has to run into this 2 second limit
  // before its test can go on.
  BlobHttpTimeouts fast{.connect = 2000ms, .probe = 2000ms, .transfer = 2000ms};
  std::shared_ptr<relay::testkit::RecordingSink> sink;
};

TEST(BlobUrl, PutsEachIdIntoOneSegment) {
  EXPECT_EQ(blob_url("http://r:1", "c-1", std::string(64, 'a')),
            "http://r:1/things-collections/c-1/blobs/" + std::string(64, 'a'));
  // Reserved characters are escaped so that an id cannot split into more segments or begin a query
  // or fragment. Dots are escaped in "..", since a bare ".." segment would be resolved as a step
  // up the path.
  EXPECT_EQ(blob_url("https://r", "a/b?c#d", ".."), "https://r/things-collections/a%2Fb%3Fc%23d/blobs/%2E%2E");
}

// The answer is a plain bool, so a relay that cannot be reached looks the same as one that lacks
// the blob. Callers cannot tell these apart from the result.
TEST_F(BlobSyncTest, PresenceTestsAskHeadThenOneByteAndNeverFail) {
  const std::string held = put_relay(Bytes(100, 3));
  EXPECT_TRUE(rt.block_on(blob_on_relay(relay.http_base(), kRoom, held, fast)));
  EXPECT_FALSE(rt.block_on(blob_on_relay(relay.http_base(), kRoom, std::string(64, 'e'), fast)));
  // A relay whose HEAD is refused: the ranged GET decides.
  relay.add_route_fault(tr::RouteFault{.method = "HEAD", .path = "/things-collections/{c}/blobs/{h}", .status = 405});
  EXPECT_TRUE(rt.block_on(blob_on_relay(relay.http_base(), kRoom, held, fast)));
  EXPECT_FALSE(rt.block_on(blob_on_relay("http://127.0.0.1:1", kRoom, held, fast))) << "unreachable is absent";
  EXPECT_FALSE(rt.block_on(blob_on_relay("http://example.invalid", kRoom, held, fast))) << "refused URL is absent";
}

TEST_F(BlobSyncTest, UploadsCountAConflictAsSuccessAndNameRefusals) {
  const Bytes photo = blobs::testimg::png(16, 16, false);
  const std::string hash = put_local(photo);
  // Repeats the identical upload: the first call stores the blob, and the second gets a 409, which
  // counts as success because the content is already there.
  auto up = [&] { return rt.block_on(upload_blob(relay.http_base(), kRoom, hash, state->blob_store, fast)); };
  ASSERT_TRUE(up().has_value());
  EXPECT_EQ(relay.blobs().get(kRoom, hash), std::string(photo.begin(), photo.end()));
  EXPECT_TRUE(up().has_value()) << "409: already there";

  const std::string other = put_local(Bytes(5000, 1));
  // The lowered limit makes the relay answer 413 to the 5000 byte blob, and the error text is
  // built from that status and the blob's size.
  relay.blobs().set_limit(100);
  auto refused = rt.block_on(upload_blob(relay.http_base(), kRoom, other, state->blob_store, fast));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, blobs::relay_upload_http_error(413, 5000));
  relay.add_route_fault(tr::RouteFault{.method = "PUT", .path = "/things-collections/{c}/blobs/{h}", .status = 500});
  EXPECT_EQ(rt.block_on(upload_blob(relay.http_base(), kRoom, other, state->blob_store, fast)).error().message,
            "upload returned HTTP 500");
  // Nothing was stored under this hash. The PUT fault is still active, yet the error is the local
  // read's and not HTTP 500.
  EXPECT_EQ(rt.block_on(upload_blob(relay.http_base(), kRoom, std::string(64, 'f'), state->blob_store, fast))
                .error()
                .message,
            "blob_store read failed: No such file or directory");
}

TEST_F(BlobSyncTest, DownloadsKeepOnlyVerifiedBytesWithinTheLimit) {
  auto down = [&](const std::string& hash) {
    return rt.block_on(download_blob(relay.http_base(), kRoom, hash, state->blob_store, fast));
  };
  EXPECT_EQ(down(std::string(64, 'a')).error().message, "download returned HTTP 404 Not Found");

  const std::string hash = put_relay(blobs::testimg::png(20, 20, true));
  // Spoils one download only. The retry of the same hash then succeeds, which shows that the
  // rejected bytes were not kept and do not stand in the way of a later attempt.
  relay.blobs().corrupt_downloads(1);
  EXPECT_EQ(down(hash).error().message, "downloaded blob does not match its content hash");
  EXPECT_FALSE(state->blob_store->has_local(hash));
  ASSERT_TRUE(down(hash).has_value());
  EXPECT_TRUE(state->blob_store->has_local(hash));

  // A relay that hands over more than any photo may be.
  const std::string big(64, 'b');
  // One byte over the limit. The content does not match the hash of 64 "b" either, so the size
  // error shows that the body is cut off before any hash comparison.
  relay.blobs().put(kRoom, big, std::string(blobs::kPhotoBlobLimitBytes + 1, 'x'));
  auto over = down(big);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "reading response body failed: blob exceeds 33554432 bytes");
  EXPECT_FALSE(state->blob_store->has_local(big));

  // A body that stalls past the transfer time-out.
  const std::string slow = put_relay(Bytes(4000, 7));
  // Sends 4000 bytes as 100 byte chunks every 200 ms, about 8 seconds in all, so the 2 second
  // transfer limit strikes while the body is still arriving.
  relay.add_route_fault(tr::RouteFault{.method = "GET", .path = "/things-collections/{c}/blobs/{h}",
                                       .slow_chunk = 100, .slow_interval = 200ms});
  auto stalled = down(slow);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_TRUE(stalled.error().message.starts_with("reading response body failed: ")) << stalled.error().message;
  EXPECT_FALSE(state->blob_store->has_local(slow));
  // Checked last so that it covers each failed download above: none may leave its temporary file
  // behind.
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(BlobSyncTest, SyncBringsTheBlobToWhicheverSideLacksIt) {
  // These three calls fix the order of the checks: the hash, then the collection, then the relay
  // address. The address is set only after them, since the last one depends on its absence.
  EXPECT_EQ(sync(kRoom, "").error().message, "missing collection or content hash");
  EXPECT_EQ(sync("", std::string(64, 'a')).error().message, "things collection id unresolved");
  EXPECT_EQ(sync(kRoom, std::string(64, 'a')).error().message, "no relay URL configured");
  state->relay_http_base.set(relay.http_base());

  const std::string local = put_local(Bytes(300, 4));
  // Transferred does not say which way the blob went, so the side that lacked it is checked after
  // each transfer. A second sync of the same blob finds it on the relay and reports that instead.
  EXPECT_EQ(sync(kRoom, local), SyncPhotoBlobOutcome::Transferred);
  EXPECT_TRUE(relay.blobs().get(kRoom, local).has_value());
  EXPECT_EQ(sync(kRoom, local), SyncPhotoBlobOutcome::AlreadyOnRelay);

  const std::string remote = put_relay(Bytes(200, 5));
  EXPECT_EQ(sync(kRoom, remote), SyncPhotoBlobOutcome::Transferred);
  EXPECT_TRUE(state->blob_store->has_local(remote));

  EXPECT_EQ(sync(kRoom, std::string(64, 'c')).error().message, "blob not on relay");
}

TEST_F(BlobSyncTest, GetPhotoBlobFetchesABlobOnlyTheRelayHas) {
  state->relay_http_base.set(relay.http_base());
  const Bytes png = blobs::testimg::png(6, 6, false);
  const std::string hash = put_relay(png);
  // No thing links this blob, so the collection has to come from the query itself. The fetch also
  // leaves a copy in the local store.
  auto answer = query(json::Tree{{"type", "GetPhotoBlob"}, {"content_hash", hash}, {"things_collection_id", kRoom}});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, (json::Tree{{"mimeType", "image/png"}, {"sizeBytes", png.size()}, {"source", "relay"}}));
  EXPECT_TRUE(state->blob_store->has_local(hash));
}

TEST_F(BlobSyncTest, ThePhotosRecordNamesTheCollectionOverTheCallersId) {
  const json::Tree added = *command_tree(add_base64(kRoom, blobs::testimg::png(9, 9, false), "x.png"));
  // The photo's record has to be in the index before it can decide the collection.
  caught_up();
  const std::string hash = added["contentHash"];
  // A recorded photo gives its own collection whether the caller passes nothing or a different id.
  // Only the last call, with a hash that no photo has, falls back to the caller's id.
  EXPECT_EQ(effective_things_collection_id(*state, "", hash, std::nullopt), kRoom);
  EXPECT_EQ(effective_things_collection_id(*state, "elsewhere", hash, std::nullopt), kRoom);
  EXPECT_EQ(effective_things_collection_id(*state, "given", std::string(64, 'd'), std::nullopt), "given");
}

TEST_F(BlobSyncTest, TasksRetryThenReportAndNeverExceedTheirSlots) {
  // Uses its own task set instead of the fixture's, which makes a single attempt. Zero delays let
  // the three attempts follow one another without waiting, and two slots are few enough for ten
  // downloads to compete for.
  PhotoBlobTaskOptions options{.runtime = &rt, .retry_delays = {0ms, 0ms, 0ms}, .max_transfers = 2, .timeouts = fast};
  auto tasks = std::make_shared<PhotoBlobTasks>(options);
  state->relay_http_base.set(relay.http_base());
  // On neither side: three attempts, then the error event with the given id.
  const std::string missing(64, 'a');
  tasks->spawn_sync(state, kRoom, missing, std::nullopt);
  ASSERT_TRUE(sink->wait_for_count("photo:blob-sync-error", 1));
  const auto error = sink->events_of("photo:blob-sync-error").front().payload;
  EXPECT_EQ(error, (json::Tree{{"contentHash", missing}, {"error", "blob not on relay"}, {"thingsCollectionId", kRoom}}));

  // An upload of a blob that is not local makes no request and no event.
  const std::size_t requests = relay.http_requests().size();
  tasks->spawn_upload_photo_blob_with_retries(state, kRoom, std::string(64, 'b'), "");
  // A blob already on the relay: done after one attempt, nothing sent.
  const std::string both = put_relay(Bytes(10, 1));
  ASSERT_TRUE(state->blob_store->store(Bytes(10, 1)).has_value());
  tasks->spawn_upload_photo_blob_with_retries(state, kRoom, both, "");
  ASSERT_TRUE(sink->wait_for_count("photo:upload-done", 1));
  EXPECT_EQ(sink->events_of("photo:upload-done").front().payload, (json::Tree{{"contentHash", both}}));
  // The count was taken after the failed sync had reported, so the difference belongs to the two
  // uploads: none for the blob that is not local and one presence test for the blob already on the
  // relay.
  EXPECT_EQ(relay.http_requests().size(), requests + 1) << "one HEAD";

  // Ten downloads through two slots, each slowed down.
  relay.add_route_fault(tr::RouteFault{.method = "GET", .path = "/things-collections/{c}/blobs/{h}", .delay = 100ms});
  std::vector<std::string> hashes;
  // The sizes run from 50 to 59 bytes, which gives ten different hashes; equal sizes would make
  // them all the same blob.
  for (int i = 0; i < 10; ++i) hashes.push_back(put_relay(Bytes(50 + i, 9)));
  for (const auto& h : hashes) tasks->spawn_sync(state, kRoom, h, std::nullopt);
  ASSERT_TRUE(sink->wait_for_count("photo:blob-sync-done", 10, 30s));
  // The peak must be exactly 2: more would break the slot limit, and less would mean that the
  // delayed downloads never overlapped and the limit was not tested.
  EXPECT_EQ(tasks->slots().peak(), 2u);
}

// A runtime that shuts down ends its blob tasks instead of going on: the
// transfer under way finishes, but neither its retry nor the task waiting
// for the one slot starts another.
TEST_F(BlobSyncTest, TasksStartNoTransferOnceTheRuntimeShutsDown) {
  state->relay_http_base.set(relay.http_base());
  // Holding each HEAD for 300 ms keeps the first transfer under way while the second task is
  // queued and the runtime begins to shut down.
  relay.add_route_fault(tr::RouteFault{.method = "HEAD", .path = "/things-collections/{c}/blobs/{h}", .delay = 300ms});
  const std::string first(64, 'a');
  const std::string second(64, 'c');
  // Counts the presence requests for one hash. The log is copied once so that both iterators
  // belong to the same list, and neither test hash can occur inside the other's URL.
  auto heads = [&](const std::string& hash) {
    const auto log = relay.http_requests();
    return std::count_if(log.begin(), log.end(), [&](const tr::HttpRecord& r) {
      return r.method == "HEAD" && r.target.find(hash) != std::string::npos;
    });
  };
  {
    // Lives in its own block so that its destruction at the closing brace is the shutdown under
    // test, while the relay, the state and the sink outlive it for the checks.
    async::Runtime own(2, 2);
    auto tasks = std::make_shared<PhotoBlobTasks>(
        PhotoBlobTaskOptions{.runtime = &own, .retry_delays = {0ms, 0ms, 0ms}, .max_transfers = 1, .timeouts = fast});
    tasks->spawn_sync(state, kRoom, first, std::nullopt);
    // The second task may only be queued once the first has reached the relay, and so holds the
    // single slot. Otherwise either of them could have gone first.
    ASSERT_TRUE(relay::testkit::wait_until([&] { return heads(first) == 1; }));
    tasks->spawn_sync(state, kRoom, second, std::nullopt);
  }
  EXPECT_EQ(heads(first), 1) << "no retry once the shutdown began";
  EXPECT_EQ(heads(second), 0) << "no transfer started by a task waiting for its turn";
  // A task ended by the shutdown reports no error, even though the first one did not find its blob
  // on either side.
  EXPECT_TRUE(sink->events_of("photo:blob-sync-error").empty());
}

}  // namespace
}  // namespace orvane::photos
