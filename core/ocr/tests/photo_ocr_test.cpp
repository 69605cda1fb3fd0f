// Text recognition of photos: the text as it is recorded, the decode rules
// (EXIF orientation, the 2048 px limit), images of rendered text read upright,
// sideways and upside down, the engine's model checks, and whole runs started by
// AddPhotoThing against Debian's model files served on loopback.
#include "core/ocr/photo_ocr.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "core/blobs/tests/test_images.hpp"
#include "core/host/ocr_waiting.hpp"
#include "core/ocr/ocr_engine.hpp"
#include "core/ocr/tests/ocr_test_support.hpp"
#include "core/photos/tests/photo_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace orvane::ocr {
namespace {

using testkit::debian_model;
using testkit::render_text;

// Tests recognition in layers: first the normaliser and the decoder alone, then the engine on the
// test's own thread, then whole runs started by adding a photo to an app state. The engine tests
// share one folder of valid models, while the whole runs download theirs from a loopback server
// into a fresh data directory. Spawned runs work in the background, so those tests poll for an
// event, a warning or a waiting entry before they check it. A run holds a reference to the state,
// so a use_count() of 1 means that every run has ended, and only then can a test claim that
// nothing more was written.
constexpr const char* kReceipt = "Grocery receipt\nTotal 42.10 EUR\nThank you for shopping";
// What normalising must make of the three lines above: each line break becomes one space. Every
// layout and rotation below is held to this same text.
constexpr const char* kReceiptWords = "Grocery receipt Total 42.10 EUR Thank you for shopping";

// `n` counts pieces, not bytes or characters: repeat("abcd ", 6000) is 30,000 bytes long.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(NormalizeOcrText, JoinsWordsAndKeepsTheFirst24000CharactersOfALongerText) {
  const std::string kana3 = "\xE3\x81\x82";  // one character of three bytes
  // The limit is tested in bytes but the cut is made in characters. 10,000 three-byte characters
  // are 30,000 bytes, over the limit, yet fewer than 24,000 characters, so all stay; of 24,001 the
  // last one goes. The ASCII text loses its final space when its words are joined, leaving 29,999
  // characters, and its first 24,000 are 4,800 pieces of five.
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  } cases[] = {
      {"two lines", "Receipt   42\nTotal\n", "Receipt 42 Total"},
      {"white space at the ends and of every kind", " \t\u00A0Milk\u3000\r\n\u2028eggs \u2029", "Milk eggs"},
      {"only white space", " \n\t\u00A0 ", ""},
      {"30,000 ASCII characters", repeat("abcd ", 6000), repeat("abcd ", 4800)},
      {"10,000 three-byte characters", repeat(kana3, 10000), repeat(kana3, 10000)},
      {"24,001 three-byte characters", repeat(kana3, 24001), repeat(kana3, 24000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_ocr_text(c.raw), c.want);
  }
  // The cut may end in a space: it is not trimmed again.
  EXPECT_EQ(normalize_ocr_text(repeat("abcd ", 6000)).back(), ' ');
}

// The shorter side is scaled with the longer one and rounded to the nearest pixel: 1500 × 2048 /
// 2049 is 1499.27 and gives 1499, while 1000 × 2048 / 2049 is 999.51 and gives 1000. Orientation 6
// swaps the sides, so 300 × 1000 comes out as 1000 × 300.
TEST(OcrDecode, TurnsByExifAndReducesOnlyPast2048Pixels) {
  namespace ti = blobs::testimg;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t width, height;
    // True whenever the EXIF holds a valid orientation, even 1, which turns nothing; a value out
    // of range such as 9 counts as none. This keeps "upright according to the camera" apart from
    // "nothing known".
    bool orientation_recorded = false;
  } cases[] = {
      {"2048 wide stays whole", ti::jpeg(2048, 300), 2048, 300},
      {"2049 wide is reduced to 2048", ti::png(2049, 1500, false), 2048, 1499},
      {"2049 high is reduced to 2048", ti::jpeg(1000, 2049), 1000, 2048},
      {"stored sideways, turned by EXIF", ti::with_orientation(ti::jpeg(300, 1000), 6), 1000, 300, true},
      {"EXIF saying as stored", ti::with_orientation(ti::jpeg(300, 1000), 1), 300, 1000, true},
      {"an EXIF orientation out of range", ti::with_orientation(ti::jpeg(300, 1000), 9), 300, 1000, false},
      {"small images are never enlarged", ti::webp(40, 30), 40, 30},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto px = blobs::decode_upright_within(c.bytes, kMaxOcrSide);
    ASSERT_TRUE(px) << px.error().message;
    EXPECT_EQ(px->pixels.width, c.width);
    EXPECT_EQ(px->pixels.height, c.height);
    EXPECT_EQ(px->orientation_recorded, c.orientation_recorded);
  }
}

