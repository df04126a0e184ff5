// The older device protocol's plain point, size and rectangle.
#pragma once

#include <cstdint>

#include "common/json/json.h"

namespace pylora::types {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("x", &Point::x), json::Field("y", &Point::y)); }
};

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Size&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("width", &Size::width), json::Field("height", &Size::height));
  }
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Rect&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("x", &Rect::x), json::Field("y", &Rect::y), json::Field("width", &Rect::width),
                        json::Field("height", &Rect::height));
  }
};

}  // namespace pylora::types
