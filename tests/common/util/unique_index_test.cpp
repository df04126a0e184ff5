#include "common/util/unique_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pylora {
namespace {

TEST(CreatUniqueIndexTest, SmallestFreeIndexOrTheMaximumWithAWarning) {
  struct Case {
    const char* name;
    uint16_t maximum;
    std::vector<uint16_t> used;
    uint16_t expected;
    bool warns;
  };
  const Case cases[] = {
      {"gap in the middle", 5, {0, 1, 3}, 2, false},
      {"all taken", 3, {2, 1, 0}, 3, true},
      {"maximum 0", 0, {7, 7}, 0, true},
      {"maximum 0 and nothing used", 0, {}, 0, true},
      {"duplicates and values above are ignored", 4, {9, 1, 1, 4}, 0, false},
      {"nothing used", 8, {}, 0, false},
      {"top of the range", 65535, {0}, 1, false},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    uint16_t got = CreatUniqueIndex(c.maximum, c.used);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.expected) << c.name;
    // The device-side log facade has no logger: a warning shows as its notice.
    EXPECT_EQ(!out.empty(), c.warns) << c.name;
  }
}

}  // namespace
}  // namespace pylora
