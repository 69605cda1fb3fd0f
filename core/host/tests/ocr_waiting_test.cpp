#include "core/host/ocr_waiting.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.hpp"

namespace orvane {
namespace {

TEST(OcrWaiting, NotesReplacesAndClearsPhotosAcrossReads) {
  testing::TempDir dir;
  EXPECT_TRUE(load_ocr_waiting(dir.path()).empty()) << "no file: no photo waits";
  ASSERT_TRUE(note_ocr_waiting(dir.path(), {"t1", "h1", "models"}));
  ASSERT_TRUE(note_ocr_waiting(dir.path(), {"t2", "h2", "models"}));
  // Noted again: one entry, the newest note.
  ASSERT_TRUE(note_ocr_waiting(dir.path(), {"t1", "h1b", "models"}));
  EXPECT_EQ(load_ocr_waiting(dir.path()), (std::vector<OcrWaiting>{{"t2", "h2", "models"}, {"t1", "h1b", "models"}}));
  ASSERT_TRUE(clear_ocr_waiting(dir.path(), "t2"));
  ASSERT_TRUE(clear_ocr_waiting(dir.path(), "never"));
  EXPECT_EQ(load_ocr_waiting(dir.path()), (std::vector<OcrWaiting>{{"t1", "h1b", "models"}}));
}

TEST(OcrWaiting, AnUnreadableFileHoldsNoPhotoAndIsReplacedByTheNextNote) {
  testing::TempDir dir;
  for (const char* text :
       {"", "not json", "[]", R"({"photos":{}})", R"({"photos":[{"thingId":"t"},{"contentHash":"h"},3]})"}) {
    std::ofstream(dir.path() / std::string(kOcrWaitingFileName), std::ios::binary | std::ios::trunc) << text;
    EXPECT_TRUE(load_ocr_waiting(dir.path()).empty()) << text;
  }
  ASSERT_TRUE(note_ocr_waiting(dir.path(), {"t", "h", "models"}));
  EXPECT_EQ(load_ocr_waiting(dir.path()), (std::vector<OcrWaiting>{{"t", "h", "models"}}));
}

}  // namespace
}  // namespace orvane
