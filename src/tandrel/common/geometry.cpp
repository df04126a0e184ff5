#include "tandrel/common/geometry.h"

namespace pylora::tandrel {

void Rect::Set(int32_t nx, int32_t ny, int32_t w, int32_t h) {
  x = nx;
  y = ny;
  width = w;
  height = h;
}

bool Rect::ContainsPoint(tandrel::Point p) const {
  return x <= p.x && p.x <= Right() && y <= p.y && p.y <= Bottom();
}

void Rect::Union(const Rect& other) {
  auto wrap = [](int64_t v) { return static_cast<int32_t>(v); };
  if (other.x < x) {
    width = wrap(int64_t{width} + x - other.x);
    x = other.x;
  }
  if (other.y < y) {
    height = wrap(int64_t{height} + y - other.y);
    y = other.y;
  }
  if (other.Right() > Right()) width = wrap(int64_t{other.Right()} - x);
  if (other.Bottom() > Bottom()) height = wrap(int64_t{other.Bottom()} - y);
}

}  // namespace pylora::tandrel
