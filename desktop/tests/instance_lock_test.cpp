#include "desktop/runtime/instance_lock.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace orvane::desktop {
namespace {

TEST(InstanceLock, OneHolderPerDataDirectoryUntilItLetsGo) {
  testing::TempDir tmp;
  const auto dir = tmp / "data";
  auto first = InstanceLock::acquire(dir);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(std::filesystem::exists(dir / "orvane.lock"));
  auto second = InstanceLock::acquire(dir);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Orvane is already running on the data directory " + dir.string());
  EXPECT_TRUE(InstanceLock::acquire(tmp / "other"));  // another directory is another instance
  first->reset();
  EXPECT_TRUE(InstanceLock::acquire(dir));
}

}  // namespace
}  // namespace orvane::desktop
