// The model download against Debian's files served on loopback: what is
// fetched and when, the bodies that are refused (nothing is left at the
// model's path), and the error texts.
#include "core/ocr/ocr_models.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/ocr/tests/ocr_test_support.hpp"
#include "core/registry/http_client.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::ocr {
namespace {

using testkit::debian_model;
using testkit::ModelServer;

// Runs ensure_ocr_models against a loopback server and judges each call by three things: its
// Result, the requests the server counted and the names left in the model folder. Every test gets
// its own temporary directory and its own server, which starts out serving both real model files.
// A test then changes one answer, one option or one path and calls again. The detection file is
// fetched before the recognition file, and several expectations rest on that order.
class OcrModels : public ::testing::Test {
 protected:
  // Neither "data" nor "ocr-models" exists at the start, so a passing first download also shows
  // that missing parent folders are created.
  std::filesystem::path folder() const { return dir.path() / "data" / "ocr-models"; }
  Result<void> ensure() { return ensure_ocr_models(folder(), options()); }
  // The server's base_url() ends in "/models", so a file is asked for as
  // "/models/eng.traineddata", the target its route is registered under.
  ModelDownloadOptions options() const {
    ModelDownloadOptions o;
    o.base_url = server.base_url();
    return o;
  }
  // The names in the model folder (a temporary file left would show here).
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    // With an error code, a folder that does not exist gives an empty listing instead of an
    // exception; an empty result therefore does not tell whether the folder was created.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder(), ec)) out.push_back(e.path().filename());
    // Directory iteration has no set order; sorting lets the result be compared with a literal
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }

  orvane::testing::TempDir dir;
  ModelServer server;
};

TEST_F(OcrModels, MissingFilesAreFetchedOnceAndPresentFilesNeverAgain) {
  testkit::OcrTraces traces;
  // The streamed second ensure() is evaluated only when the first one fails, so on success the
  // counts below come from a single call.
  ASSERT_TRUE(ensure()) << ensure().error().message;
  EXPECT_EQ(testkit::read_file(folder() / "osd.traineddata"), debian_model(kDetectionModel));
  EXPECT_EQ(testkit::read_file(folder() / "eng.traineddata"), debian_model(kRecognitionModel));
  EXPECT_EQ(server.requests_for(kDetectionModel), 1u);
  EXPECT_EQ(server.requests_for(kRecognitionModel), 1u);
  const auto downloads = traces.records();
  // One trace for each file, in the order of the downloads: detection first, then recognition.
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].message, "downloading OCR model");
  EXPECT_EQ(downloads[0].field("filename"), "osd.traineddata");
  EXPECT_EQ(downloads[0].field("url"), server.base_url() + "/osd.traineddata");
  EXPECT_EQ(downloads[1].field("filename"), "eng.traineddata");

  // Present: no request, no trace, whatever the server would answer now.
  server.answer(kDetectionModel, testkit::with_status(500));
  ASSERT_TRUE(ensure());
  // Still the two requests of the first call; the 500 set above would have failed the second call
  // had it asked.
  EXPECT_EQ(server.server.request_count(), 2u);
  EXPECT_EQ(traces.records().size(), 2u);
  EXPECT_EQ(listing(), (std::vector<std::string>{"eng.traineddata", "osd.traineddata"}));
}

TEST_F(OcrModels, OnlyTheMissingRecognitionFileIsFetched) {
  std::filesystem::create_directories(folder());
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before ensure() looks for it.
  std::ofstream(folder() / "osd.traineddata", std::ios::binary) << debian_model(kDetectionModel);
  ASSERT_TRUE(ensure());
  EXPECT_EQ(server.requests_for(kDetectionModel), 0u);
  EXPECT_EQ(server.requests_for(kRecognitionModel), 1u);
}

TEST_F(OcrModels, ADetectionFileThatIsNotThereEndsTheRunBeforeTheRecognitionFile) {
  server.answer(kDetectionModel, testkit::with_status(404));
  auto r = ensure();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "download osd.traineddata: HTTP 404");
  EXPECT_EQ(server.requests_for(kRecognitionModel), 0u);
  // Nothing at all may be left: the first file failed and the second was not begun.
  EXPECT_TRUE(listing().empty());
}

