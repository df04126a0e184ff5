#include "common/util/rect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace pylora::rect_detail {

namespace {

struct Corner {
  int64_t x;
  int64_t y;
};

// The top-most, then left-most, corner after turning all four about c.
Corner TurnedTopLeft(const std::array<Corner, 4>& corners, Corner c, double s, double k) {
  std::array<Corner, 4> turned{};
  for (size_t i = 0; i < corners.size(); ++i) {
    double dx = static_cast<double>(corners[i].x - c.x);
    double dy = static_cast<double>(corners[i].y - c.y);
    // Halves round upward.
    turned[i].x = static_cast<int64_t>(std::floor(k * dx - s * dy + static_cast<double>(c.x) + 0.5));
    turned[i].y = static_cast<int64_t>(std::floor(s * dx + k * dy + static_cast<double>(c.y) + 0.5));
  }
  return *std::min_element(turned.begin(), turned.end(),
                           [](const Corner& a, const Corner& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
}

}  // namespace

void RotateRect(Rectangle<int32_t>* r, int32_t angle, Size<int32_t> enclosing) {
  // Sine and cosine are computed per call: cheap, and nothing shared to lock.
  double a = static_cast<double>(angle) * std::numbers::pi / 180.0;
  double s = std::sin(a);
  double k = std::cos(a);
  Corner c{enclosing.w / 2, enclosing.h / 2};
  int64_t x = r->point.px;
  int64_t y = r->point.py;
  int64_t w = r->size.w;
  int64_t h = r->size.h;
  Corner tr = TurnedTopLeft({{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}}, c, s, k);
  Corner te = TurnedTopLeft({{{0, 0}, {enclosing.w, 0}, {enclosing.w, enclosing.h}, {0, enclosing.h}}}, c, s, k);
  if (angle == 90 || angle == -90 || angle == 270 || angle == -270) std::swap(r->size.w, r->size.h);
  r->point.px = static_cast<int32_t>(tr.x - te.x);
  r->point.py = static_cast<int32_t>(tr.y - te.y);
}

}  // namespace pylora::rect_detail