// Debian's two files in one folder for the whole suite, so that the main
// thread builds its engine once.
class OcrRead : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The files are written here and not in each test
  // because thread_engine is asked for this same path again and again and keeps its engine.
  static void SetUpTestSuite() {
    models_ = new orvane::testing::TempDir();
    for (const ModelFile* m : {&kDetectionModel, &kRecognitionModel}) {
      std::ofstream(models_->path() / m->file_name, std::ios::binary) << debian_model(*m);
    }
  }
  // Deleting the TempDir here ties the folder's life to the suite; as a plain static object it
  // would last until the process exits.
  static void TearDownTestSuite() {
    delete models_;
    models_ = nullptr;
  }
  static std::filesystem::path models() { return models_->path(); }

  // A fresh directory for each test's images. Tests that need broken models must put them here
  // too, never in models(), because a failed load deletes the file and would spoil the shared
  // folder.
  orvane::testing::TempDir dir;
  static orvane::testing::TempDir* models_;
};
orvane::testing::TempDir* OcrRead::models_ = nullptr;

TEST_F(OcrRead, ReadsRenderedTextUprightTurnedByExifAndSideways) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"PNG upright", render_text(dir / "up.png", kReceipt)});
  // Stored turned a quarter to the left; the EXIF orientation 6 turns it back.
  cases.push_back({"JPEG with an EXIF orientation",
                   blobs::testimg::with_orientation(render_text(dir / "exif.jpg", kReceipt, 36, "-rotate -90"), 6)});
  // With no EXIF to go by, the turn has to be found from the picture itself.
  cases.push_back({"JPEG turned a quarter without EXIF", render_text(dir / "right.jpg", kReceipt, 36, "-rotate 90")});
  cases.push_back({"PNG turned three quarters", render_text(dir / "left.png", kReceipt, 36, "-rotate 270")});
  cases.push_back({"PNG upside down", render_text(dir / "down.png", kReceipt, 36, "-rotate 180")});
  // The camera says upright and is wrong: the poor first reading is checked
  // against the detected orientation.
  cases.push_back({"JPEG upside down whose EXIF says as stored",
                   blobs::testimg::with_orientation(render_text(dir / "wrong.jpg", kReceipt, 36, "-rotate 180"), 1)});
  // One pixel over kMaxOcrSide, so the page is reduced before it is read; the text must survive
  // the resampling.
  cases.push_back({"PNG 2049 pixels wide",
                   render_text(dir / "wide.png", kReceipt, 96, "-gravity center -background white -extent 2049x900")});
  // Colour pages (navy on pale yellow) come to the engine in RGB; the large
  // one is looked at in grey at half size for its orientation.
  const std::string colour = " +level-colors navy,lightyellow -type TrueColor";
  cases.push_back({"PNG in colour", render_text(dir / "colour.png", kReceipt, 36, colour)});
  cases.push_back({"large JPEG in colour turned a quarter without EXIF",
                   render_text(dir / "colour.jpg", kReceipt, 40,
                               "-gravity center -background white -extent 1400x1300 -rotate 90" + colour)});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT inside magick() leaves only magick(), and render_text then goes on with a file
    // that may not exist. This check stops the test at the real cause before such bytes are
    // decoded.
    if (::testing::Test::HasFatalFailure()) return;
    auto text = extract_text_from_image_bytes(c.bytes, models());
    ASSERT_TRUE(text) << text.error().message;
    // Two layers are opened here: the Result says that recognition worked, the optional inside it
    // that text was found. The comparison below needs both, hence the double dereference.
    ASSERT_TRUE(*text);
    EXPECT_EQ(**text, kReceiptWords);
  }
}

