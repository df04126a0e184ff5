// Daily alarm mail limits: per screen and error code, counted per report,
// emptied every 24 hours on the service's clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/servicehandler/monitor/service_fixture.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace pylora::monitor {
namespace {

using testing::ServiceFixture;
namespace report = tandrel::report;

// One report of a screen with one cabinet record per code.
AlarmData Report(const std::string& screen, std::vector<ErrorCode> codes) {
  AlarmData d;
  d.ScreenID = screen;
  d.DeviceName = "Hall";
  d.CabinetAlarmInfoList.emplace();
  for (ErrorCode c : codes) {
    report::CabinetAlarmInfo r;
    r.ErrorCode = c;
    r.AlarmStatus = 1;
    r.Timestamp = "2024-03-05 14:07:09";
    d.CabinetAlarmInfoList->push_back(r);
  }
  return d;
}

class AlarmLimitsTest : public ServiceFixture {
 protected:
  void SetLimit(const std::string& screen, int64_t limit) {
    ASSERT_EQ(Configure(*service_, fmt::format(R"({{"screenId":"{}","alarmCountLimit":{}}})", screen, limit)).code, 0u);
  }
  size_t Rows(const std::string& screen, std::vector<ErrorCode> codes) {
    return service_->constructEmailAlarmList(Report(screen, std::move(codes))).size();
  }
  // Moves the clock and waits until the reset it may trigger has run.
  void AdvanceDays(int days) {
    for (int i = 0; i < days; ++i) {
      service_->RaiseAlarmCount("probe", "probe");
      clock_->Advance(std::chrono::hours(24));
      ASSERT_TRUE(testsupport::WaitFor([&] { return service_->AlarmCounts("probe")->empty(); },
                                       std::chrono::seconds(10)));
    }
  }

  std::shared_ptr<EmailAlarmService> service_ = StartService();
};

TEST_F(AlarmLimitsTest, LimitOneLetsTheFirstReportThroughUntilTheDailyReset) {
  SetLimit("s", 1);
  EXPECT_EQ(Rows("s", {CabinetVoltageHigh}), 1u);
  EXPECT_EQ(Rows("s", {CabinetVoltageHigh}), 0u);
  EXPECT_EQ(Rows("s", {CabinetVoltageLow}), 1u) << "each code has its own count";
  EXPECT_EQ((*service_->AlarmCounts("s"))["s-601"], 1);

  clock_->Advance(std::chrono::hours(23));
  EXPECT_EQ(Rows("s", {CabinetVoltageHigh}), 0u);
  AdvanceDays(1);
  EXPECT_EQ(Rows("s", {CabinetVoltageHigh}), 1u);
  EXPECT_EQ(Rows("s", {CabinetVoltageHigh}), 0u);
  // Re-armed from the previous reset, not from midnight or the last mail.
  AdvanceDays(1);
  EXPECT_EQ(Rows("s", {CabinetVoltageHigh}), 1u);
}

TEST_F(AlarmLimitsTest, ACodeCountsOncePerReportHoweverManyRecordsCarryIt) {
  SetLimit("s", 2);
  EXPECT_EQ(Rows("s", {CabinetVoltageHigh, CabinetVoltageHigh, CabinetVoltageLow}), 3u);
  EXPECT_EQ(*service_->AlarmCounts("s"), (std::map<std::string, int64_t>{{"s-601", 1}, {"s-602", 1}}));
  EXPECT_EQ(Rows("s", {CabinetVoltageHigh}), 1u);
  EXPECT_EQ(Rows("s", {CabinetVoltageHigh}), 0u) << "the third report is held back";
  EXPECT_EQ((*service_->AlarmCounts("s"))["s-601"], 2) << "a held-back record counts nothing";
}

TEST_F(AlarmLimitsTest, LimitMinusOneNeverHoldsBackButStillCounts) {
  SetLimit("s", -1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Rows("s", {CabinetTempHigh}), 1u);
  EXPECT_EQ((*service_->AlarmCounts("s"))["s-603"], 5);
}

TEST_F(AlarmLimitsTest, LimitZeroPassesACodeOnlyWhileItIsNew) {
  SetLimit("s", 0);
  // The first check makes the screen's table, the second enters the key:
  // both pass; from then on the count of 1 has reached the limit.
  EXPECT_EQ(Rows("s", {CabinetTempHigh, CabinetTempHigh, CabinetTempHigh}), 2u);
  EXPECT_EQ(Rows("s", {CabinetTempHigh}), 0u);
  EXPECT_EQ(Rows("s", {CabinetTempLow}), 1u);
  EXPECT_EQ(Rows("s", {CabinetTempLow}), 0u);
}

TEST_F(AlarmLimitsTest, AScreenWithoutSettingsGetsNoRowsAndNoCounts) {
  EXPECT_EQ(Rows("none", {CabinetVoltageHigh}), 0u);
  EXPECT_FALSE(service_->AlarmCounts("none"));
  EXPECT_TRUE(service_->isExceedAlarmLimit("none", "none-601"));
}

TEST_F(AlarmLimitsTest, ResetEmptiesOnlyExistingTablesAndCommand77EmptiesItsScreen) {
  SetLimit("a", 1);
  SetLimit("b", 1);
  EXPECT_EQ(Rows("a", {CabinetVoltageHigh}), 1u);
  EXPECT_EQ(Rows("b", {CabinetVoltageHigh}), 1u);
  SetLimit("a", 1);  // the same settings again: a's counts start anew
  EXPECT_EQ(Rows("a", {CabinetVoltageHigh}), 1u);
  EXPECT_EQ(Rows("b", {CabinetVoltageHigh}), 0u);

  SetLimit("c", 1);
  AdvanceDays(1);
  EXPECT_TRUE(service_->AlarmCounts("a")->empty());
  EXPECT_TRUE(service_->AlarmCounts("b")->empty());
  EXPECT_FALSE(service_->AlarmCounts("c")) << "a screen never checked gets no table";
}

}  // namespace
}  // namespace pylora::monitor
