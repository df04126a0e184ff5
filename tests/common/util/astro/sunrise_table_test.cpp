#include "common/util/astro/sunrise_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace pylora::astro {
namespace {

using ::testing::Each;
using ::testing::Field;

// Minutes after midnight of an "HH:MM" text.
int Minutes(const std::string& hhmm) { return std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(3, 2)); }

SunRiseDownCalculateParam Place(std::string zone, double latitude, double longitude, Date from, Date to) {
  SunRiseDownCalculateParam p;
  p.Timezone = std::move(zone);
  p.Latitude = latitude;
  p.Longitude = longitude;
  p.StartDay = from;
  p.EndDay = to;
  return p;
}

struct PublishedDay {
  const char* city;
  const char* zone;
  double latitude, longitude;
  Date date;
  const char* sunrise;  // local time as published, rounded to the minute
  const char* sunset;
  int64_t offset;
};

// Published almanac times; the table cuts seconds off, so it may read one
// minute below a rounded time, and the formulas differ by about a minute.
TEST(SunRiseDownTimeTest, MatchesPublishedTimesOfCities) {
  const PublishedDay days[] = {
      {"Berlin, midsummer", "Europe/Berlin", 52.52, 13.405, {2024, 6, 21}, "04:43", "21:33", 7200},
      {"Berlin, midwinter", "Europe/Berlin", 52.52, 13.405, {2024, 12, 21}, "08:15", "15:54", 3600},
      {"New York, midsummer", "America/New_York", 40.7128, -74.0060, {2024, 6, 20}, "05:25", "20:31", -14400},
      {"London, midwinter", "Europe/London", 51.5074, -0.1278, {2024, 12, 21}, "08:04", "15:53", 0},
      {"Sydney, midsummer", "Australia/Sydney", -33.8688, 151.2093, {2024, 12, 21}, "05:41", "20:05", 39600},
      {"Tokyo, midsummer", "Asia/Tokyo", 35.6762, 139.6503, {2024, 6, 21}, "04:25", "19:00", 32400},
  };
  for (const PublishedDay& d : days) {
    std::vector<SunRiseDownInfo> rows = SunRiseDownTime(Place(d.zone, d.latitude, d.longitude, d.date, d.date));
    ASSERT_EQ(rows.size(), 1u) << d.city;
    const SunRiseDownInfo& row = rows[0];
    EXPECT_EQ(row.Year, d.date.Year) << d.city;
    EXPECT_EQ(row.Month, d.date.Month) << d.city;
    EXPECT_EQ(row.Day, d.date.Day) << d.city;
    EXPECT_LE(std::abs(Minutes(row.SunRise) - Minutes(d.sunrise)), 2) << d.city << " sunrise " << row.SunRise;
    EXPECT_LE(std::abs(Minutes(row.SunDown) - Minutes(d.sunset)), 2) << d.city << " sunset " << row.SunDown;
    EXPECT_EQ(row.Timezone, d.zone) << d.city;
    EXPECT_EQ(row.TimezoneOffset, d.offset) << d.city;
  }
}

TEST(SunRiseDownTimeTest, OffsetFollowsTheClockChangesWithOneRowPerDate) {
  struct Case {
    Date from, to;
    std::vector<std::pair<int64_t, int64_t>> days;  // day of month, offset
  };
  const Case cases[] = {
      {{2024, 3, 30}, {2024, 4, 1}, {{30, 3600}, {31, 7200}, {1, 7200}}},     // spring forward on the 31st
      {{2024, 10, 26}, {2024, 10, 28}, {{26, 7200}, {27, 3600}, {28, 3600}}},  // fall back on the 27th
  };
  for (const Case& c : cases) {
    std::vector<SunRiseDownInfo> rows = SunRiseDownTime(Place("Europe/Berlin", 52.52, 13.405, c.from, c.to));
    ASSERT_EQ(rows.size(), c.days.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].Day, c.days[i].first);
      EXPECT_EQ(rows[i].TimezoneOffset, c.days[i].second) << "day " << rows[i].Day;
    }
  }
  // The clock moved an hour, the sun only a minute or two.
  std::vector<SunRiseDownInfo> spring = SunRiseDownTime(Place("Europe/Berlin", 52.52, 13.405, {2024, 3, 30}, {2024, 3, 31}));
  EXPECT_NEAR(Minutes(spring[1].SunRise) - Minutes(spring[0].SunRise), 60 - 2, 2);
}

TEST(SunRiseDownTimeTest, PolarDayAndPolarNightReadMidnightTwice) {
  for (Date date : {Date{2024, 6, 21}, Date{2024, 12, 21}}) {
    std::vector<SunRiseDownInfo> rows = SunRiseDownTime(Place("Europe/Oslo", 69.6492, 18.9553, date, date));  // Tromso
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].SunRise, "00:00") << date.Month;
    EXPECT_EQ(rows[0].SunDown, "00:00") << date.Month;
    EXPECT_EQ(rows[0].TimezoneOffset, date.Month == 6 ? 7200 : 3600);
  }
}