TEST_F(OcrRead, AGreyPageReadsAsItsRgbCopyAndOtherLayoutsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"upright", render_text(dir / "grey.png", kReceipt)},
      // Large enough for the quick look at half size, and upside down.
      {"large, upside down",
       render_text(dir / "grey-down.png", kReceipt, 40, "-gravity center -extent 1400x1300 -rotate 180")},
  };
  // The engine is taken directly, without extract_text_from_image_bytes, so that the raw text can
  // be compared and hand-made pixel buffers can be passed in.
  auto engine = thread_engine(models());
  ASSERT_TRUE(engine) << engine.error().message;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto grey = blobs::decode_upright_within(c.bytes, kMaxOcrSide);
    ASSERT_TRUE(grey) << grey.error().message;
    // The comparison rests on this: were the decoder to expand grey to RGB, both readings would
    // take the same path and prove nothing.
    ASSERT_EQ(grey->pixels.channels, 1);
    blobs::Pixels rgb{grey->pixels.width, grey->pixels.height, 3, {}};
    // Each grey value is written three times, giving an RGB buffer of width × height × 3 bytes
    // that shows the same picture.
    for (std::uint8_t v : grey->pixels.data) rgb.data.insert(rgb.data.end(), {v, v, v});
    auto from_grey = (*engine)->recognize(grey->pixels);
    auto from_rgb = (*engine)->recognize(rgb);
    ASSERT_TRUE(from_grey) << from_grey.error().message;
    ASSERT_TRUE(from_rgb) << from_rgb.error().message;
    // The raw texts are compared before normalising, so a difference in spacing or line breaks
    // counts as well.
    EXPECT_EQ(*from_grey, *from_rgb);
    EXPECT_EQ(normalize_ocr_text(*from_grey), kReceiptWords);
  }
  // The 32 bytes are right for 4 × 4 × 2, so only the channel count can be the reason for the
  // refusal. The next buffer has a valid channel count but 47 bytes where 4 × 4 × 3 needs 48.
  const blobs::Pixels two_channels{4, 4, 2, std::vector<std::uint8_t>(32, 255)};
  const blobs::Pixels short_buffer{4, 4, 3, std::vector<std::uint8_t>(47, 255)};
  for (const auto* px : {&two_channels, &short_buffer}) {
    auto refused = (*engine)->recognize(*px);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "image source: not a grey or RGB buffer of its width and height");
  }
}

TEST_F(OcrRead, APhotoWithoutTextGivesNoText) {
  testkit::magick("-size 800x600 xc:white '" + (dir / "blank.png").string() + "'");
  auto bytes = testkit::read_file(dir / "blank.png");
  auto text = extract_text_from_image_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), models());
  ASSERT_TRUE(text) << text.error().message;
  // A page without text is a success holding an empty optional, not an error; a run relies on the
  // difference to end without a warning.
  EXPECT_FALSE(*text);
}

TEST_F(OcrRead, BytesThatAreNoImageAreADecoderError) {
  auto unknown = extract_text_from_image_bytes({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, models());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "open image decoder: the image format could not be determined");
  auto jpeg = blobs::testimg::jpeg(64, 64);
  // Half of the file still begins like a JPEG, so the format is recognised and the failure moves
  // from the "open" stage to the "decode" stage.
  jpeg.resize(jpeg.size() / 2);
  auto cut = extract_text_from_image_bytes(jpeg, models());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message.rfind("decode image: ", 0), 0u) << cut.error().message;
}

