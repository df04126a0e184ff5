// The monitoring table of the diagnosis report: rows per device and status,
// counts and catalogue words per error code, and the notes of every record
// kind, with devices named by a stand-in project index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/servicehandler/monitor/alarm_catalogue.h"
#include "plugin/servicehandler/monitor/fake_project.h"
#include "plugin/servicehandler/monitor/service_fixture.h"

namespace pylora::screen {
// Found by argument lookup, so failures show the texts.
static void PrintTo(const MonitorInfoTableItemDetailNote& n, std::ostream* os) {
  *os << "{location=" << n.Location << " time=" << n.Time << " details=" << n.Details << "}";
}
}  // namespace pylora::screen

namespace pylora::monitor {
namespace {

namespace report = tandrel::report;
using screen::MonitorInfoTableItem;
using screen::MonitorInfoTableItemDetailNote;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CaptureLogger;
using testing::FakeProject;
using testing::ServiceFixture;

using Note = MonitorInfoTableItemDetailNote;

constexpr const char* kTime = "2024-03-05 14:07:09";
constexpr const char* kTwoLineTime = "2024-03-05\n14:07:09";
constexpr const char* kHall = "192.168.1.5:8001";  // model 5377, numbered card slots
constexpr const char* kPlain = "192.168.1.6:8001";  // a model without card numbers

template <class R>
R Record(ErrorCode code, AlarmStatus status = 1, float value = 0, float min = 0, float max = 0) {
  R r;
  r.Timestamp = kTime;
  r.AlarmStatus = status;
  r.ErrorCode = code;
  if constexpr (requires { r.Value; }) {
    r.Value = value;
    r.MinNormalValue = min;
    r.MaxNormalValue = max;
  }
  return r;
}

template <class R>
void Append(tandrel::List<R>& list, R r) {
  if (!list) list.emplace();
  list->push_back(std::move(r));
}

class PdfAlarmsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    service_->SetLogger(log_);
    project_->Add(kHall, "Hall", 5377);
    project_->Add(kPlain, "Hall", 4626);
    service_->SetProject(project_);
  }
  void Language(LanguageType lang) {
    ASSERT_EQ(testing::ReplyOf(service_->updateLanguageConfig(fmt::format(R"({{"languageType":{}}})", lang))).code, 0u);
  }
  void Unit(int64_t unit) {
    ASSERT_EQ(testing::ReplyOf(service_->updateEmailConfig(fmt::format(R"({{"temperatureType":{}}})", unit))).code,
              0u);
  }

  // The alarm row of one device.
  MonitorInfoTableItem AlarmRow(const report::AlarmInfoResult& info, const std::string& key = kHall) {
    auto rows = service_->GetPDFAlarms({key}, {info});
    EXPECT_EQ(rows.size(), 2u);
    return rows.size() == 2 ? rows[1] : MonitorInfoTableItem{};
  }
  // The only note of the alarm row.
  Note OnlyNote(const report::AlarmInfoResult& info, const std::string& key = kHall) {
    MonitorInfoTableItem row = AlarmRow(info, key);
    EXPECT_EQ(row.ProblemType.size(), 1u);
    if (row.ProblemType.size() != 1 || row.ProblemType[0].DetailNote.size() != 1) return {};
    return row.ProblemType[0].DetailNote[0];
  }

  std::shared_ptr<CaptureLogger> log_ = std::make_shared<CaptureLogger>();
  std::shared_ptr<FakeProject> project_ = std::make_shared<FakeProject>();
  std::shared_ptr<EmailAlarmService> service_ = StartService();
};

TEST_F(PdfAlarmsTest, EveryDeviceGetsItsFaultRowThenItsAlarmRow) {
  report::AlarmInfoResult a, b;
  Append(a.DeviceAlarmInfos, Record<report::DeviceAlarmInfo>(MainBoardTempHigh, 2, 90, 0, 80));
  Append(b.CabinetAlarmInfos, Record<report::CabinetAlarmInfo>(CabinetDisconnect, 1));

  auto rows = service_->GetPDFAlarms({kHall, kPlain}, {a, b});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Level, "Fault");
  EXPECT_THAT(rows[0].Count, ElementsAre("1"));
  EXPECT_EQ(rows[0].ProblemType[0].Desc, "Mainboard temperature too high.");
  EXPECT_EQ(rows[1], (MonitorInfoTableItem{"Alarm", {}, {}}));
  EXPECT_EQ(rows[2], (MonitorInfoTableItem{"Fault", {}, {}}));
  EXPECT_EQ(rows[3].Level, "Alarm");
  EXPECT_THAT(rows[3].Count, ElementsAre("1"));
  EXPECT_EQ(rows[3].ProblemType[0].Desc, "Ethernet cable disconnected.");

  EXPECT_THAT(service_->GetPDFAlarms({}, {a, b}), IsEmpty());
}

