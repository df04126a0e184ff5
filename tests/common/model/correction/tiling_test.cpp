// The tiling of a screen into regions of at most 1920 x 1080 pixels, and the
// screen of a cabinet.
#include "common/model/correction/tiling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "common/model/correction/correction.h"

namespace pylora::correction {
namespace {

CabinetTemp Cab(uint64_t id, int32_t x, int32_t y, int32_t w, int32_t h) { return {id, {x, y, w, h}, {}}; }

rectu32::Rectangle Key(uint32_t x, uint32_t y, uint32_t w, uint32_t h) { return {{w, h}, {x, y}}; }

std::vector<uint64_t> Ids(const std::vector<CabinetTemp>& list) {
  std::vector<uint64_t> ids;
  for (const auto& c : list) ids.push_back(c.CabinetId);
  return ids;
}

std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, std::vector<uint64_t>> Flat(const TileMap& tiles) {
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, std::vector<uint64_t>> out;
  for (const auto& [k, v] : tiles) out[{k.point.px, k.point.py, k.size.w, k.size.h}] = Ids(v);
  return out;
}

TileMap Split(const std::vector<CabinetTemp>& cabinets) { return GetScreenDBSplitRectMap(ScreenInfos{}, cabinets); }

// The tiling walked tile by tile over the whole box, as a reference.
TileMap WalkEveryTile(const std::vector<CabinetTemp>& cabinets) {
  TileMap tiles;
  CabinetBounds b = getCabinetsRectPosition(cabinets);
  if ((b.maxY - b.minY) * (b.maxX - b.minX) <= pixelSplitRect) {
    tiles[Key(b.minX, b.minY, b.maxX - b.minX, b.maxY - b.minY)] = cabinets;
    return tiles;
  }
  for (int64_t x = b.minX; x < b.maxX; x += pixelSplitRectWidth) {
    for (int64_t y = b.minY; y < b.maxY; y += pixelSplitRectHeight) {
      CabinetsInRect r = getCabinetsInRect(x, y, std::min(x + pixelSplitRectWidth, b.maxX),
                                           std::min(y + pixelSplitRectHeight, b.maxY), cabinets);
      if (!r.cabinets.empty()) tiles[Key(r.x, r.y, r.width, r.height)] = r.cabinets;
    }
  }
  return tiles;
}

TEST(TilingTest, CabinetsSpanningExactly1920By1080GiveOneRegionWithEveryCabinetInOrder) {
  std::vector<CabinetTemp> cabinets{Cab(4, 1060, 590, 960, 540), Cab(1, 100, 50, 960, 540), Cab(2, 1060, 50, 960, 540),
                                    Cab(3, 100, 590, 960, 540)};
  TileMap tiles = Split(cabinets);
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles.begin()->first, Key(100, 50, 1920, 1080));
  EXPECT_EQ(Ids(tiles.begin()->second), (std::vector<uint64_t>{4, 1, 2, 3}));
}

TEST(TilingTest, OnePixelMoreThan1920By1080GivesASecondTileOnePixelWide) {
  // The box starts at x = 10: tiles are laid from the box, not the origin.
  TileMap tiles = Split({Cab(1, 10, 0, 1920, 1080), Cab(2, 1930, 0, 1, 1080)});
  EXPECT_EQ(Flat(tiles), (decltype(Flat(tiles)){{{10, 0, 1920, 1080}, {1}}, {{1930, 0, 1, 1080}, {2}}}));

  // One cabinet 1921 wide belongs to both tiles, clipped to each.
  tiles = Split({Cab(7, 0, 0, 1921, 1080)});
  EXPECT_EQ(Flat(tiles), (decltype(Flat(tiles)){{{0, 0, 1920, 1080}, {7}}, {{1920, 0, 1, 1080}, {7}}}));
}

TEST(TilingTest, ACabinetAcrossATileBorderBelongsToBothTilesEachKeyClippedToItsTile) {
  TileMap tiles = Split({Cab(1, 0, 0, 100, 100), Cab(2, 1900, 0, 200, 200), Cab(3, 3000, 1500, 100, 100)});
  EXPECT_EQ(Flat(tiles), (decltype(Flat(tiles)){
                             {{0, 0, 1920, 200}, {1, 2}},
                             {{1920, 0, 180, 200}, {2}},
                             {{3000, 1500, 100, 100}, {3}},
                         }));
}

TEST(TilingTest, ACabinetWithNoCornerInATileIsNotListedThereAndEmptyTilesAddNothing) {
  // A 5000-pixel-wide cabinet covers the tile at x = 1920 without a corner in it.
  TileMap tiles = Split({Cab(1, 0, 0, 5000, 100), Cab(2, 0, 1000, 100, 1100)});
  for (const auto& [key, list] : tiles) EXPECT_NE(key.point.px, 1920u);
  EXPECT_EQ(Flat(tiles), (decltype(Flat(tiles)){
                             {{0, 0, 1920, 1080}, {1, 2}},
                             {{3840, 0, 1160, 100}, {1}},
                             {{0, 1080, 100, 1020}, {2}},
                         }));
}

TEST(TilingTest, AnEmptyCabinetListGivesNoRegions) { EXPECT_TRUE(Split({}).empty()); }

TEST(TilingTest, FindingTilesFromCornersGivesWhatWalkingEveryTileGives) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<CabinetTemp> cabinets;
    int n = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) {
      cabinets.push_back(Cab(i, static_cast<int32_t>(rng() % 6000), static_cast<int32_t>(rng() % 4000),
                             1 + static_cast<int32_t>(rng() % 2500), 1 + static_cast<int32_t>(rng() % 1500)));
    }
    ASSERT_EQ(Flat(Split(cabinets)), Flat(WalkEveryTile(cabinets))) << "round " << round;
  }
}

