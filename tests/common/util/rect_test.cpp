#include "common/util/rect.h"

#include <gtest/gtest.h>

#include "common/util/types_geometry.h"

namespace pylora {
namespace {

TEST(RectangleTest, ContainsExcludesRightAndBottomEdges) {
  rectint32::Rectangle r{{10, 10}, {0, 0}};
  EXPECT_FALSE(r.Contains({10, 10}));
  EXPECT_TRUE(r.Contains({9, 9}));
  EXPECT_TRUE(r.Contains({0, 0}));
  EXPECT_FALSE(r.Contains({-1, 0}));
  rectu32::Rectangle u{{10, 10}, {5, 5}};
  EXPECT_TRUE(u.Contains({14, 5}));
  EXPECT_FALSE(u.Contains({15, 5}));
}

TEST(RectangleTest, RelativeInGivesTheSharedPartInAreaCoordinates) {
  struct Case {
    const char* name;
    rectu32::Rectangle other;
    std::optional<rectu32::Rectangle> expected;
  };
  const rectu32::Rectangle area{{100, 100}, {10, 10}};
  const Case cases[] = {
      {"overlaps the right edge", {{50, 50}, {90, 0}}, rectu32::Rectangle{{20, 40}, {80, 0}}},
      {"touches the right edge", {{5, 5}, {110, 10}}, std::nullopt},
      {"touches the bottom edge", {{5, 5}, {20, 110}}, std::nullopt},
      {"inside", {{5, 5}, {20, 30}}, rectu32::Rectangle{{5, 5}, {10, 20}}},
      {"covers the area", {{500, 500}, {0, 0}}, rectu32::Rectangle{{100, 100}, {0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(area.RelativeIn(c.other), c.expected) << c.name;

  rectint32::Rectangle signedArea{{10, 10}, {-5, -5}};
  EXPECT_EQ(signedArea.RelativeIn({{10, 10}, {0, 0}}), (rectint32::Rectangle{{5, 5}, {5, 5}}));
}

TEST(RectangleTest, RotateTurnsWithTheEnclosingArea) {
  struct Case {
    int32_t angle;
    rectint32::Rectangle expected;
  };
  const Case cases[] = {
      {90, {{50, 100}, {1030, 0}}},    {180, {{100, 50}, {1820, 1030}}}, {0, {{100, 50}, {0, 0}}},
      {-90, {{50, 100}, {0, 1820}}},   {270, {{50, 100}, {0, 1820}}},    {360, {{100, 50}, {0, 0}}},
      {450, {{100, 50}, {1030, 0}}},  // position turns, size kept: only ±90 and ±270 swap
  };
  for (const auto& c : cases) {
    rectint32::Rectangle r{{100, 50}, {0, 0}};
    r.Rotate(c.angle, {1920, 1080});
    EXPECT_EQ(r, c.expected) << "angle " << c.angle;
  }
}

TEST(RectangleTest, JsonUsesTheDeviceKeys) {
  EXPECT_EQ(json::Encode(rectint32::Rectangle{{1, 2}, {-3, 4}}),
            R"({"size":{"width":1,"height":2},"point":{"x":-3,"y":4}})");
  rectu32::Rectangle u;
  EXPECT_EQ(json::Decode(R"({"size":{"width":-1}})", &u).Text(),
            "json: cannot unmarshal number -1 into field size.width of type uint32");
  EXPECT_EQ(json::Encode(types::Rect{1, 2, 3, 4}), R"({"x":1,"y":2,"width":3,"height":4})");
  EXPECT_EQ(json::Encode(types::Size{5, 6}), R"({"width":5,"height":6})");
  EXPECT_EQ(json::Encode(types::Point{7, 8}), R"({"x":7,"y":8})");
}

}  // namespace
}  // namespace pylora