TEST_F(PdfAlarmsTest, KeysBeyondTheResultsGetTheRowsOfAnEmptyResult) {
  report::AlarmInfoResult a;
  Append(a.CabinetAlarmInfos, Record<report::CabinetAlarmInfo>(CabinetDisconnect, 2));
  auto rows = service_->GetPDFAlarms({kHall, kPlain, "10.0.0.9:80"}, {a});
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_THAT(rows[0].Count, ElementsAre("1"));
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_THAT(rows[i].Count, IsEmpty()) << i;
    EXPECT_THAT(rows[i].ProblemType, IsEmpty()) << i;
  }
  EXPECT_EQ(rows[4].Level, "Fault");
  EXPECT_EQ(rows[5].Level, "Alarm");
}

TEST_F(PdfAlarmsTest, RecordsBackToNormalNeverShow) {
  report::AlarmInfoResult info;
  Append(info.CabinetAlarmInfos, Record<report::CabinetAlarmInfo>(CabinetConnectNormal, 0));
  Append(info.DeviceAlarmInfos, Record<report::DeviceAlarmInfo>(MainBoardTempNormal, 0, 40, 0, 80));
  Append(info.CardAlarmInfos, Record<report::SubCardAlarmInfo>(SubCardNormal, 0));
  Append(info.InputFiberAlarmInfos, Record<report::InputFiberAlarmInfo>(InputFiberNormal, 0));
  Language(1);
  EXPECT_THAT(service_->GetPDFAlarms({kHall}, {info}),
              ElementsAre(MonitorInfoTableItem{"故障", {}, {}}, MonitorInfoTableItem{"告警", {}, {}}));
  EXPECT_THAT(EmailAlarmService::getAlarmErrorCount(0, info), ::testing::SizeIs(4));
  EXPECT_THAT(EmailAlarmService::getAlarmErrorCount(1, info), IsEmpty());
}

TEST_F(PdfAlarmsTest, OneProblemTypePerCodeCountsEveryListWithNotesInListOrder) {
  report::AlarmInfoResult info;
  // The module list is read after the cabinet list whatever the field order.
  auto module = Record<report::ModuleAlarmInfo>(CabinetVoltageHigh, 1, 6, 4.5f, 5.5f);
  module.Index = 7;
  Append(info.ModuleAlarmInfos, module);
  for (int8_t cabinet : {4, 1}) {
    auto r = Record<report::CabinetAlarmInfo>(CabinetVoltageHigh, 1, 6, 4.5f, 5.5f);
    r.CabinetIndex = cabinet;
    Append(info.CabinetAlarmInfos, r);
  }
  // Another code, and the same code with other statuses.
  Append(info.CabinetAlarmInfos, Record<report::CabinetAlarmInfo>(CabinetDisconnect, 1));
  Append(info.CabinetAlarmInfos, Record<report::CabinetAlarmInfo>(CabinetVoltageHigh, 2, 6, 4.5f, 5.5f));
  Append(info.CabinetAlarmInfos, Record<report::CabinetAlarmInfo>(CabinetVoltageHigh, 0, 5, 4.5f, 5.5f));

  MonitorInfoTableItem row = AlarmRow(info, kPlain);
  EXPECT_EQ(row.Level, "Alarm");
  // Ascending codes: 600 before 601.
  ASSERT_THAT(row.Count, ElementsAre("1", "3"));
  ASSERT_EQ(row.ProblemType.size(), 2u);
  EXPECT_EQ(row.ProblemType[0].Desc, "Ethernet cable disconnected.");
  const auto& voltage = row.ProblemType[1];
  EXPECT_EQ(voltage.Desc, "Cabinet voltage too high.");
  const auto catalogue = GetDescribe(CabinetVoltageHigh, model::English, ErrCode());
  EXPECT_THAT(voltage.PossibleCauses, ::testing::Not(IsEmpty()));
  EXPECT_EQ(voltage.PossibleCauses, catalogue.PossibleCauses);
  EXPECT_EQ(voltage.Suggestion, catalogue.Suggestion);
  EXPECT_THAT(voltage.DetailNote,
              ElementsAre(Note{"Hall_P1_5", kTwoLineTime, "CabinetVoltage6.0V \n Too high"},
                          Note{"Hall_P1_2", kTwoLineTime, "CabinetVoltage6.0V \n Too high"},
                          Note{"Hall_P1_1_8", kTwoLineTime, "CabinetVoltage6.0V \n Too high"}));

  EXPECT_EQ(EmailAlarmService::getAlarmErrorCount(2, info), (std::map<ErrorCode, int64_t>{{CabinetVoltageHigh, 1}}));
}

