/*
 * Checks the buffer of recent log lines: how many it holds, in what order it hands them back, and
 * that the same text reaches standard error. Both tests use the one shared buffer, so each empties
 * it before pushing and captures standard error around its pushes.
 */
#include "core/base/device_log.hpp"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

void clear() {
  auto& ring = device_log::buffer();
  std::lock_guard lock(ring.mu);
  ring.lines.clear();
}

// Skips two "] " ends, those of the time and the tag, so a message with brackets of its own comes
// back whole. The line must hold both.
std::string message_of(const std::string& line) {
  // "[time] [tag] message"
  auto second = line.find("] ", line.find("] ") + 2);
  return line.substr(second + 2);
}

TEST(DeviceLog, KeepsTheLast400LinesOldestFirst) {
  clear();
  ::testing::internal::CaptureStderr();
  // One push more than the buffer keeps: "1" drops out, so the oldest left is "2".
  for (int i = 1; i <= 401; ++i) device_log::push("ws", std::to_string(i));
  ::testing::internal::GetCapturedStderr();
  auto all = device_log::recent(1000);
  ASSERT_EQ(all.size(), 400u);
  EXPECT_EQ(message_of(all.front()), "2");
  EXPECT_EQ(message_of(all.back()), "401");
  EXPECT_TRUE(device_log::recent(0).empty());
  auto three = device_log::recent(3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(message_of(three[0]), "399");
  EXPECT_EQ(message_of(three[2]), "401");
}

TEST(DeviceLog, EachLineGoesToStandardErrorWithTimeAndTag) {
  clear();
  ::testing::internal::CaptureStderr();
  device_log::push("sync-out", "two\nlines");
  device_log::record_relay_error("rate limited", std::nullopt);
  device_log::record_relay_error("bad envelope", "env-1");
  std::string err = ::testing::internal::GetCapturedStderr();
  auto lines = device_log::recent(10);
  ASSERT_EQ(lines.size(), 3u);
  // The line break inside the first message is written as it is, so only the joined lines can be
  // compared.
  EXPECT_EQ(err, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
  EXPECT_EQ(lines[0].front(), '[');
  EXPECT_NE(lines[0].find("Z] [sync-out] two\nlines"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] [relay] error: rate limited"), std::string::npos);
  EXPECT_NE(lines[2].find("] [relay] error envelopeId=env-1: bad envelope"), std::string::npos);
}

}  // namespace
