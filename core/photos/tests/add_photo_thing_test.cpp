/*
 * Runs the AddPhotoThing command through the real command handler and checks its answer, the
 * events it appends and the blobs it leaves on disk. Most cases build the command as a JSON tree,
 * then run it with command_tree when they need the answer's fields or with command when they
 * compare error text. A command that names a source_path needs a grant in host::open_grants first,
 * or it is refused before the file is read. The thing index follows the event store in the
 * background, so caught_up() has to come between an append and a query that should see it.
 */
#include "core/photos/add_photo_thing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/blobs/blob_limits.hpp"
#include "core/blobs/blob_store.hpp"
#include "core/blobs/image_codec.hpp"
#include "core/blobs/tests/test_images.hpp"
#include "core/host/save_grants.hpp"
#include "core/photos/tests/photo_fixture.hpp"

namespace orvane::photos {
namespace {

using blobs::testimg::Bytes;
using testkit::PhotoFixture;
using testkit::kLocal;

constexpr const char* kRoot = "root-0000-0000-0000-000000000001";

// Counts every entry in the folder, temporary files included, so a result of 0 means that a
// refused command left nothing at all behind.
std::size_t blob_files(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

class AddPhotoThingTest : public PhotoFixture {
 protected:
  // The base SetUp has to run first, because it opens the event store that append writes to.
  // Waiting for the index lets each test start with the root already visible to it.
  void SetUp() override {
    PhotoFixture::SetUp();
    append(ThingCreated{kRoot, "", "Trip", kLocal, "thing", "", "en", "2026-06-01T12:00:00Z"});
    caught_up();
  }
};

TEST_F(AddPhotoThingTest, StoresTheBytesAndAppendsThePhotoThingInOneBatch) {
  // Gives the parent a colour for the new photo to take over; the fourth event checked below
  // carries it.
  append(ThingColorSet{"color-1", kRoot, "#aa3300", kLocal, "2026-06-01T12:00:01Z"});
  caught_up();
  // Orientation 6 means a quarter turn, so pixels stored as 400x300 are shown as 300x400. The
  // event must record the upright size while the stored bytes keep their own layout.
  const Bytes photo = blobs::testimg::with_orientation(blobs::testimg::jpeg(400, 300), 6);
  const std::int64_t before = events().back().seq;
  auto answer = command_tree(add_base64(kRoot, photo, "IMG_0042.jpg"));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  const std::string hash = (*answer)["contentHash"];
  const std::string thing_id = (*answer)["thingId"];
  // The answer holds just contentHash and thingId; a further field would fail here.
  EXPECT_EQ(answer->size(), 2u);
  EXPECT_EQ(hash, blobs::hash_bytes(photo));
  EXPECT_EQ(*state->blob_store->get_bytes(hash), photo) << "stored unchanged";

  std::vector<StoredDomainEvent> all = events();
  // Takes the last four events of the log. That the first of them directly follows `before` shows
  // that the command added these four and nothing ahead of them.
  std::vector<StoredDomainEvent> added(all.begin() + (all.size() - 4), all.end());
  ASSERT_EQ(added.front().seq, before + 1);
  const auto* created = added[0].event.get_if<ThingCreated>();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->id, thing_id);
  EXPECT_EQ(created->parent_id, kRoot);
  EXPECT_EQ(created->label, "IMG_0042");
  EXPECT_EQ(created->thing_type, "photo");
  EXPECT_EQ(created->creator, kLocal);
  const auto* rank = added[1].event.get_if<ThingRankSet>();
  ASSERT_NE(rank, nullptr);
  EXPECT_EQ(rank->extra_indicator, "Placed at 1 / 1");
  // With the thing's id at its end, a rank differs from that of every other thing even where the
  // leading parts are equal.
  EXPECT_TRUE(rank->rank.ends_with("|" + thing_id));
  const auto* linked = added[2].event.get_if<PhotoBlobLinked>();
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->content_hash, hash);
  EXPECT_EQ(linked->mime_type, "image/jpeg");
  EXPECT_EQ(linked->size_bytes, photo.size());
  EXPECT_EQ(linked->width, 300u) << "upright: the photo is turned a quarter";
  EXPECT_EQ(linked->height, 400u);
  EXPECT_EQ(linked->thumb_mime, "image/jpeg");
  auto thumb = blobs::from_base64(linked->thumb_base64);
  ASSERT_TRUE(thumb.has_value());
  // The thumbnail is upright too, with its longer side at 128: 300x400 scaled by 128/400 gives
  // 96x128.
  EXPECT_EQ(blobs::image_dimensions(*thumb), (blobs::Dimensions{96, 128}));
  const auto* color = added[3].event.get_if<ThingColorSet>();
  ASSERT_NE(color, nullptr) << "the parent's colour is inherited";
  EXPECT_EQ(color->thing_id, thing_id);
  EXPECT_EQ(color->color, "#aa3300");

