#include "common/util/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace pylora {
namespace {

TEST(CreateUUIDTest, BracedVersionFourInCanonicalForm) {
  for (int i = 0; i < 200; ++i) {
    std::string id = CreateUUID();
    ASSERT_EQ(id.size(), 38u) << id;
    EXPECT_EQ(id.front(), '{');
    EXPECT_EQ(id.back(), '}');
    // Positions counted from 1, as the text is read.
    for (size_t pos = 2; pos <= 37; ++pos) {
      char c = id[pos - 1];
      if (pos == 10 || pos == 15 || pos == 20 || pos == 25) {
        EXPECT_EQ(c, '-') << id;
      } else {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[15], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[20]), std::string::npos) << id;  // RFC 4122 variant
  }
}

TEST(CreateUUIDTest, IdsDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) seen.insert(NewUuidV4());
  EXPECT_EQ(seen.size(), 10000u);
}

}  // namespace
}  // namespace pylora