TEST_F(OcrRead, OneEnginePerThreadBuiltOnceAndKept) {
  auto first = thread_engine(models());
  ASSERT_TRUE(first) << first.error().message;
  // Taken after the first call, because an earlier test may already have built this thread's
  // engine; only the growth from here on is checked.
  const std::size_t built = engines_built();
  auto again = thread_engine(models());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(engines_built(), built);
  OcrEngine* other = nullptr;
  // A new thread has no engine yet and must build its own. Joining before `other` is read lets a
  // plain pointer carry the result across.
  std::thread([&] {
    auto e = thread_engine(models());
    if (e) other = *e;
  }).join();
  EXPECT_NE(other, nullptr);
  // Only the addresses are compared; the engine of a thread that has ended is not used.
  EXPECT_NE(other, *first);
  // One more in all: the repeated call on this thread added none, the new thread exactly one.
  EXPECT_EQ(engines_built(), built + 1);
}

TEST_F(OcrRead, AModelThatDoesNotLoadIsRemovedWithAClearError) {
  // The test's own folder, since loading deletes a file that does not pass its check.
  const auto folder = dir / "ocr-models";
  auto missing = OcrEngine::load(folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "OCR models are not installed");

  std::filesystem::create_directories(folder);
  std::ofstream(folder / "osd.traineddata", std::ios::binary) << debian_model(kDetectionModel);
  std::string corrupted = debian_model(kRecognitionModel);
  // One bit changes and the length stays, so the refusal must come from the hash. The expected
  // message holds the hash of these corrupted bytes, worked out again below.
  corrupted[100] ^= 0x20;
  std::ofstream(folder / "eng.traineddata", std::ios::binary) << corrupted;
  testkit::OcrTraces traces;
  auto bad = OcrEngine::load(folder);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "load recognition model: eng.traineddata: SHA-256 " +
                                     blobs::hash_bytes(std::span(
                                         reinterpret_cast<const std::uint8_t*>(corrupted.data()), corrupted.size())) +
                                     " does not match the pinned " + std::string(kRecognitionModel.sha256));
  // Only the file at fault goes. The detection model passed its check and stays, so the next
  // download has just one file to fetch.
  EXPECT_FALSE(std::filesystem::exists(folder / "eng.traineddata"));
  EXPECT_TRUE(std::filesystem::exists(folder / "osd.traineddata"));
  auto warnings = traces.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "OCR model removed: it does not load");
  EXPECT_EQ(warnings[0].field("filename"), "eng.traineddata");

  // A file of the pinned size that is not the model.
  std::ofstream(folder / "eng.traineddata", std::ios::binary) << std::string(kRecognitionModel.size_bytes, '\0');
  std::ofstream(folder / "osd.traineddata", std::ios::binary) << "tiny";
  // Both files are wrong now, yet the error names the detection model: it is checked first and its
  // failure ends the load. "tiny" is the 4 bytes in the message.
  auto short_detection = OcrEngine::load(folder);
  ASSERT_FALSE(short_detection);
  EXPECT_EQ(short_detection.error().message,
            "load detection model: osd.traineddata: 4 bytes, expected the pinned 10562727");
  EXPECT_FALSE(std::filesystem::exists(folder / "osd.traineddata"));
}

// --- whole runs, started by AddPhotoThing ---