// Bodies a download must not keep: each fails with its text and leaves the
// folder empty (no model, no temporary file).
TEST_F(OcrModels, RefusesBodiesThatAreNotThePinnedModel) {
  std::string corrupted = debian_model(kRecognitionModel);
  // Flipping one bit keeps the length at 4113088 bytes, so the size check passes and only the hash
  // can refuse the body.
  corrupted[corrupted.size() / 2] ^= 0x01;
  const std::string whole = debian_model(kRecognitionModel);
  testing::HttpAnswer cut = testkit::with_body("");
  // The header promises 4113088 bytes, but 1,000,000 follow before the connection closes. The
  // transfer itself fails, so the error is of the "read" kind and not of the size check.
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 4113088\r\nConnection: close\r\n\r\n" + whole.substr(0, 1'000'000);
  struct Case {
    const char* name;
    testing::HttpAnswer answer;
    std::string error_prefix;
  } cases[] = {
      {"one byte changed", testkit::with_body(corrupted), "check eng.traineddata: SHA-256 "},
      {"truncated", testkit::with_body(whole.substr(0, whole.size() - 1000)),
       "check eng.traineddata: 4112088 bytes, expected the pinned 4113088"},
      {"longer than the model", testkit::with_body(whole + std::string(20'000'000, 'x')),
       "read eng.traineddata body: "},
      {"cut short in transfer", cut, "read eng.traineddata body: "},
      {"a server error", testkit::with_status(503), "download eng.traineddata: HTTP 503"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a folder, so the detection file is fetched anew as well and no
    // leftover of the case before can hide a failure.
    std::filesystem::remove_all(folder());
    server.answer(kRecognitionModel, c.answer);
    auto r = ensure();
    ASSERT_FALSE(r);
    // Only the beginning is fixed; what follows may hold a computed hash or the transport's own
    // text.
    EXPECT_EQ(r.error().message.substr(0, c.error_prefix.size()), c.error_prefix) << r.error().message;
    // The detection model arrived whole before the recognition model failed, so it stays; a
    // temporary file would appear as a second name.
    EXPECT_EQ(listing(), std::vector<std::string>{"osd.traineddata"});
  }
}

TEST_F(OcrModels, ErrorTextsOfTheFolderTheConnectionAndTheBase) {
  // A directory at the model's path is no model: fetched, then not written.
  std::filesystem::create_directories(folder() / "osd.traineddata");
  auto r = ensure();
  ASSERT_FALSE(r);
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(r.error().message.rfind("write osd.traineddata: ", 0), 0u) << r.error().message;
  EXPECT_EQ(server.requests_for(kDetectionModel), 1u);

  // A file where the folder should be.
  orvane::testing::TempDir other;
  std::ofstream(other.path() / "ocr-models") << "x";
  auto blocked = ensure_ocr_models(other.path() / "ocr-models", options());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message.rfind("create ocr-models dir: ", 0), 0u) << blocked.error().message;

  // Nobody listening.
  ModelDownloadOptions closed = options();
  // Port 1 on loopback is expected to have no listener, so connecting fails at once without
  // leaving the machine.
  closed.base_url = "http://127.0.0.1:1/models";
  auto refused = ensure_ocr_models(other.path() / "elsewhere", closed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("download osd.traineddata: ", 0), 0u) << refused.error().message;

  // Plain HTTP away from loopback is never asked.
  ModelDownloadOptions plain = options();
  plain.base_url = "http://models.example/tessdata";
  auto insecure = ensure_ocr_models(other.path() / "elsewhere", plain);
  ASSERT_FALSE(insecure);
  // The full text is compared, which shows that the refusal comes from the URL check and not from
  // a failed lookup of the host.
  EXPECT_EQ(insecure.error().message,
            "download osd.traineddata: http://models.example/tessdata/osd.traineddata is not an https URL");
}

TEST_F(OcrModels, AStalledServerMeetsTheReadTimeout) {
  testing::HttpAnswer stalled = testkit::with_body(debian_model(kDetectionModel));
  // The delay of 20 s, the read timeout of 1 s and the limit of 15 s below belong together: a
  // client that waited for the answer would take longer than 15 s and fail the test, while a slow
  // machine still has ample room.
  stalled.delay = std::chrono::seconds(20);
  server.answer(kDetectionModel, stalled);
  ModelDownloadOptions o = options();
  o.read_timeout = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  auto r = ensure_ocr_models(folder(), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("download osd.traineddata: ", 0), 0u) << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(OcrModelFile, ChecksSizeAndHashAgainstThePin) {
  orvane::testing::TempDir dir;
  const auto good = dir.path() / "osd.traineddata";
  std::ofstream(good, std::ios::binary) << debian_model(kDetectionModel);
  EXPECT_TRUE(check_model_file(good, kDetectionModel));
  // The detection file has 10562727 bytes and the recognition pin allows 4113088, so the size
  // settles it and no hash appears in the message.
  auto wrong_model = check_model_file(good, kRecognitionModel);
  ASSERT_FALSE(wrong_model);
  EXPECT_EQ(wrong_model.error().message, "larger than the pinned 4113088 bytes");
  auto missing = check_model_file(dir.path() / "none", kDetectionModel);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  // With or without a slash at the end of the base, exactly one slash stands before the file name.
  EXPECT_EQ(model_url("https://h/x/", "eng.traineddata"), "https://h/x/eng.traineddata");
  EXPECT_EQ(model_url("https://h/x", "eng.traineddata"), "https://h/x/eng.traineddata");
}

}  // namespace
}  // namespace orvane::ocr
