#include "core/host/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.hpp"

namespace orvane {
namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AtomicWrite, ReplacesWholeAndLeavesTheOldFileWhenTheRenameCannotHappen) {
  testing::TempDir tmp;
  const auto target = tmp.write("f.json", "old");
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(read(target), "new");
  // A folder in the way: the rename fails, the folder stays, no temporary.
  std::filesystem::create_directories(tmp / "d.json" / "inner");
  EXPECT_FALSE(write_file_atomically(tmp / "d.json", "x"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "d.json"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 2);
}

}  // namespace
}  // namespace orvane