TEST_F(PdfAlarmsTest, SubCardsAreKeyedByCardTypeAndCode) {
  report::AlarmInfoResult info;
  auto phy = Record<report::SubCardAlarmInfo>(PHYTempNormal, 1, 50, 0, 80);
  phy.CardType = report::OutputSubCard;
  phy.CardID = 9;
  Append(info.CardAlarmInfos, phy);
  auto input = Record<report::SubCardAlarmInfo>(SubCardDisconnect, 1);
  input.CardType = report::InputSubCard;
  Append(info.CardAlarmInfos, input);

  EXPECT_EQ(EmailAlarmService::getAlarmErrorCount(1, info),
            (std::map<ErrorCode, int64_t>{{SubCardDisconnect, 1}, {OutPutInputCardErrCodeDiff + PHYTempNormal, 1}}));
  MonitorInfoTableItem row = AlarmRow(info);
  ASSERT_EQ(row.ProblemType.size(), 2u);
  EXPECT_EQ(row.ProblemType[0].Desc, "Input card disconnected");
  EXPECT_EQ(row.ProblemType[1].Desc, "Output card PHY temperature normal.");
  EXPECT_EQ(row.ProblemType[0].DetailNote[0].Details, "InputCardConnectIN 1: Input disconnected. \n ");
  EXPECT_EQ(row.ProblemType[0].DetailNote[0].Location, "Hall_IN1");
}