TEST(TilingTest, BoundingBoxAndCabinetsOfARectangle) {
  std::vector<CabinetTemp> cabinets{Cab(1, 10, 20, 30, 40), Cab(2, -5, 100, 10, 10)};
  CabinetBounds b = getCabinetsRectPosition(cabinets);
  EXPECT_EQ(std::tie(b.minX, b.minY, b.maxX, b.maxY), std::make_tuple(-5, 20, 40, 110));

  CabinetsInRect none = getCabinetsInRect(1000, 1000, 2000, 2000, cabinets);
  EXPECT_EQ(std::tie(none.x, none.y, none.width, none.height), std::make_tuple(0, 0, 0, 0));
  EXPECT_TRUE(none.cabinets.empty());

  // The bottom-right corner pixel (39, 59) is in; the edges are outside.
  CabinetsInRect some = getCabinetsInRect(39, 59, 100, 100, cabinets);
  EXPECT_EQ(Ids(some.cabinets), std::vector<uint64_t>{1});
  EXPECT_EQ(std::tie(some.x, some.y, some.width, some.height), std::make_tuple(39, 59, 1, 1));
  EXPECT_TRUE(getCabinetsInRect(40, 60, 100, 100, cabinets).cabinets.empty());
  EXPECT_TRUE(isPositionInRect(0, 0, 0, 0, 1, 1));
  EXPECT_FALSE(isPositionInRect(1, 0, 0, 0, 1, 1));
}

tandrel::screen::Screen ScreenWith(std::string id, std::vector<std::vector<uint64_t>> canvases) {
  tandrel::screen::Screen s;
  s.ScreenID = std::move(id);
  s.Canvases.emplace();
  for (const auto& ids : canvases) {
    tandrel::screen::Canvas c;
    c.Cabinets.emplace();
    for (uint64_t cid : ids) {
      tandrel::screen::CabinetInfo cab;
      cab.ID = cid;
      c.Cabinets->push_back(cab);
    }
    s.Canvases->push_back(std::move(c));
  }
  return s;
}

TEST(ScreenOfCabinetTest, TheFirstScreenListingTheCabinetWinsAndAnUnknownCabinetHasNone) {
  std::vector<tandrel::screen::Screen> screens{ScreenWith("A", {{1}, {2, 3}}), ScreenWith("B", {{3}}),
                                               tandrel::screen::Screen{}};
  EXPECT_EQ(GetScreenID(3, screens), "A");
  EXPECT_EQ(GetScreenID(1, screens), "A");
  EXPECT_EQ(GetScreenID(9, screens), "");
  EXPECT_EQ(GetScreenID(3, {}), "");
}

}  // namespace
}  // namespace pylora::correction