TEST(SunRiseDownTimeTest, EmptyOrUnknownZoneGivesUtc) {
  for (const char* zone : {"", "Mars/Olympus_Mons", "../../etc/passwd"}) {
    std::vector<SunRiseDownInfo> rows = SunRiseDownTime(Place(zone, 51.4779, -0.0015, {2024, 6, 21}, {2024, 6, 22}));
    ASSERT_EQ(rows.size(), 2u) << zone;
    EXPECT_THAT(rows, Each(Field(&SunRiseDownInfo::Timezone, "UTC"))) << zone;
    EXPECT_THAT(rows, Each(Field(&SunRiseDownInfo::TimezoneOffset, 0))) << zone;
    // Greenwich in June: about 03:43 UTC and 20:21 UTC.
    EXPECT_NEAR(Minutes(rows[0].SunRise), 3 * 60 + 43, 2) << zone;
    EXPECT_NEAR(Minutes(rows[0].SunDown), 20 * 60 + 21, 2) << zone;
  }
}

TEST(SunRiseDownTimeTest, RangeRunsForwardAndDatesRollOver) {
  auto berlin = [](Date from, Date to) { return SunRiseDownTime(Place("Europe/Berlin", 52.52, 13.405, from, to)); };
  std::vector<SunRiseDownInfo> forward = berlin({2024, 2, 27}, {2024, 3, 2});
  ASSERT_EQ(forward.size(), 5u);  // a leap year
  EXPECT_EQ(forward[2].Month, 2);
  EXPECT_EQ(forward[2].Day, 29);
  EXPECT_EQ(forward[3].Month, 3);
  EXPECT_EQ(forward[3].Day, 1);
  EXPECT_EQ(berlin({2024, 3, 2}, {2024, 2, 27}), forward);
  EXPECT_EQ(berlin({2024, 6, 21}, {2024, 6, 21}).size(), 1u);
  // Month 13 is January of the next year, day 0 the last of the month before.
  EXPECT_EQ(berlin({2023, 13, 1}, {2023, 13, 1}), berlin({2024, 1, 1}, {2024, 1, 1}));
  EXPECT_EQ(berlin({2024, 3, 0}, {2024, 3, 0}), berlin({2024, 2, 29}, {2024, 2, 29}));
  EXPECT_EQ(berlin({2024, 0, 31}, {2024, 0, 31}), berlin({2023, 12, 31}, {2023, 12, 31}));
}

TEST(SunRiseDownTimeTest, HeightWidensTheDay) {
  SunRiseDownCalculateParam ground = Place("Europe/Berlin", 52.52, 13.405, {2024, 6, 21}, {2024, 6, 21});
  SunRiseDownCalculateParam tower = ground;
  tower.Height = 368;
  SunRiseDownInfo low = SunRiseDownTime(ground)[0], high = SunRiseDownTime(tower)[0];
  EXPECT_LT(Minutes(high.SunRise), Minutes(low.SunRise));
  EXPECT_GT(Minutes(high.SunDown), Minutes(low.SunDown));
}

TEST(SunRiseDownTimeTest, AbsurdRangesStayBounded) {
  std::vector<SunRiseDownInfo> rows =
      SunRiseDownTime(Place("UTC", 0, 0, {INT64_MIN, INT64_MIN, INT64_MIN}, {INT64_MAX, INT64_MAX, INT64_MAX}));
  EXPECT_EQ(rows.size(), static_cast<size_t>(kMaxSunTableDays));
}

TEST(SunRiseDownTimeTest, RequestAndRowsUseTheirJsonNames) {
  SunRiseDownCalculateParam p;
  ASSERT_FALSE(json::Decode(
      R"({"timezone":"Asia/Tokyo","longitude":139.6,"latitude":35.6,"height":4,"startDay":{"year":2024,"MONTH":6,"Day":1},"endDay":{"Year":2024,"Month":6,"Day":2}})",
      &p));
  EXPECT_EQ(p.Timezone, "Asia/Tokyo");
  EXPECT_EQ(p.StartDay, (Date{2024, 6, 1}));
  EXPECT_EQ(p.EndDay, (Date{2024, 6, 2}));
  EXPECT_EQ(p.Height, 4);
  EXPECT_EQ(json::Encode(SunRiseDownInfo{2024, 6, 1, "04:25", "18:52", "Asia/Tokyo", 32400}),
            R"({"year":2024,"month":6,"day":1,"sunrise":"04:25","sunset":"18:52","timezone":"Asia/Tokyo","timezoneOffset":32400})");
}

}  // namespace
}  // namespace pylora::astro
