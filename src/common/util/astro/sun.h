// Sunrise and sunset of one solar day from the sun's position (the NOAA
// solar calculator's formulas), with atmospheric refraction and the dip of
// the horizon seen from a height.
#pragma once

#include <optional>

namespace pylora::astro {

// Minutes after 00:00 UTC of the reference date; may fall below 0 or beyond
// 1440 when the event belongs to the neighbouring UTC date. Empty when the
// sun stays above or below the horizon all day.
struct SunEvents {
  std::optional<double> rise;
  std::optional<double> set;
};

// `julianDay` is the Julian day at 00:00 UTC of the reference date; latitude
// and longitude in degrees (north and east positive), height in metres.
SunEvents SunRiseSetUtc(double julianDay, double latitude, double longitude, double height);

}  // namespace pylora::astro
