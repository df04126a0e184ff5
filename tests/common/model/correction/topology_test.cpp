// A device's cabinet-flags answer as the topology records read it.
#include "common/model/correction/topology.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pylora::correction {
namespace {

TEST(CabinetFlagsTest, AnswerDecodesWithTheDeviceProtocolsMemberNames) {
  std::vector<JSONCabinetFlag> flags;
  ASSERT_FALSE(json::Decode(R"([{"id":18446744073709551615,"flag":"SN-1","recvcardflags":[
      {"id":3,"flag":"rv","x":1,"y":2,"width":3,"height":4,"moduleflags":[
        {"id":"m","flag":"M","x":-5,"y":-6,"width":7,"height":8,"busIndex":9,"flashIndex":10,"beaconEnable":true}]}]},
      {"ID":2,"Flag":"SN-2","recvcardflags":null,"unknown":1}])",
                            &flags));
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].ID, UINT64_MAX);
  ASSERT_TRUE(flags[0].RecvCardFlags);
  const JSONRvCardFlag& card = flags[0].RecvCardFlags->front();
  EXPECT_EQ(card.Width, 3u);
  ASSERT_TRUE(card.ModuleFlags);
  EXPECT_EQ(card.ModuleFlags->front(), (JSONModuleFlag{"m", "M", -5, -6, 7, 8, 9, 10, true}));
  EXPECT_EQ(flags[1].ID, 2u);
  EXPECT_EQ(flags[1].Flag, "SN-2");
  EXPECT_FALSE(flags[1].RecvCardFlags);
}

TEST(CabinetFlagsTest, ValuesOutOfRangeOrOfTheWrongKindFailTheWholeAnswer) {
  for (const char* text : {R"([{"id":-1}])", R"([{"id":1,"recvcardflags":[{"width":4294967296}]}])",
                           R"([{"id":1,"recvcardflags":[{"moduleflags":[{"id":7}]}]}])", R"({"id":1})"}) {
    std::vector<JSONCabinetFlag> flags{{5, "kept", std::nullopt}};
    vyx::Error e = json::Decode(text, &flags);
    EXPECT_TRUE(e) << text;
    EXPECT_EQ(flags.size(), 1u) << text;  // left as it was
  }
}

}  // namespace
}  // namespace pylora::correction