  caught_up();
  // Reads the photo back through the index, which shows that the linked blob's hash and its local
  // presence reach the query's answer.
  auto children = query(json::Tree{{"type", "GetThings"}, {"parent_id", kRoot}});
  ASSERT_TRUE(children.has_value());
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0]["photo"]["has_local_full_blob"], true);
  EXPECT_EQ((*children)[0]["photo"]["content_hash"], hash);
}

TEST_F(AddPhotoThingTest, RefusesBadSourcesWithTheirMessagesAndAppendsNothing) {
  const Bytes jpeg = blobs::testimg::jpeg(64, 64);
  const std::string valid = blobs::to_base64(jpeg);
  const std::filesystem::path big = dir.path() / "big.jpg";
  {
    // Seeking to the limit and writing one byte makes a file of 33554432 + 1 bytes without writing
    // the rest. The block closes the stream, so the full size is on disk before the command looks
    // at it.
    std::ofstream out(big, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(blobs::kPhotoBlobLimitBytes));
    out.put('\0');
  }
  // Lays the given fields over a command that already has its type and parent, so each case
  // differs only in its source.
  auto cmd = [&](std::initializer_list<std::pair<const char*, json::Tree>> fields) {
    json::Tree c = json::Tree::object();
    c["type"] = "AddPhotoThing";
    c["parent_id"] = kRoot;
    for (const auto& [k, v] : fields) c[k] = v;
    return c;
  };
  struct Case {
    const char* name;
    json::Tree command;
    std::string error;
  };
  // Whitespace counts as no source, so "blank both" gets the same answer as "neither". A base64
  // text of exactly kMaxSourceBase64Bytes characters is already too long, and "Zg=" fails because
  // its 3 characters are not a multiple of 4. The BMP header is passed with its length of 8, since
  // it contains zero bytes that would otherwise end the string early.
  const std::vector<Case> cases = {
      {"both", cmd({{"source_path", "/tmp/x.jpg"}, {"source_bytes_base64", valid}}),
       "provide source_path or source_bytes_base64, not both"},
      {"neither", cmd({}), "source_path or source_bytes_base64 required"},
      {"blank both", cmd({{"source_path", "  "}, {"source_bytes_base64", "\n"}}),
       "source_path or source_bytes_base64 required"},
      {"too long", cmd({{"source_bytes_base64", std::string(kMaxSourceBase64Bytes, 'A')}}),
       "photo too large (max 33554432 bytes)"},
      {"missing pad", cmd({{"source_bytes_base64", "Zg="}}), "invalid source_bytes_base64: invalid length"},
      {"bmp", cmd({{"source_bytes_base64", blobs::to_base64(std::string_view("BM\x36\x00\x00\x00\x00\x00", 8))}}),
       "file does not appear to be a supported image (JPEG/PNG/GIF/WebP)"},
      {"missing file", cmd({{"source_path", (dir.path() / "nope.jpg").string()}}),
       "cannot read photo file (" + (dir.path() / "nope.jpg").string() + "): No such file or directory"},
      {"folder", cmd({{"source_path", dir.path().string()}}),
       "cannot read photo file (" + dir.path().string() + "): not a regular file"},
      {"over the limit", cmd({{"source_path", big.string()}}),
       "photo is 33554433 bytes — exceeds relay sync limit of 32 MiB (33554432 bytes). Full-resolution originals "
       "are stored without compression; use a smaller photo or raise the relay blob limit."},
  };
  const std::size_t before = events().size();
  // Without a grant, the path cases would all stop at the open dialog refusal and never reach the
  // file checks they are meant for.
  for (const Case& c : cases) {
    // Each path as the shell's open dialog gives it.
    if (c.command.contains("source_path")) host::open_grants().grant(c.command["source_path"].get<std::string>(), {});
    EXPECT_EQ(command(c.command), "error: " + c.error) << c.name;
  }
  EXPECT_EQ(events().size(), before);
  EXPECT_EQ(blob_files(state->blob_store->folder()), 0u) << "a refused source stores nothing";
}

// Half a JPEG still has its opening signature, so it passes the format check and fails only when
// decoded. The blob is stored before decoding and stays there, while the events are appended only
// after decoding succeeds.
TEST_F(AddPhotoThingTest, ADamagedImageIsStoredButMakesNoThing) {
  Bytes damaged = blobs::testimg::jpeg(200, 200);
  damaged.resize(damaged.size() / 2);
  const std::size_t before = events().size();
  const std::string answer = command(add_base64(kRoot, damaged, "x.jpg"));
  EXPECT_TRUE(answer.starts_with("error: failed to decode image: ")) << answer;
  EXPECT_EQ(events().size(), before);
  EXPECT_TRUE(state->blob_store->has_local(blobs::hash_bytes(damaged)));
}

