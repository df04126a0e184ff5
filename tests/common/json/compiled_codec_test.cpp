#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/json/compiled_record.h"

namespace pylora::json::compiled {
namespace {

TEST(JsonCompiledCodecTest, ReadsAndWritesAsTheFieldListSays) {
  Grid g;
  g.cells = {{1, "a"}, {2, "<b>"}};
  g.origin = {7, "o"};
  const std::string text = R"({"cells":[{"x":1,"tag":"a"},{"x":2,"tag":"\u003cb\u003e"}],"focus":null,"x":7,"tag":"o"})";
  EXPECT_EQ(Encode(g), text);

  Grid read;
  ASSERT_FALSE(Decode(R"({"CELLS":[{"x":1,"tag":"a"},{"x":2,"tag":"<b>"}],"x":7,"tag":"o","extra":[1]})", &read));
  EXPECT_EQ(read, g);
  ASSERT_FALSE(Decode(R"({"focus":{"x":3}})", &read));
  EXPECT_EQ(read.focus, (Cell{3, ""}));
  EXPECT_EQ(ToJson(g).dump(), R"({"cells":[{"x":1,"tag":"a"},{"x":2,"tag":"<b>"}],"focus":null,"x":7,"tag":"o"})");
}

TEST(JsonCompiledCodecTest, FailuresNameTheFieldAndLeaveTheTargetAlone) {
  Grid g;
  g.origin.tag = "before";
  vyx::Error err = Decode(R"({"tag":"t","cells":[{"x":1},{"x":"2"}]})", &g);
  EXPECT_EQ(err.Text(), "json: cannot unmarshal string into field cells[1].x of type int32");
  EXPECT_EQ(g.origin.tag, "before");
  EXPECT_TRUE(g.cells.empty());
}

TEST(JsonCompiledCodecTest, DerivedRecordKeepsItsOwnFields) {
  NamedGrid n;
  n.name = "main";
  n.origin.x = 4;
  EXPECT_EQ(Encode(n), R"({"cells":[],"focus":null,"x":4,"tag":"","name":"main"})");

  NamedGrid read;
  ASSERT_FALSE(Decode(R"({"name":"side","x":5})", &read));
  EXPECT_EQ(read.name, "side");
  EXPECT_EQ(read.origin.x, 5);
}

}  // namespace
}  // namespace pylora::json::compiled
