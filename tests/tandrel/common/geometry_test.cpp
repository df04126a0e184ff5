#include "tandrel/common/geometry.h"

#include <gtest/gtest.h>

namespace pylora::tandrel {
namespace {

TEST(TandrelRectTest, ContainsPointIncludesBothEdges) {
  Rect r{0, 0, 10, 10};
  EXPECT_TRUE(r.ContainsPoint({10, 10}));
  EXPECT_TRUE(r.ContainsPoint({0, 0}));
  EXPECT_FALSE(r.ContainsPoint({11, 5}));
  EXPECT_FALSE(r.ContainsPoint({5, -1}));
}

TEST(TandrelRectTest, UnionGrowsToCoverBoth) {
  struct Case {
    const char* name;
    Rect a;
    Rect b;
    Rect expected;
  };
  const Case cases[] = {
      {"overlapping above", {0, 0, 10, 10}, {5, -5, 10, 10}, {0, -5, 15, 15}},
      {"inside leaves it", {0, 0, 10, 10}, {2, 2, 3, 3}, {0, 0, 10, 10}},
      {"apart", {0, 0, 10, 10}, {20, 30, 5, 5}, {0, 0, 25, 35}},
      {"left and above", {10, 10, 5, 5}, {0, 0, 1, 1}, {0, 0, 15, 15}},
      {"empty rect still pulls the edges", {10, 10, 5, 5}, {0, 0, 0, 0}, {0, 0, 15, 15}},
  };
  for (const auto& c : cases) {
    Rect r = c.a;
    r.Union(c.b);
    EXPECT_EQ(r, c.expected) << c.name;
  }
}

TEST(TandrelRectTest, IsSameComparesEveryField) {
  const Rect base{1, 2, 3, 4};
  EXPECT_TRUE(base.IsSame(Rect{1, 2, 3, 4}));
  for (const Rect& other : {Rect{0, 2, 3, 4}, Rect{1, 0, 3, 4}, Rect{1, 2, 0, 4}, Rect{1, 2, 3, 0}}) {
    EXPECT_FALSE(base.IsSame(other));
  }
}

TEST(TandrelRectTest, AccessorsAndSetters) {
  Rect r;
  r.Set(1, 2, 30, 40);
  EXPECT_EQ(r.Left(), 1);
  EXPECT_EQ(r.Top(), 2);
  EXPECT_EQ(r.Right(), 31);
  EXPECT_EQ(r.Bottom(), 42);
  EXPECT_EQ(r.Pos(), (Point{1, 2}));
  EXPECT_EQ(r.Size(), (Size{30, 40}));
  Point p;
  p.Set(5, 6);
  EXPECT_EQ(p.Get(), std::make_pair(5, 6));
  Size s;
  s.Set(7, 8);
  EXPECT_EQ(s.Get(), std::make_pair(7, 8));
  EXPECT_EQ(json::Encode(r), R"({"x":1,"y":2,"width":30,"height":40})");
}

}  // namespace
}  // namespace pylora::tandrel