TEST_F(PdfAlarmsTest, NotesOfEveryRecordKind) {
  struct Case {
    const char* what;
    LanguageType lang;
    int64_t unit;
    report::AlarmInfoResult info;
    Note note;
    std::string key = kHall;
  };
  auto with = [](auto list, auto r) {
    report::AlarmInfoResult info;
    Append(info.*list, r);
    return info;
  };
  auto cabinet = [](ErrorCode code, float v, float min, float max, std::string ext = "") {
    auto r = Record<report::CabinetAlarmInfo>(code, 1, v, min, max);
    r.OutputCardId = 9;
    r.CabinetIndex = 2;
    r.ErrorCodeExtend = std::move(ext);
    return r;
  };
  auto module = Record<report::ModuleAlarmInfo>(ModuleTempHigh, 1, 36.6f, -10, 80);
  module.Index = 4;
  auto source = Record<report::SourceAlarmInfo>(ScreenSourceDisconnect);
  source.SourceName = "HDMI1";
  auto fan = Record<report::DeviceAlarmInfo>(MainBoardFanSpeedHigh, 1, 3000, 500, 2500);
  auto hot = Record<report::DeviceAlarmInfo>(MainBoardTempHigh, 1, 60.5f, 0, 60);
  auto port = Record<report::NetPortAlarmInfo>(VirtualNetPortDisConnect);
  port.NetPortIndex = 12;
  port.OutputCardID = 9;
  auto plainPort = Record<report::NetPortAlarmInfo>(NetPortDisconnect);
  plainPort.NetPortIndex = 3;
  plainPort.OutputCardID = 9;
  auto outPhy = Record<report::SubCardAlarmInfo>(PHYTempHigh, 1, 61, 10, 60);
  outPhy.CardType = report::OutputSubCard;
  outPhy.CardID = 9;
  outPhy.ErrorCodeExtend = R"([{"index":40,"value":61.0},{"index":41,"value":58.5}])";
  auto outTemp = Record<report::SubCardAlarmInfo>(SubCardTempHigh, 1, 65, 10, 60);
  outTemp.CardType = report::OutputSubCard;
  outTemp.CardID = 9;
  auto inVolt = Record<report::SubCardAlarmInfo>(SubCardVolHigh, 1, 5.1f, 4.5f, 5.0f);
  inVolt.CardType = report::InputSubCard;
  auto outLink = Record<report::SubCardAlarmInfo>(SubCardDisconnect);
  outLink.CardType = report::OutputSubCard;
  outLink.CardID = 9;
  auto mf = Record<report::MfCardAlarmInfo>(MfCardOffLine);
  mf.OutputCardId = 9;
  mf.Index = 2;
  auto sensor = Record<report::PeripheralAlarmInfo>(LightSensorOffLine);
  sensor.MfCardId = 0x0301;
  auto emitter = Record<report::TransmitterAlarmInfo>(TransmitterOffLine);
  emitter.Index = 255;
  auto fibre = Record<report::InputFiberAlarmInfo>(InputFiberDisconnect);
  fibre.SourceName = "SDI";
  fibre.FiberType = 1;

  using A = report::AlarmInfoResult;
  const Case cases[] = {
      {"cabinet voltage", 0, 0, with(&A::CabinetAlarmInfos, cabinet(CabinetVoltageLow, 4.2f, 4.5f, 5.5f)),
       {"Hall_OUT2_P1_3", kTwoLineTime, "CabinetVoltage4.2V \n Too low"}},
      {"cabinet voltage, Chinese", 1, 0, with(&A::CabinetAlarmInfos, cabinet(CabinetVoltageLow, 4.2f, 4.5f, 5.5f)),
       {"Hall_OUT2_P1_3", kTwoLineTime, "箱体电压4.2V \n 偏低"}},
      {"unknown device", 0, 0, with(&A::CabinetAlarmInfos, cabinet(CabinetVoltageLow, 4.2f, 4.5f, 5.5f)),
       {"_P1_3", kTwoLineTime, "CabinetVoltage4.2V \n Too low"}, "10.0.0.9:80"},
      {"cabinet humidity", 0, 0, with(&A::CabinetAlarmInfos, cabinet(CabinetHumidityHigh, 95.5f, 10, 90)),
       {"Hall_OUT2_P1_3", kTwoLineTime, "CabinetHumidity96% \n Too high"}},
      {"receiving-card PHYs", 0, 0,
       with(&A::CabinetAlarmInfos,
            cabinet(RvCardPhyHigh, 50, 10, 45, R"([{"index":40,"value":45.3},{"index":41,"value":50}])")),
       {"Hall_OUT2_P1_3", kTwoLineTime,
        "Receiving Card PHYTemperatureReceiving Card PHY PHY0 温度 45.3°C\nReceiving Card PHY PHY1 温度 50.0°C\n \n "
        "Too high"}},
      {"receiving card temperature", 0, 1, with(&A::CabinetAlarmInfos, cabinet(CabinetTempHigh, 25, 5, 20)),
       {"Hall_OUT2_P1_3", kTwoLineTime, "Receiving CardTemperature77.0°F \n Too high"}},
      {"power supplies", 0, 0,
       with(&A::CabinetAlarmInfos,
            cabinet(CabinetPowerDisconnect, 0, 0, 0, R"([{"index":0,"status":0},{"index":1,"status":2}])")),
       {"Hall_OUT2_P1_3", kTwoLineTime, "CabinetPower SupplyCabinet Power:Power 1: Normal  Power 2: Fault   \n "}},
      {"smoke", 1, 0, with(&A::CabinetAlarmInfos, cabinet(CabinetSmokeError, 1, 0, 0)),
       {"Hall_OUT2_P1_3", kTwoLineTime, "箱体烟雾箱体烟雾：有烟雾 \n "}},
      {"module temperature", 0, 1, with(&A::ModuleAlarmInfos, module),
       {"Hall_P1_1_5", kTwoLineTime, "ModuleTemperature97.9°F \n "}, kPlain},
      {"source", 0, 0, with(&A::SourceAlarmInfos, source),
       {"Hall_IN1_HDMI1", kTwoLineTime, "Input sourceConnectIN 1/HDMI1: Active source disconnected. \n "}},
      {"fan", 0, 0, with(&A::DeviceAlarmInfos, fan),
       {"Hall(192.168.1.5)", kTwoLineTime, "Fan (Chassis) speed too high. 3000r/m"}},
      {"mainboard in Fahrenheit", 0, 1, with(&A::DeviceAlarmInfos, hot),
       {"Hall(192.168.1.5)", kTwoLineTime, "Mainboard temperature too high. 140.9°F"}},
      {"port under an optical port", 0, 0, with(&A::NetPortAlarmInfos, port),
       {"Hall(192.168.1.5)", kTwoLineTime,
        "Ethernet port of OPT output portConnectOut 2_OPT 2_Port 12: Topologized cabinets added. Output "
        "disconnected. \n "}},
      {"Ethernet port", 0, 0, with(&A::NetPortAlarmInfos, plainPort),
       {"Hall(192.168.1.5)", kTwoLineTime,
        "Ethernet output portConnectPort 3: Topologized cabinets added. Output disconnected. \n "}},
      {"output-card PHYs", 0, 0, with(&A::CardAlarmInfos, outPhy),
       {"Hall_OUT2", kTwoLineTime, "OutputCard PHY  PHY0 温度 61.0°C\n PHY1 温度 58.5°C\n \n Too high"}},
      {"output-card PHYs in Fahrenheit", 0, 1, with(&A::CardAlarmInfos, outPhy),
       {"Hall_OUT2", kTwoLineTime, "OutputCard PHY  PHY0 温度 141.8°F\n PHY1 温度 137.3°F\n \n Too high"}},
      {"output-card temperature", 0, 0, with(&A::CardAlarmInfos, outTemp),
       {"Hall_OUT2", kTwoLineTime, "OutputCardTemperatureOutput Card 2 Temperature: 65.0°C. \n Too high"}},
      // The Chinese output-card word equals the PHY word; the value stays.
      {"output-card temperature, Chinese", 1, 0, with(&A::CardAlarmInfos, outTemp),
       {"Hall_OUT2", kTwoLineTime, "输出子卡温度OUT2：65.0°C \n 偏高"}},
      {"input-card voltage", 0, 0, with(&A::CardAlarmInfos, inVolt),
       {"Hall_IN1", kTwoLineTime, "InputCardVoltageInput Card 1 Voltage: 5.1V. \n Too high"}},
      {"output-card link", 0, 0, with(&A::CardAlarmInfos, outLink),
       {"Hall_OUT2", kTwoLineTime, "OutputCardConnectOUT 2: Output disconnected. \n "}},
      {"output-card link, Chinese", 1, 0, with(&A::CardAlarmInfos, outLink),
       {"Hall_OUT2", kTwoLineTime, "输出子卡连接OUT2：输出断开 \n "}},
      {"multifunction card", 0, 0, with(&A::MfCardAlarmInfos, mf),
       {"Hall_OUT2_P1_3", kTwoLineTime, "Multifunction cardConnectMultifunction card 3 Disconnected. \n "}},
      {"light sensor", 0, 0, with(&A::PeripheralAlarmInfos, sensor),
       {"Hall_IN2_P1", kTwoLineTime, "Light sensorConnectLight sensor 1 Disconnected. \n "}},
      {"emitter numbered in 8 bits", 0, 0, with(&A::TransmitterAlarmInfos, emitter),
       {"Hall_P1_256", kTwoLineTime, "3D emitterConnect3D Emitter 0: Disconnected. \n "}, kPlain},
      {"input fibre", 0, 0, with(&A::InputFiberAlarmInfos, fibre),
       {"Hall_IN1", kTwoLineTime, "input FiberConnectIN 1/SDI(Backup): Input disconnected. \n "}},
      {"input fibre, language 2", 2, 0, with(&A::InputFiberAlarmInfos, fibre),
       {"Hall_IN1", kTwoLineTime, "input FiberConnectIN 1/: Input disconnected. \n "}},
  };
  for (const Case& c : cases) {
    Language(c.lang);
    Unit(c.unit);
    EXPECT_EQ(OnlyNote(c.info, c.key), c.note) << c.what;
  }
}

