#include "common/util/astro/sunrise_table.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "common/util/astro/sun.h"

namespace pylora::astro {

namespace {

using std::chrono::seconds;
using Minutes = std::chrono::minutes;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Calendar arithmetic on any date; inputs are first bounded so that nothing
// overflows (the result stays within the calendar library's years).
date::local_days LocalDay(const Date& d) {
  int64_t month0 = std::clamp<int64_t>(d.Month, -12 * 40000, 12 * 40000) - 1;
  int64_t year = std::clamp<int64_t>(d.Year, -40000, 40000) + FloorDiv(month0, 12);
  year = std::clamp<int64_t>(year, -32000, 32000);
  auto month = static_cast<unsigned>(month0 - FloorDiv(month0, 12) * 12 + 1);
  int64_t day = std::clamp<int64_t>(d.Day, -400000, 400000);
  date::year_month_day first{date::year{static_cast<int>(year)}, date::month{month}, date::day{1}};
  return date::local_days{first} + date::days{day - 1};
}

// The zone of the table; UTC when none is found.
class Zone {
 public:
  explicit Zone(const std::string& name) {
    if (name.empty()) return;
    try {
      zone_ = date::locate_zone(name);
      name_ = name;
    } catch (const std::exception&) {
      zone_ = nullptr;
    }
  }

  const std::string& Name() const { return name_; }

  date::sys_seconds ToSys(date::local_seconds t) const {
    if (zone_ == nullptr) return date::sys_seconds{t.time_since_epoch()};
    // A midnight skipped by a clock change counts as the change's moment.
    return zone_->to_sys(t, date::choose::earliest);
  }
  date::local_seconds ToLocal(date::sys_seconds t) const {
    if (zone_ == nullptr) return date::local_seconds{t.time_since_epoch()};
    return zone_->to_local(t);
  }
  seconds Offset(date::sys_seconds t) const { return zone_ == nullptr ? seconds{0} : zone_->get_info(t).offset; }

 private:
  const date::time_zone* zone_ = nullptr;
  std::string name_ = "UTC";
};

std::string ClockText(date::local_seconds t) {
  auto day = date::floor<date::days>(t);
  auto minutes = std::chrono::duration_cast<Minutes>(t - day).count();
  return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

}  // namespace

std::vector<SunRiseDownInfo> SunRiseDownTime(const SunRiseDownCalculateParam& param) {
  Zone zone(param.Timezone);
  date::local_days first = LocalDay(param.StartDay);
  date::local_days last = LocalDay(param.EndDay);
  if (zone.ToSys(first) > zone.ToSys(last)) std::swap(first, last);
  if ((last - first).count() >= kMaxSunTableDays) last = first + date::days{kMaxSunTableDays - 1};

  std::vector<SunRiseDownInfo> rows;
  rows.reserve(static_cast<size_t>((last - first).count() + 1));
  for (date::local_days day = first; day <= last; day += date::days{1}) {
    date::sys_seconds midnight = zone.ToSys(day);
    // The solar day whose noon falls on this local date: in zones far from
    // their meridian that is the neighbouring UTC date's.
    double localNoonMinutes = 720.0 - 4.0 * param.Longitude +
                              static_cast<double>(zone.Offset(midnight + std::chrono::hours(12)).count()) / 60.0;
    date::sys_days reference = date::sys_days{day.time_since_epoch()} -
                               date::days{static_cast<int>(std::floor(localNoonMinutes / 1440.0))};
    double julianDay = static_cast<double>(reference.time_since_epoch().count()) + 2440587.5;
    SunEvents events = SunRiseSetUtc(julianDay, param.Latitude, param.Longitude, param.Height);

    auto at = [&](double minutes) {
      return date::sys_seconds{reference} + seconds{static_cast<int64_t>(std::floor(minutes * 60.0))};
    };
    date::sys_seconds rise = midnight, set = midnight;
    if (events.set) {
      set = at(*events.set);
      if (events.rise) rise = at(*events.rise);
    }
    date::year_month_day ymd{day};
    rows.push_back(SunRiseDownInfo{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                   static_cast<unsigned>(ymd.day()), ClockText(zone.ToLocal(rise)),
                                   ClockText(zone.ToLocal(set)), zone.Name(), zone.Offset(rise).count()});
  }
  return rows;
}

}  // namespace pylora::astro
