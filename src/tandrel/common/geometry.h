// Signed point, size and rectangle of the device-side model, with the few
// operations its screens, canvases and layers need.
#pragma once

#include <cstdint>
#include <utility>

#include "common/json/json.h"

namespace pylora::tandrel {

struct Point {
  int32_t x = 0;
  int32_t y = 0;

  void Set(int32_t nx, int32_t ny) {
    x = nx;
    y = ny;
  }
  std::pair<int32_t, int32_t> Get() const { return {x, y}; }

  bool operator==(const Point&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("x", &Point::x), json::Field("y", &Point::y)); }
};
PYLORA_JSON_CODEC(Point);

struct Size {
  int32_t width = 0;
  int32_t height = 0;

  void Set(int32_t w, int32_t h) {
    width = w;
    height = h;
  }
  std::pair<int32_t, int32_t> Get() const { return {width, height}; }

  bool operator==(const Size&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("width", &Size::width), json::Field("height", &Size::height));
  }
};
PYLORA_JSON_CODEC(Size);

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  void Set(int32_t nx, int32_t ny, int32_t w, int32_t h);
  int32_t Left() const { return x; }
  int32_t Top() const { return y; }
  // Edges wrap as 32-bit values, as the devices compute them.
  int32_t Right() const { return static_cast<int32_t>(int64_t{x} + width); }
  int32_t Bottom() const { return static_cast<int32_t>(int64_t{y} + height); }
  tandrel::Point Pos() const { return {x, y}; }
  tandrel::Size Size() const { return {width, height}; }

  // Both edges belong to the rectangle.
  bool ContainsPoint(tandrel::Point p) const;
  bool IsSame(const Rect& other) const { return *this == other; }
  // Grows this rectangle to the smallest one covering both; an empty rect
  // still pulls the edges to its position.
  void Union(const Rect& other);

  bool operator==(const Rect&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("x", &Rect::x), json::Field("y", &Rect::y), json::Field("width", &Rect::width),
                        json::Field("height", &Rect::height));
  }
};
PYLORA_JSON_CODEC(Rect);

}  // namespace pylora::tandrel