TEST_F(AddPhotoThingTest, AFileOfExactlyTheLimitPassesTheSizeChecks) {
  const std::filesystem::path edge = dir.path() / "edge.jpg";
  {
    // Writes a JPEG signature at the start and one byte at offset limit - 1, which makes the file
    // exactly 33554432 bytes long. A decode error is the wanted answer: it shows that the size and
    // format checks let the file through.
    std::ofstream out(edge, std::ios::binary);
    out.write("\xFF\xD8\xFF", 3);
    out.seekp(static_cast<std::streamoff>(blobs::kPhotoBlobLimitBytes - 1));
    out.put('\0');
  }
  json::Tree c{{"type", "AddPhotoThing"}, {"parent_id", kRoot}, {"source_path", edge.string()}};
  host::open_grants().grant(edge, {});
  const std::string answer = command(c);
  EXPECT_TRUE(answer.starts_with("error: failed to decode image: ")) << answer;
}

TEST_F(AddPhotoThingTest, OnlyAFileTheOpenDialogGaveIsReadAndItsGrantServesOneRead) {
  const std::filesystem::path photo = dir.path() / "beach.png";
  {
    const Bytes bytes = blobs::testimg::png(16, 12, false);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before any command reads it.
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const json::Tree c{{"type", "AddPhotoThing"}, {"parent_id", kRoot}, {"source_path", photo.string()}};
  const std::size_t before = events().size();
  EXPECT_EQ(command(c), "error: photo file was not chosen in the open dialog");
  EXPECT_EQ(events().size(), before);
  EXPECT_EQ(blob_files(state->blob_store->folder()), 0u);
  // The grant is spelled with an extra "." segment and still matches the plain path in the
  // command, so the spelling need not be identical. The successful read uses the grant up, and
  // repeating the same command is refused again.
  host::open_grants().grant(dir.path() / "." / "beach.png", {});
  auto added = command_tree(c);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(command(c), "error: photo file was not chosen in the open dialog");
}

TEST_F(AddPhotoThingTest, ABlankPathBesideBase64LoadsTheBase64) {
  json::Tree c = add_base64(kRoot, blobs::testimg::png(20, 10, true), nullptr);
  // Three spaces count as no path, so this is neither the "not both" error nor a read that needs a
  // grant.
  c["source_path"] = "   ";
  auto answer = command_tree(c);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
}

TEST_F(AddPhotoThingTest, AddingTheSameImageTwiceMakesTwoThingsOverOneBlob) {
  const Bytes photo = blobs::testimg::gif(30, 30);
  auto first = command_tree(add_base64(kRoot, photo, "a.gif"));
  auto second = command_tree(add_base64(kRoot, photo, "a.gif"));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ((*first)["contentHash"], (*second)["contentHash"]);
  EXPECT_NE((*first)["thingId"], (*second)["thingId"]);
  // Blobs are filed under the hash of their content, so the second add finds the same name and the
  // folder still holds one file.
  EXPECT_EQ(blob_files(state->blob_store->folder()), 1u);
}

// The path wins whenever it has a usable file name; "", ".." and a path ending in a slash have
// none and fall through to the file name. Only the last extension is dropped, so "a.tar.gz" gives
// "a.tar", and a leading dot starts a name, so ".hidden" stays whole.
TEST(DefaultPhotoLabelStem, TakesThePathsStemThenTheFileNames) {
  using O = std::optional<std::string>;
  struct Case {
    O path, filename, stem;
  };
  for (const Case& c : {Case{"/home/a/IMG_0042.jpg", "other.png", "IMG_0042"}, Case{std::nullopt, "holiday.png", "holiday"},
                        Case{std::nullopt, "a.tar.gz", "a.tar"}, Case{std::nullopt, ".hidden", ".hidden"},
                        Case{"/home/a/..", "b.jpg", "b"}, Case{"", "c.webp", "c"}, Case{"/photos/", std::nullopt, std::nullopt},
                        Case{std::nullopt, std::nullopt, std::nullopt}}) {
    EXPECT_EQ(default_photo_label_stem(c.path, c.filename), c.stem) << c.path.value_or("-") << " " << c.filename.value_or("-");
  }
}

TEST_F(AddPhotoThingTest, TheLabelIsTheGivenOneUntrimmedElseTheStemElsePhoto) {
  struct Case {
    std::optional<std::string> label;
    const char* filename;
    std::string want;
  };
  const Bytes photo = blobs::testimg::png(8, 8, false);
  // Blankness is judged on the trimmed label, but a label that is kept keeps its spaces. A null
  // file name leaves source_filename out of the command, which leads to the final fallback
  // "Photo".
  for (const Case& c : {Case{" My photo ", "x.png", " My photo "}, Case{"   ", "holiday.png", "holiday"},
                        Case{std::nullopt, nullptr, "Photo"}}) {
    json::Tree cmd = add_base64(kRoot, photo, c.filename);
    if (c.label) cmd["label"] = *c.label;
    auto answer = command_tree(cmd);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    const std::string id = (*answer)["thingId"];
    // The log also holds the things made by earlier cases from the same image, so the event is
    // picked by the id just answered.
    for (const auto& e : events()) {
      if (const auto* created = e.event.get_if<ThingCreated>(); created && created->id == id) {
        EXPECT_EQ(created->label, c.want);
      }
    }
  }
}

}  // namespace
}  // namespace orvane::photos