TEST_F(PdfAlarmsTest, LevelsAndCatalogueWordsFollowLanguageTwoAsEnglish) {
  report::AlarmInfoResult info;
  Append(info.CabinetAlarmInfos, Record<report::CabinetAlarmInfo>(CabinetDisconnect, 2));
  Language(2);
  auto rows = service_->GetPDFAlarms({kHall}, {info});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Level, "Fault");
  EXPECT_EQ(rows[0].ProblemType[0].Desc, "Ethernet cable disconnected.");
  EXPECT_EQ(rows[0].ProblemType[0].DetailNote[0].Details,
            "Ethernet cableConnectEthernet cable between topologized cabinets disconnected. \n ");
  EXPECT_EQ(rows[1].Level, "Alarm");
}

TEST_F(PdfAlarmsTest, ControllerCodeOutsideTheCatalogueGivesEmptyDetailsAndALogLine) {
  report::AlarmInfoResult info;
  Append(info.DeviceAlarmInfos, Record<report::DeviceAlarmInfo>(UnknownErrorCode, 1, 3, 1, 2));
  MonitorInfoTableItem row = AlarmRow(info);
  ASSERT_THAT(row.Count, ElementsAre("1"));
  EXPECT_EQ(row.ProblemType[0].Desc, "");
  EXPECT_THAT(row.ProblemType[0].PossibleCauses, IsEmpty());
  EXPECT_THAT(row.ProblemType[0].Suggestion, IsEmpty());
  EXPECT_EQ(row.ProblemType[0].DetailNote[0], (Note{"Hall(192.168.1.5)", kTwoLineTime, ""}));
  EXPECT_TRUE(log_->Has("ERROR this errorCode not exist 101"));
}

