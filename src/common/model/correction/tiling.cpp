#include "common/model/correction/tiling.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "common/model/correction/correction.h"

namespace pylora::correction {

namespace {

// The four corner pixels of a cabinet, in the order they are tested.
std::array<std::pair<int64_t, int64_t>, 4> Corners(const CabinetTemp& c) {
  int64_t x = c.Rect.x, y = c.Rect.y;
  int64_t right = x + c.Rect.width - 1, bottom = y + c.Rect.height - 1;
  return {{{x, y}, {right, y}, {x, bottom}, {right, bottom}}};
}

bool HasCornerIn(const CabinetTemp& c, int64_t minX, int64_t minY, int64_t maxX, int64_t maxY) {
  for (auto [x, y] : Corners(c)) {
    if (isPositionInRect(x, y, minX, minY, maxX, maxY)) return true;
  }
  return false;
}

rectu32::Rectangle Key(int64_t x, int64_t y, int64_t width, int64_t height) {
  return rectu32::Rectangle{{static_cast<uint32_t>(width), static_cast<uint32_t>(height)},
                            {static_cast<uint32_t>(x), static_cast<uint32_t>(y)}};
}

std::string TileText(const TileMap& tiles) {
  std::string out;
  for (const auto& [rect, list] : tiles) {
    out += fmt::format(" [{},{} {}x{}]:{}", rect.point.px, rect.point.py, rect.size.w, rect.size.h, list.size());
  }
  return out;
}

}  // namespace

bool isPositionInRect(int64_t x, int64_t y, int64_t minX, int64_t minY, int64_t maxX, int64_t maxY) {
  return minX <= x && x < maxX && minY <= y && y < maxY;
}

CabinetBounds getCabinetsRectPosition(std::span<const CabinetTemp> cabinets) {
  CabinetBounds b{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
                  std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()};
  for (const auto& c : cabinets) {
    b.maxX = std::max(b.maxX, int64_t{c.Rect.x} + c.Rect.width);
    b.minX = std::min(b.minX, int64_t{c.Rect.x});
    b.maxY = std::max(b.maxY, int64_t{c.Rect.y} + c.Rect.height);
    b.minY = std::min(b.minY, int64_t{c.Rect.y});
  }
  return b;
}

CabinetsInRect getCabinetsInRect(int64_t minX, int64_t minY, int64_t maxX, int64_t maxY,
                                 std::span<const CabinetTemp> cabinets) {
  CabinetsInRect out;
  for (const auto& c : cabinets) {
    if (HasCornerIn(c, minX, minY, maxX, maxY)) out.cabinets.push_back(c);
  }
  if (out.cabinets.empty()) return out;
  CabinetBounds b = getCabinetsRectPosition(out.cabinets);
  out.x = std::max(minX, b.minX);
  out.y = std::max(minY, b.minY);
  out.width = std::min(maxX, b.maxX) - out.x;
  out.height = std::min(maxY, b.maxY) - out.y;
  return out;
}

TileMap GetScreenDBSplitRectMap(const ScreenInfos& screen, std::span<const CabinetTemp> cabinets) {
  TileMap tiles;
  if (cabinets.empty()) return tiles;
  CabinetBounds box = getCabinetsRectPosition(cabinets);
  int64_t width = box.maxX - box.minX, height = box.maxY - box.minY;
  // In 128 bits: the box of 32-bit positions may exceed 64-bit products.
  if (static_cast<__int128>(width) * height <= pixelSplitRect) {
    tiles.emplace(Key(box.minX, box.minY, width, height), std::vector<CabinetTemp>(cabinets.begin(), cabinets.end()));
  } else {
    // Only tiles holding a corner pixel can hold a cabinet, so the tiles are
    // found from the corners rather than by walking the whole box.
    std::set<std::pair<int64_t, int64_t>> candidates;  // (top, left) of a tile
    for (const auto& c : cabinets) {
      for (auto [x, y] : Corners(c)) {
        if (!isPositionInRect(x, y, box.minX, box.minY, box.maxX, box.maxY)) continue;
        int64_t left = box.minX + (x - box.minX) / pixelSplitRectWidth * pixelSplitRectWidth;
        int64_t top = box.minY + (y - box.minY) / pixelSplitRectHeight * pixelSplitRectHeight;
        candidates.emplace(top, left);
      }
    }
    for (auto [top, left] : candidates) {
      CabinetsInRect region = getCabinetsInRect(left, top, std::min(left + pixelSplitRectWidth, box.maxX),
                                                std::min(top + pixelSplitRectHeight, box.maxY), cabinets);
      if (region.cabinets.empty()) continue;
      tiles.emplace(Key(region.x, region.y, region.width, region.height), std::move(region.cabinets));
    }
  }
  std::string line = fmt::format("GetScreenDBSplitRectMap screen {} rectSize {}x{} box ({},{})-({},{}) tiles:{}\n",
                                 screen.ScreenID, screen.RectSize.width, screen.RectSize.height, box.minX, box.minY,
                                 box.maxX, box.maxY, TileText(tiles));
  std::fwrite(line.data(), 1, line.size(), stdout);
  return tiles;
}

std::string GetScreenID(uint64_t cabinetId, std::span<const tandrel::screen::Screen> screens) {
  for (const auto& screen : screens) {
    for (const auto& canvas : tandrel::Items(screen.Canvases)) {
      for (const auto& cabinet : tandrel::Items(canvas.Cabinets)) {
        if (cabinet.ID == cabinetId) return screen.ScreenID;
      }
    }
  }
  return {};
}

}  // namespace pylora::correction