class DataDirPaths final : public host::RuntimePaths {
 public:
  // All three paths lead to the same directory. Runs get it as their data directory, so a test
  // finds the models under "ocr-models" in it and the list of waiting photos by the same path.
  explicit DataDirPaths(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<std::filesystem::path> app_data_dir() const override { return dir_; }
  Result<std::filesystem::path> download_dir() const override { return dir_; }
  Result<std::filesystem::path> picture_dir() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Joins the photo fixture to a model server, so that adding a photo starts a real recognition run.
// Tests steer a run by changing the server's answers and follow it through stored events, traces
// and the waiting list.
class PhotoOcrRun : public photos::testkit::PhotoFixture {
 protected:
  void SetUp() override {
    PhotoFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function; without this check the
    // lines below would use a state that may not be set up.
    if (HasFatalFailure()) return;
    // Must be set before the first photo is added, since runs share this options object. The
    // server is a member, so its address is already known.
    options->download.base_url = models.base_url();
    state->runtime_paths = std::make_shared<DataDirPaths>(dir.path());
    // The fixture's photo engine again, now handing each photo to recognition.
    state->command_engines.clear();
    // Both lists are emptied before installing again, so that the engine with the recognition
    // spawner takes the place of the fixture's own instead of standing beside it.
    state->query_engines.clear();
    auto installed = photos::install_photo_engine(
        state, dir.path(), [this](std::shared_ptr<AppState> s, std::string thing_id, std::string hash) {
          // `options` and `group` are read from the fixture at each call, not when the engine is
          // installed. The state is moved into the run, whose reference is the one that the
          // use_count() checks wait for.
          spawn_local_photo_ocr(std::move(s), options, std::move(thing_id), std::move(hash), group);
        },
        tasks);
    ASSERT_TRUE(installed);
    engine = *installed;
    // Made again because the query engines have just changed.
    state->query_context = make_app_query_context(*state);
    // The parent that add() names for each photo, so it must exist before the first one.
    append(ThingCreated{"root", "", "Receipts", kLocalInstall, "", "", "en", "2026-01-01T00:00:00Z"});
  }
  void TearDown() override {
    // Every run holds the state: none may be left when the fixture ends.
    EXPECT_TRUE(orvane::testing::wait_until([&] { return state.use_count() == 1; }));
    // Comes after the wait, so that no background run still works on what the base fixture takes
    // down.
    PhotoFixture::TearDown();
  }
  // Returns once the command has answered; recognition goes on in the background and its text is
  // usually not there yet. EXPECT is used because ASSERT cannot stand in a function that returns a
  // value; after a failed command the id is empty.
  std::string add(const std::vector<std::uint8_t>& bytes) {
    auto answer = command_tree(add_base64("root", bytes, "photo.png"));
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    if (!answer) return "";
    const std::string id = (*answer)["thingId"];
    return id;
  }
  // Collects from all stored events on each call, so polling it sees new ones. With several
  // photos, look results up by thing_id, as runs may finish in a different order from the
  // additions.
  std::vector<PhotoOcrTextSet> ocr_events() {
    std::vector<PhotoOcrTextSet> out;
    for (auto& e : events())
      if (const auto* o = e.event.get_if<PhotoOcrTextSet>()) out.push_back(*o);
    return out;
  }
  // Recognition of a page on the sanitizer build takes long on a loaded machine: a wide limit, not a delay.
  bool wait_for_ocr_events(std::size_t n) {
    // Satisfied by `n` events or more; a test that must rule out extra ones has to compare the
    // size itself once the runs have ended.
    return orvane::testing::wait_until([&] { return ocr_events().size() >= n; }, std::chrono::minutes(4));
  }
  // Loads the list afresh from the data directory on each call, so it shows what a later start
  // would find.
  std::vector<std::string> waiting_ids() {
    std::vector<std::string> out;
    for (const auto& p : load_ocr_waiting(dir.path())) out.push_back(p.thing_id);
    return out;
  }
  std::string content_hash_of(const std::vector<std::uint8_t>& bytes) { return blobs::hash_bytes(bytes); }

  static constexpr const char* kLocalInstall = photos::testkit::kLocal;
  testkit::ModelServer models;
  // Shared with the runs, so a run still under way keeps the options alive by itself. A run sees
  // them as const; the fixture may still change them.
  std::shared_ptr<PhotoOcrOptions> options = std::make_shared<PhotoOcrOptions>();
  // Installed when the fixture is constructed, before SetUp, so no trace of a run is missed. Being
  // the last member it is destroyed first, which removes the sink while the server still stands.
  testkit::OcrTraces traces;
};

TEST_F(PhotoOcrRun, ARunIsOfTheReplicationGroupAndItsStopEndsTheRunBeforeItsEvent) {
  // The detection model's download waits until the test lets it go (at
  // the latest when the test ends).
  struct Release {
    std::promise<void> promise;
    bool done = false;
    void go() {
      // Setting a promise twice throws, and both the test and the destructor call go(); the flag
      // turns the second call into nothing.
      if (!std::exchange(done, true)) promise.set_value();
    }
    // When an ASSERT leaves the test early, this still frees the server's handler, which would
    // otherwise block for good and keep the run from ending.
    ~Release() { go(); }
  } release;
  // A shared future can be copied into the handler and waited on by more than one request.
  std::shared_future<void> released = release.promise.get_future().share();
  std::atomic<int> asked{0};
  models.server.route("GET", testkit::ModelServer::target(kDetectionModel),
                      [&, released](const orvane::testing::HttpRequest&) {
                        // Counted before blocking, so a count of 1 means that the run is inside
                        // its download, the moment at which the test wants to stop the group.
                        ++asked;
                        released.wait();
                        return testkit::with_body(testkit::debian_model(kDetectionModel));
                      });
  add(render_text(dir / "up.png", kReceipt));
  ASSERT_TRUE(orvane::testing::wait_until([&] { return asked.load() == 1; }));
  group->stop();
  // Stopped, the group still waits for the run out on its download.
  EXPECT_FALSE(group->wait_ended(std::chrono::milliseconds(300)));
  release.go();
  // Once the download is let go, the run notices the stop and ends; the time allowed covers the
  // rest of that step.
  EXPECT_TRUE(group->wait_ended(std::chrono::seconds(20))) << group->running() << " tasks still running";
  EXPECT_TRUE(ocr_events().empty());
  // Checked without polling: when the group reports its end, the run must already have given up
  // its reference to the state.
  EXPECT_EQ(state.use_count(), 1);
}

TEST_F(PhotoOcrRun, AnAddedPhotoGetsItsTextAndAPhotoWithoutTextGetsNothing) {
  const std::string id = add(render_text(dir / "up.png", kReceipt));
  ASSERT_TRUE(wait_for_ocr_events(1));
  // The assertion above guarantees one event, so at(0) cannot throw.
  const auto set = ocr_events().at(0);
  EXPECT_EQ(set.thing_id, id);
  EXPECT_EQ(set.text, kReceiptWords);
  EXPECT_EQ(set.set_by, kLocalInstall);
  EXPECT_EQ(set.id.size(), 36u);
  // The index is checked for text that comes from the stored event, so it has to catch up with the
  // events first.
  caught_up();
  auto index = state->thing_index->get();
  ASSERT_TRUE(index->record(id));
  EXPECT_EQ(index->record(id)->photo_ocr_text, SharedString(std::string(kReceiptWords)));
  // The trace follows the append, so an event that can be seen does not mean the trace is there.
  // Waiting for it also keeps it out of the count taken next.
  EXPECT_TRUE(orvane::testing::wait_until([&] {
    for (auto& r : traces.records())
      if (r.message == "photo OCR text appended" && r.field("thing_id") == id) return true;
    return false;
  }));
  EXPECT_EQ(models.requests_for(kDetectionModel), 1u);
  EXPECT_EQ(models.requests_for(kRecognitionModel), 1u);

  // No text: no event and no trace of any kind; the models are not fetched again.
  const std::size_t before = traces.records().size();
  testkit::magick("-size 640x480 xc:white '" + (dir / "blank.png").string() + "'");
  const auto blank = testkit::read_file(dir / "blank.png");
  // The run is told its photo by content hash alone; this is the hash of the bytes that add()
  // stores in the next line.
  const std::string hash = content_hash_of(std::vector<std::uint8_t>(blank.begin(), blank.end()));
  add(std::vector<std::uint8_t>(blank.begin(), blank.end()));
  // A second run over the same blank photo beside the one add() started. It is driven to its end
  // here, so its silence is certain when the counts are compared.
  rt.block_on(run_local_photo_ocr(state, options, "direct", hash));
  // Waits out the spawned run too; before that, "no event and no trace" could simply mean "not
  // finished".
  EXPECT_TRUE(orvane::testing::wait_until([&] { return state.use_count() == 1; }));
  EXPECT_EQ(ocr_events().size(), 1u);
  EXPECT_EQ(traces.records().size(), before);
  // One request for each model from the first photo; the two blank runs added none.
  EXPECT_EQ(models.server.request_count(), 2u);
}

TEST_F(PhotoOcrRun, APhotoWhoseModelsCouldNotBeFetchedWaitsAndIsReadOnceTheyArrive) {
  models.answer(kDetectionModel, testkit::with_status(404));
  const std::string first = add(render_text(dir / "one.png", kReceipt));
  // A failed download brings no event, so the warning is the first sign that the run got this far.
  ASSERT_TRUE(orvane::testing::wait_until([&] { return !traces.warnings().empty(); }));
  auto warning = traces.warnings().at(0);
  EXPECT_EQ(warning.message, "photo OCR skipped: model download failed");
  EXPECT_EQ(warning.field("thing_id"), first);
  EXPECT_EQ(warning.field("error"), "download osd.traineddata: HTTP 404");
  // The missing detection model ended the download before the recognition model was asked for.
  EXPECT_EQ(models.requests_for(kRecognitionModel), 0u);
  // The photo waits for the models, and its record says so to the viewer.
  EXPECT_TRUE(orvane::testing::wait_until([&] { return waiting_ids() == std::vector<std::string>{first}; }));
  auto siblings = query(json::Tree{{"type", "GetSiblingPhotos"}, {"thing_id", first}});
  ASSERT_TRUE(siblings && siblings->is_array() && siblings->size() == 1)
      << (siblings ? siblings->dump() : siblings.error().message);
  // The query carries the waiting state to the viewer, so it has to be in the answer and not only
  // in the file.
  EXPECT_EQ((*siblings)[0]["photo"]["ocr_waiting"], "models");

  // The next photo brings the models: the one that waited is read too.
  models.serve(kDetectionModel, debian_model(kDetectionModel));
  const std::string second = add(render_text(dir / "two.png", "Second receipt"));
  // Two events from one new photo: its own run, and the pass over the waiting photos that follows
  // once the models are there.
  ASSERT_TRUE(wait_for_ocr_events(2));
  // A set, because the order of the two texts is not part of the promise.
  std::set<std::string> read;
  for (const auto& e : ocr_events()) read.insert(e.thing_id);
  EXPECT_EQ(read, (std::set<std::string>{first, second}));
  EXPECT_TRUE(orvane::testing::wait_until([&] { return waiting_ids().empty(); }));
  // Still only the warning of the first attempt; the later reading of that photo gave none.
  EXPECT_EQ(traces.warnings().size(), 1u);
  EXPECT_TRUE(orvane::testing::wait_until([&] { return state.use_count() == 1; }));
  siblings = query(json::Tree{{"type", "GetSiblingPhotos"}, {"thing_id", first}});
  ASSERT_TRUE(siblings && siblings->is_array() && siblings->size() == 2);
  // The mark must vanish from the query's answer for both photos: the one that waited and the one
  // that never did.
  for (const auto& s : *siblings) EXPECT_TRUE(s["photo"]["ocr_waiting"].is_null()) << s.dump();
}

TEST_F(PhotoOcrRun, PhotosThatWaitedAreReadAtStartOnceTheModelsCanBeFetched) {
  models.answer(kDetectionModel, testkit::with_status(503));
  const std::string waiting = add(render_text(dir / "one.png", kReceipt));
  ASSERT_TRUE(orvane::testing::wait_until([&] { return waiting_ids() == std::vector<std::string>{waiting}; }));
  // The first run must be over before the server's answer changes; otherwise it could take up the
  // new model itself, and the pass below would prove nothing.
  EXPECT_TRUE(orvane::testing::wait_until([&] { return state.use_count() == 1; }));
  // The next start: the models are there now.
  models.serve(kDetectionModel, debian_model(kDetectionModel));
  // Calls the pass that start-up spawns, but runs it to its end here and without a task group.
  rt.block_on(run_waiting_photo_ocr(state, options));
  ASSERT_TRUE(wait_for_ocr_events(1));
  EXPECT_EQ(ocr_events().at(0).thing_id, waiting);
  // No polling is needed: the pass has returned, and it must have taken the photo off the list by
  // then.
  EXPECT_TRUE(waiting_ids().empty());
}

TEST_F(PhotoOcrRun, APresentModelThatDoesNotLoadFailsTheRunAndIsFetchedAgainNextTime) {
  std::filesystem::create_directories(dir / "ocr-models");
  std::ofstream(dir / "ocr-models" / "osd.traineddata", std::ios::binary) << "not a model";
  std::ofstream(dir / "ocr-models" / "eng.traineddata", std::ios::binary) << debian_model(kRecognitionModel);
  const std::string first = add(render_text(dir / "one.png", kReceipt));
  ASSERT_TRUE(orvane::testing::wait_until([&] {
    for (auto& w : traces.warnings())
      if (w.message == "photo OCR failed") return true;
    return false;
  }));
  for (auto& w : traces.warnings()) {
    // The removal of the broken model is a warning under the same target, so other messages are
    // skipped and not counted as errors.
    if (w.message != "photo OCR failed") continue;
    EXPECT_EQ(w.field("thing_id"), first);
    // "not a model" is 11 bytes long, the size given in the message.
    EXPECT_EQ(w.field("error"), "load detection model: osd.traineddata: 11 bytes, expected the pinned 10562727");
  }
  // A file that is present is not fetched, even when it is broken; that it is no model shows only
  // when the engine loads it.
  EXPECT_EQ(models.server.request_count(), 0u);

  add(render_text(dir / "two.png", kReceipt));
  // One event is enough: it belongs to the second photo, as a run that failed for a reason other
  // than the download is not tried again.
  ASSERT_TRUE(wait_for_ocr_events(1));
  // The failed load deleted the detection file, so this run found it missing and fetched that one
  // alone; the recognition model had stayed in place.
  EXPECT_EQ(models.requests_for(kDetectionModel), 1u);
  EXPECT_EQ(models.requests_for(kRecognitionModel), 0u);
}

TEST_F(PhotoOcrRun, TwoPhotosAtOnceBothGetTheirText) {
  // The second photo is added without waiting for the first, so both runs may find the models
  // missing and work at the same time.
  const std::string a = add(render_text(dir / "a.png", "Warranty card"));
  const std::string b = add(render_text(dir / "b.png", "Parking ticket"));
  ASSERT_TRUE(wait_for_ocr_events(2));
  // Keyed by photo, since either run may finish first; a text recorded under the wrong photo would
  // show here.
  std::map<std::string, std::string> texts;
  for (auto& e : ocr_events()) texts[e.thing_id] = e.text;
  EXPECT_EQ(texts[a], "Warranty card");
  EXPECT_EQ(texts[b], "Parking ticket");
}

TEST_F(PhotoOcrRun, RunsThatCannotReadTheirInputsSayWhy) {
  // The blob is gone (it was never stored here).
  const std::string hash(64, 'a');
  // Called directly and run to its end, so its warning can be checked at once without polling.
  rt.block_on(run_local_photo_ocr(state, options, "t1", hash));
  auto warnings = traces.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "photo OCR skipped: stored blob missing");
  EXPECT_EQ(warnings[0].field("thing_id"), "t1");
  EXPECT_EQ(warnings[0].field("content_hash"), hash);
  EXPECT_EQ(warnings[0].field("error"), "No such file or directory");

  // Now both the directory and the blob are missing. The single new warning names the directory,
  // which shows that it is looked up before the blob is read.
  state->runtime_paths.reset();
  rt.block_on(run_local_photo_ocr(state, options, "t2", hash));
  warnings = traces.warnings();
  // The sink keeps everything, so the count includes the warning of the first run and the new one
  // stands at index 1.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1].message, "photo OCR skipped: no app data dir");
  EXPECT_EQ(warnings[1].field("thing_id"), "t2");
  EXPECT_TRUE(ocr_events().empty());
}

}  // namespace
}  // namespace orvane::ocr
