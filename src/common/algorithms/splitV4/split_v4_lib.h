// Pieces the V4 reads and writes share; only split_v4*.cpp include this.
#pragma once

#include <cstdint>
#include <string>

#include "coefvaultV4.h"
#include "common/algorithms/splitV4/split_v4.h"

namespace pylora::splitV4::detail {

vyx::Error Failed(std::string text);
vyx::Error Unsupported(CoefficientTypeEnum type);

// Inclusive corners of a rectangle, computed without overflow.
struct Corners {
  int x1, y1, x2, y2;
};
inline Corners CornersOf(const tandrel::Rect& r) {
  return {r.x, r.y, static_cast<int>(int64_t{r.x} + r.width - 1), static_cast<int>(int64_t{r.y} + r.height - 1)};
}

// The first identifier of the database: its screen record. The caller holds
// the lock.
vyx::Result<std::string> ScreenIdOf(const DBHandle* h);

}  // namespace pylora::splitV4::detail
