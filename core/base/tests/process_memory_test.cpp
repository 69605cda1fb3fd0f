// Whether the allocator asks for large pages: what the kernel's free block
// counts hold in blocks of a large page, and the choice its THP settings and
// those counts make.

#include "core/base/process_memory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace orvane {
namespace {

constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kLarge = 2u << 20;  // order 9 of 4 KiB pages

TEST(ProcessMemory, CountsTheFreeBytesInBlocksOfALargePageAndAbove) {
  // Orders 0..10: only the last two columns are blocks of 2 MiB or more.
  const std::string_view machine =
      "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
      "Node 0, zone    DMA32   6602   4974   3933   2749   1646    903    505    286    173    102     66 \n"
      "Node 0, zone   Normal   5531   4674   4496  17003  11472   7367   4417   2171    874    260      3 \n";
  const std::uint64_t mib = 1u << 20;
  EXPECT_EQ(free_bytes_in_blocks(machine, kPage, kLarge), (1 * 2 + 3 * 4 + 102 * 2 + 66 * 4 + 260 * 2 + 3 * 4) * mib);
  // Blocks of a page and up: every free byte.
  EXPECT_EQ(free_bytes_in_blocks("Node 0, zone Normal 3 1 0 2\n", kPage, kPage), (3 + 2 + 0 + 16) * kPage);
  // Two nodes, a line that is no zone's, no trailing newline.
  EXPECT_EQ(free_bytes_in_blocks("Node 0, zone Normal 0 0 0 0 0 0 0 0 0 5 1\nnoise\n"
                                 "Node 1, zone Normal 0 0 0 0 0 0 0 0 0 1 0",
                                 kPage, kLarge),
            (5 * 2 + 4 + 2) * mib);
  // Fragmented: nothing free of a large page's size.
  EXPECT_EQ(free_bytes_in_blocks("Node 0, zone Normal 19466 22620 4960 1329 478 146 105 14 0 0 0\n", kPage, kLarge),
            0u);
}

TEST(ProcessMemory, UnreadableCountsAreNone) {
  for (const std::string_view text : {"", "garbage\n", "Node 0, zone Normal 12 x 4\n", "Node 0, zone Normal 1 -2\n"}) {
    EXPECT_EQ(free_bytes_in_blocks(text, kPage, kLarge), std::nullopt) << text;
  }
  EXPECT_EQ(free_bytes_in_blocks("Node 0, zone Normal 1 1\n", 0, kLarge), std::nullopt);
  EXPECT_EQ(free_bytes_in_blocks("Node 0, zone Normal 1 1\n", kPage, kPage / 2), std::nullopt);
}

TEST(ProcessMemory, AsksForLargePagesOnlyWhereNoFaultMustCompactMemoryForThem) {
  constexpr std::uint64_t kNeed = 1000;
  struct Case {
    std::string_view enabled, defrag;
    std::optional<std::uint64_t> free_large;
    bool worth;
  };
  const Case cases[] = {
      // Faults in a marked region compact: only with enough free blocks.
      {"always [madvise] never", "always defer defer+madvise [madvise] never", kNeed, true},
      {"always [madvise] never", "always defer defer+madvise [madvise] never", kNeed - 1, false},
      {"[always] madvise never", "[always] defer defer+madvise madvise never", 0, false},
      {"[always] madvise never", "always defer [defer+madvise] madvise never", 0, false},
      // They never compact in the fault: asked for whatever is free.
      {"always [madvise] never", "always [defer] defer+madvise madvise never", 0, true},
      {"always [madvise] never", "always defer defer+madvise madvise [never]", 0, true},
      // Never given: not asked for.
      {"always madvise [never]", "always defer defer+madvise [madvise] never", kNeed, false},
      // Counts unknown: as before, asked for.
      {"always [madvise] never", "always defer defer+madvise [madvise] never", std::nullopt, true},
      // Settings unreadable: asked for, as before.
      {"", "", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(large_pages_worth_asking(c.enabled, c.defrag, c.free_large, kNeed), c.worth)
        << c.enabled << " / " << c.defrag << " / " << (c.free_large ? std::to_string(*c.free_large) : "none");
  }
}

}  // namespace
}  // namespace orvane
