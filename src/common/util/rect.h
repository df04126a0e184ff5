// Rectangles as a size plus a top-left position, in pixels (x grows to the
// right, y downwards): the signed family rectint32 with rotation inside an
// enclosing area, and the unsigned family rectu32 that the correction
// coefficients use to cut a cabinet against a target area.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/json/json.h"

namespace pylora {
namespace rect_detail {

template <class N>
struct Size {
  N w = 0;
  N h = 0;
  std::pair<N, N> Dims() const { return {w, h}; }
  bool operator==(const Size&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("width", &Size::w), json::Field("height", &Size::h)); }
};

template <class N>
struct Point {
  N px = 0;
  N py = 0;
  std::pair<N, N> XY() const { return {px, py}; }
  bool operator==(const Point&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("x", &Point::px), json::Field("y", &Point::py)); }
};

// Sums of coordinates wrap as 32-bit values, as the devices compute them.
template <class N>
N Add(N a, N b) {
  using Wide = std::conditional_t<std::is_signed_v<N>, int64_t, uint64_t>;
  return static_cast<N>(static_cast<Wide>(a) + static_cast<Wide>(b));
}

template <class N>
struct Rectangle {
  Size<N> size;
  Point<N> point;

  std::pair<N, N> Dims() const { return size.Dims(); }
  std::pair<N, N> XY() const { return point.XY(); }

  // The right and bottom edges are outside.
  bool Contains(Point<N> p) const {
    return point.px <= p.px && p.px < Add(point.px, size.w) && point.py <= p.py && p.py < Add(point.py, size.h);
  }

  // The part both share, placed relative to this rectangle's top-left
  // corner; nothing when they do not overlap.
  std::optional<Rectangle> RelativeIn(const Rectangle& rect) const {
    N left = std::max(point.px, rect.point.px);
    N right = std::min(Add(point.px, size.w), Add(rect.point.px, rect.size.w));
    if (right <= left) return std::nullopt;
    N top = std::max(point.py, rect.point.py);
    N bottom = std::min(Add(point.py, size.h), Add(rect.point.py, rect.size.h));
    if (bottom <= top) return std::nullopt;
    return Rectangle{{static_cast<N>(right - left), static_cast<N>(bottom - top)},
                     {static_cast<N>(left - point.px), static_cast<N>(top - point.py)}};
  }

  // Moves and turns this rectangle as the enclosing area turns by angle
  // degrees (positive is clockwise on screen); exact for multiples of 90.
  void Rotate(int32_t angle, Size<N> enclosing)
    requires std::is_signed_v<N>;

  bool operator==(const Rectangle&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("size", &Rectangle::size), json::Field("point", &Rectangle::point));
  }
};

// Signed rotation; defined in rect.cpp for int32_t.
void RotateRect(Rectangle<int32_t>* r, int32_t angle, Size<int32_t> enclosing);

template <class N>
void Rectangle<N>::Rotate(int32_t angle, Size<N> enclosing)
  requires std::is_signed_v<N>
{
  RotateRect(this, angle, enclosing);
}

}  // namespace rect_detail

namespace rectint32 {
using Size = rect_detail::Size<int32_t>;
using Point = rect_detail::Point<int32_t>;
using Rectangle = rect_detail::Rectangle<int32_t>;
}  // namespace rectint32

namespace rectu32 {
using Size = rect_detail::Size<uint32_t>;
using Point = rect_detail::Point<uint32_t>;
using Rectangle = rect_detail::Rectangle<uint32_t>;
}  // namespace rectu32

}  // namespace pylora
