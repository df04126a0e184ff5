// The tiling of a screen into regions of at most 1920 x 1080 pixels, so that
// a screen database is read one region at a time, and the lookup of the
// screen that holds a cabinet.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "common/model/correction/topology.h"
#include "common/util/rect.h"
#include "tandrel/common/geometry.h"
#include "tandrel/common/screen.h"

namespace pylora::correction {

// One cabinet (or module) in screen coordinates, and its offset inside its
// cabinet ((0, 0) for a whole cabinet).
struct CabinetTemp {
  uint64_t CabinetId = 0;
  tandrel::Rect Rect;
  tandrel::Point RelativePosition;
  bool operator==(const CabinetTemp&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("CabinetId", &CabinetTemp::CabinetId), json::Field("Rect", &CabinetTemp::Rect),
                        json::Field("RelativePosition", &CabinetTemp::RelativePosition));
  }
};
PYLORA_JSON_CODEC(CabinetTemp);

struct RectangleLess {
  bool operator()(const rectu32::Rectangle& a, const rectu32::Rectangle& b) const {
    return std::tie(a.point.py, a.point.px, a.size.h, a.size.w) < std::tie(b.point.py, b.point.px, b.size.h, b.size.w);
  }
};

// Region of the screen (screen coordinates) to the cabinets that have a
// corner pixel in it. Users take no meaning from the order.
using TileMap = std::map<rectu32::Rectangle, std::vector<CabinetTemp>, RectangleLess>;

// Half-open bounding box; maxX and maxY are outside.
struct CabinetBounds {
  int64_t minX = 0;
  int64_t minY = 0;
  int64_t maxX = 0;
  int64_t maxY = 0;
};

// The cabinets of a rectangle and the part of the rectangle that their
// bounding box covers ((0, 0, 0, 0) when none).
struct CabinetsInRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  std::vector<CabinetTemp> cabinets;
};

bool isPositionInRect(int64_t x, int64_t y, int64_t minX, int64_t minY, int64_t maxX, int64_t maxY);
// Starts from the largest minima and smallest maxima, so an empty list gives
// an inverted box.
CabinetBounds getCabinetsRectPosition(std::span<const CabinetTemp> cabinets);
// Cabinets with at least one corner pixel in [minX, maxX) x [minY, maxY), in
// input order.
CabinetsInRect getCabinetsInRect(int64_t minX, int64_t minY, int64_t maxX, int64_t maxY,
                                 std::span<const CabinetTemp> cabinets);

// One region with every cabinet when their bounding box holds at most
// 2073600 pixels; otherwise tiles of 1920 x 1080 laid from the box's top-left
// corner, each clipped to its cabinets' box, empty tiles left out. An empty
// list gives an empty map. Writes one trace line to standard output.
TileMap GetScreenDBSplitRectMap(const ScreenInfos& screen, std::span<const CabinetTemp> cabinets);

// The id of the first screen, in order, one of whose canvases lists the
// cabinet; empty when none does.
std::string GetScreenID(uint64_t cabinetId, std::span<const tandrel::screen::Screen> screens);

}  // namespace pylora::correction