TEST_F(PdfAlarmsTest, SourceLocationsAreLoggedAndDevicesLookedUpByKey) {
  report::AlarmInfoResult info;
  auto source = Record<report::SourceAlarmInfo>(ScreenSourceDisconnect, 2);
  source.SourceName = "DP1";
  source.InputCardID = 1;
  Append(info.SourceAlarmInfos, source);
  auto rows = service_->GetPDFAlarms({kHall}, {info});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ProblemType[0].DetailNote[0].Location, "Hall_IN2_DP1");
  EXPECT_EQ(log_->Count("INFO ConstructPDFByAlarmStatus Location Hall_IN2_DP1"), 1u);
  EXPECT_THAT(project_->Asked(), ElementsAre(kHall, kHall));
}

TEST_F(PdfAlarmsTest, WithoutAProjectIndexDevicesAreUnnamed) {
  project_.reset();  // the service holds the index weakly
  report::AlarmInfoResult info;
  Append(info.DeviceAlarmInfos, Record<report::DeviceAlarmInfo>(MainBoardTempHigh, 1, 90, 0, 80));
  EXPECT_EQ(OnlyNote(info).Location, "(192.168.1.5)");
}

TEST(PdfTemperatureTextTest, PhyLinesOnlyForThePhyKindAndNoneFromABadExtension) {
  const std::string ext = R"([{"index":42,"value":-3.25}])";
  EXPECT_EQ(getTempCurrentValue(0, model::English, ext, "OutputCard PHY ", 1, text::OutputCardPHY), " PHY2 温度 -3.2°C\n");
  EXPECT_EQ(getTempCurrentValue(0, model::Chinese, ext, "接收卡PHY", 1, text::CabinetPHY), "接收卡PHY PHY2 温度 -3.2°C\n");
  EXPECT_EQ(getTempCurrentValue(0, model::English, ext, "Module", 45, text::CabinetPHY), "45.0°C");
  EXPECT_EQ(getTempCurrentValue(1, model::English, ext, "", 25, text::OutputCardPHY), "77.0°F");
  EXPECT_EQ(getTempCurrentValue(0, model::English, "{not json", "OutputCard PHY ", 1, text::OutputCardPHY), "");
  EXPECT_EQ(getTempCurrentValue(0, model::English, "", "OutputCard PHY ", 1, text::OutputCardPHY), "");
  // An index far below 40 wraps instead of overflowing.
  EXPECT_EQ(getTempCurrentValue(0, model::English, R"([{"index":-9223372036854775808,"value":1}])",
                                "OutputCard PHY ", 1, text::OutputCardPHY),
            " PHY9223372036854775768 温度 1.0°C\n");
}

}  // namespace
}  // namespace pylora::monitor
