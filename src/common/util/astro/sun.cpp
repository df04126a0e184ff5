#include "common/util/astro/sun.h"

#include <cmath>
#include <numbers>

namespace pylora::astro {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// Refraction at the horizon (34') and the sun's semi-diameter (16').
constexpr double kHorizonZenith = 90.833;

double Rad(double deg) { return deg * kDeg; }
double Deg(double rad) { return rad / kDeg; }

double JulianCentury(double jd) { return (jd - 2451545.0) / 36525.0; }

double GeomMeanLongSun(double t) {
  double l0 = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
  return l0 < 0 ? l0 + 360.0 : l0;
}

double GeomMeanAnomalySun(double t) { return 357.52911 + t * (35999.05029 - 0.0001537 * t); }

double EccentricityEarthOrbit(double t) { return 0.016708634 - t * (0.000042037 + 0.0000001267 * t); }

double SunEqOfCenter(double t) {
  double m = Rad(GeomMeanAnomalySun(t));
  return std::sin(m) * (1.914602 - t * (0.004817 + 0.000014 * t)) + std::sin(2 * m) * (0.019993 - 0.000101 * t) +
         std::sin(3 * m) * 0.000289;
}

double SunApparentLong(double t) {
  double trueLong = GeomMeanLongSun(t) + SunEqOfCenter(t);
  double omega = 125.04 - 1934.136 * t;
  return trueLong - 0.00569 - 0.00478 * std::sin(Rad(omega));
}

double ObliquityCorrection(double t) {
  double seconds = 21.448 - t * (46.8150 + t * (0.00059 - t * 0.001813));
  double e0 = 23.0 + (26.0 + seconds / 60.0) / 60.0;
  double omega = 125.04 - 1934.136 * t;
  return e0 + 0.00256 * std::cos(Rad(omega));
}

double SunDeclination(double t) {
  return Deg(std::asin(std::sin(Rad(ObliquityCorrection(t))) * std::sin(Rad(SunApparentLong(t)))));
}

// Minutes of true solar time ahead of mean solar time.
double EquationOfTime(double t) {
  double epsilon = ObliquityCorrection(t);
  double l0 = Rad(GeomMeanLongSun(t));
  double e = EccentricityEarthOrbit(t);
  double m = Rad(GeomMeanAnomalySun(t));
  double y = std::tan(Rad(epsilon) / 2.0);
  y *= y;
  double eq = y * std::sin(2 * l0) - 2 * e * std::sin(m) + 4 * e * y * std::sin(m) * std::cos(2 * l0) -
              0.5 * y * y * std::sin(4 * l0) - 1.25 * e * e * std::sin(2 * m);
  return Deg(eq) * 4.0;
}

// The hour angle of the sun at the horizon, in degrees; empty when the sun
// does not cross it.
std::optional<double> HourAngle(double latitude, double declination, double zenith) {
  double lat = Rad(latitude), dec = Rad(declination);
  double arg = std::cos(Rad(zenith)) / (std::cos(lat) * std::cos(dec)) - std::tan(lat) * std::tan(dec);
  if (!std::isfinite(arg) || arg < -1.0 || arg > 1.0) return std::nullopt;
  return Deg(std::acos(arg));
}

std::optional<double> EventUtc(bool rise, double jd, double latitude, double longitude, double zenith) {
  double t = JulianCentury(jd);
  std::optional<double> ha = HourAngle(latitude, SunDeclination(t), zenith);
  if (!ha) return std::nullopt;
  double delta = longitude + (rise ? *ha : -*ha);
  return 720.0 - 4.0 * delta - EquationOfTime(t);
}

// The first estimate takes the sun's position at the start of the day; the
// second takes it at the estimated moment.
std::optional<double> Event(bool rise, double jd, double latitude, double longitude, double zenith) {
  std::optional<double> first = EventUtc(rise, jd, latitude, longitude, zenith);
  if (!first) return std::nullopt;
  return EventUtc(rise, jd + *first / 1440.0, latitude, longitude, zenith);
}

}  // namespace

SunEvents SunRiseSetUtc(double julianDay, double latitude, double longitude, double height) {
  // An observer above the ground sees the sun earlier, over the dipped horizon.
  double zenith = kHorizonZenith + (height > 0 ? 2.076 * std::sqrt(height) / 60.0 : 0.0);
  return SunEvents{Event(true, julianDay, latitude, longitude, zenith),
                   Event(false, julianDay, latitude, longitude, zenith)};
}

}  // namespace pylora::astro
