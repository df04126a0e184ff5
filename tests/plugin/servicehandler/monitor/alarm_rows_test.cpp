// Alarm mail rows built from device records, compared byte for byte in both
// languages and temperature units.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "plugin/servicehandler/monitor/service_fixture.h"

namespace pylora::monitor {
namespace {

namespace report = tandrel::report;
using screen::Alarm;
using testing::CaptureLogger;
using testing::ServiceFixture;

// The fields of a row, for whole-row comparisons.
struct Row {
  std::string Name, Status, Date;
  int AlarmStatus = 0;
  std::string Index, Device, Location, Value, NormalRange;
  bool operator==(const Row&) const = default;
};
Row Of(const Alarm& a) {
  return {a.Name, a.Status, a.Date, a.AlarmStatus, a.Index, a.Device, a.Location, a.Value, a.NormalRange};
}
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{Name=" << r.Name << " Status=" << r.Status << " Date=" << r.Date << " AlarmStatus=" << r.AlarmStatus
      << " Index=" << r.Index << " Device=" << r.Device << " Location=" << r.Location << " Value=" << r.Value
      << " NormalRange=" << r.NormalRange << "}";
}

Row NameOnly() {
  Row r;
  r.Name = "Hall";
  return r;
}

constexpr const char* kTime = "2024-03-05 14:07:09";

class AlarmRowsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    service_->SetLogger(log_);
    ASSERT_EQ(Configure(*service_, R"({"screenId":"s","alarmCountLimit":3})").code, 0u);
  }
  void Language(LanguageType lang) {
    ASSERT_EQ(testing::ReplyOf(service_->updateLanguageConfig(fmt::format(R"({{"languageType":{}}})", lang))).code, 0u);
  }
  void Unit(int64_t unit) {
    ASSERT_EQ(testing::ReplyOf(service_->updateEmailConfig(fmt::format(R"({{"temperatureType":{}}})", unit))).code,
              0u);
  }

  static report::CabinetAlarmInfo Cabinet(ErrorCode code, float v, float min, float max, uint8_t status = 1) {
    report::CabinetAlarmInfo r;
    r.Timestamp = kTime;
    r.AlarmStatus = status;
    r.ErrorCode = code;
    r.Value = v;
    r.MinNormalValue = min;
    r.MaxNormalValue = max;
    r.CabinetIndex = 1;
    return r;
  }

  std::shared_ptr<CaptureLogger> log_ = std::make_shared<CaptureLogger>();
  std::shared_ptr<EmailAlarmService> service_ = StartService();
};

TEST_F(AlarmRowsTest, CabinetRowsByQuantity) {
  struct Case {
    LanguageType lang;
    int64_t unit;
    report::CabinetAlarmInfo record;
    Row row;
  };
  auto extended = [](report::CabinetAlarmInfo r, std::string ext) {
    r.ErrorCodeExtend = std::move(ext);
    return r;
  };
  Case cases[] = {
      {0, 0, Cabinet(601, 26.0f, 20.0f, 24.0f),
       {"Hall", "Alarm", kTime, 1, "Voltage", "CabinetVoltage", "Hall_P1_2", "CabinetVoltage26.0V \n Too high",
        "20.0V＜=Measured＜=24.0V"}},
      {1, 0, Cabinet(601, 26.0f, 20.0f, 24.0f),
       {"Hall", "告警", kTime, 1, "电压", "箱体电压", "Hall_P1_2", "箱体电压26.0V \n 偏高", "20.0V＜=采集值＜=24.0V"}},
      {0, 0, Cabinet(612, 22.0f, 20.0f, 24.0f, 0),
       {"Hall", "Recovered", kTime, 0, "Voltage", "CabinetVoltage", "Hall_P1_2", "CabinetVoltage22.0V \n ",
        "20.0V＜=Measured＜=24.0V"}},
      {0, 0, Cabinet(630, 55.4f, 10, 90),
       {"Hall", "Alarm", kTime, 1, "Humidity", "CabinetHumidity", "Hall_P1_2", "CabinetHumidity55% \n ",
        "10%＜Measured＜90%"}},
      {0, 1, Cabinet(603, 25, 0, 70),
       {"Hall", "Alarm", kTime, 1, "Temperature", "Receiving CardTemperature", "Hall_P1_2",
        "Receiving CardTemperature77.0°F \n ", "32.0°F＜Measured＜158.0°F"}},
      {0, 0, extended(Cabinet(624, 50, 10, 45), R"([{"index":40,"value":45.3},{"index":41,"value":50}])"),
       {"Hall", "Alarm", kTime, 1, "Temperature", "Receiving Card PHYTemperature", "Hall_P1_2",
        "Receiving Card PHYTemperatureReceiving card PHY 40 Temperature: 45.3°C Receiving card PHY 41 Temperature: "
        "50.0°C  \n Too high",
        "10.0°C＜Measured＜45.0°C"}},
      {0, 0, extended(Cabinet(904, 0, 0, 0, 2), R"([{"index":0,"status":0},{"index":1,"status":2}])"),
       {"Hall", "Fault", kTime, 2, "Power Supply", "CabinetPower Supply", "Hall_P1_2",
        "Cabinet Power:Power 1: Normal  Power 2: Fault  ", "All power supplies to the container are normal"}},
      {1, 0, Cabinet(620, 1, 0, 0),
       {"Hall", "告警", kTime, 1, "烟雾", "箱体烟雾", "Hall_P1_2", "箱体烟雾：有烟雾", "箱体烟雾：无烟雾"}},
      {0, 0, Cabinet(600, 0, 0, 0),
       {"Hall", "Alarm", kTime, 1, "Connect", "Ethernet cableConnect", "Hall_P1_2",
        "Ethernet cable between topologized cabinets disconnected.",
        "Topologized cabinets connected by Ethernet cable or they have been removed."}},
      // A quantity without a rule of its own keeps the plain value.
      {0, 0, Cabinet(622, 1.25f, 0, 0),
       {"Hall", "Alarm", kTime, 1, "Cabling", "ModuleCabling", "Hall_P1_2", "1.2", ""}},
      // Outside the category table: only the early fields.
      {0, 0, Cabinet(605, 1, 0, 0), {"Hall", "", "", 0, "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    Language(c.lang);
    Unit(c.unit);
    EXPECT_EQ(Of(service_->constructCabinetAlarm(0, "Hall", c.record)), c.row) << c.record.ErrorCode;
  }
  auto card = Cabinet(601, 26.0f, 20.0f, 24.0f);
  card.OutputCardId = 9;
  card.NetPortIndex = 0;
  card.CabinetIndex = 2;
  Language(0);
  EXPECT_EQ(service_->constructCabinetAlarm(5377, "Hall", card).Location, "Hall_OUT2_P1_3");
  EXPECT_EQ(service_->constructCabinetAlarm(4626, "Hall", card).Location, "Hall_P1_3");
}

TEST_F(AlarmRowsTest, ModuleRowsUseTheStrictRangeAndTheirOwnPosition) {
  report::ModuleAlarmInfo m;
  m.Timestamp = kTime;
  m.AlarmStatus = 2;
  m.ErrorCode = 607;
  m.Value = 26.0f;
  m.MinNormalValue = 20.0f;
  m.MaxNormalValue = 24.0f;
  m.Index = 4;
  EXPECT_EQ(Of(service_->constructModuleAlarm(0, "Hall", m)),
            (Row{"Hall", "Fault", kTime, 2, "Voltage", "ModuleVoltage", "Hall_P1_1_5", "ModuleVoltage26.0V \n Too high",
                 "20.0V＜Measured＜24.0V"}));
  m.ErrorCode = 609;
  m.Value = 36.6f;
  m.MinNormalValue = -10;
  m.MaxNormalValue = 80;
  Unit(1);
  EXPECT_EQ(service_->constructModuleAlarm(0, "Hall", m).Value, "ModuleTemperature97.9°F \n ");
  EXPECT_EQ(service_->constructModuleAlarm(0, "Hall", m).NormalRange, "14.0°F＜Measured＜176.0°F");
  m.ErrorCode = 622;
  Language(1);
  EXPECT_EQ(service_->constructModuleAlarm(0, "Hall", m).Value, "模组排线：故障");
  EXPECT_EQ(service_->constructModuleAlarm(0, "Hall", m).NormalRange, "模组排线：正常");
  m.ErrorCode = 630;  // humidity has no module rule: the plain value
  EXPECT_EQ(service_->constructModuleAlarm(0, "Hall", m).Value, "36.6");
}

TEST_F(AlarmRowsTest, ControllerRowsNameTheDeviceByItsAddress) {
  report::DeviceAlarmInfo d;
  d.Timestamp = kTime;
  d.AlarmStatus = 1;
  d.ErrorCode = 200;
  d.Value = 3000;
  d.MinNormalValue = 500;
  d.MaxNormalValue = 2500;
  EXPECT_EQ(Of(service_->constructDeviceAlarm("Hall", "192.168.1.5", d)),
            (Row{"Hall", "Alarm", kTime, 1, "Speed", "MainBoardFanSpeed", "Hall(192.168.1.5)",
                 "Fan (Chassis) speed too high. 3000r/m", "500r/m＜Measured＜2500r/m"}));
  Language(1);
  EXPECT_EQ(service_->constructDeviceAlarm("Hall", "1.2.3.4", d).Value, "机箱风扇转速偏高 3000r/m");
  d.ErrorCode = 110;
  EXPECT_EQ(service_->constructDeviceAlarm("Hall", "1.2.3.4", d).Value, "设备备份：主工作、备工作");
  Language(0);
  d.ErrorCode = 104;
  d.Value = 81;
  d.MinNormalValue = 0;
  d.MaxNormalValue = 80;
  EXPECT_EQ(service_->constructDeviceAlarm("Hall", "1.2.3.4", d).Value, "MainBoardTemperature81.0°C \n ");
  d.ErrorCode = 101;
  EXPECT_EQ(Of(service_->constructDeviceAlarm("Hall", "1.2.3.4", d)), Row{});
  EXPECT_TRUE(log_->Has("ERROR this errorCodeValue not exist 101"));
  d.ErrorCode = 112;  // in the category table, not in the catalogue: the row is built on
  Alarm a = service_->constructDeviceAlarm("Hall", "1.2.3.4", d);
  EXPECT_EQ(a.Device, "DeviceBackupConnect");
  EXPECT_EQ(a.Value, "");
  EXPECT_TRUE(log_->Has("ERROR this errorCodeValue not exist 112"));
}

TEST_F(AlarmRowsTest, StatusThreeGivesNoStatusTextButKeepsItsNumber) {
  Alarm a = service_->constructCabinetAlarm(0, "Hall", Cabinet(601, 26.0f, 20.0f, 24.0f, 3));
  EXPECT_EQ(a.Status, "");
  EXPECT_EQ(a.AlarmStatus, 3);
}

TEST_F(AlarmRowsTest, SourceAndFibreRowsPrefixTheInputCard) {
  report::SourceAlarmInfo s;
  s.Timestamp = kTime;
  s.AlarmStatus = 1;
  s.ErrorCode = 300;
  s.SourceName = "HDMI1";
  EXPECT_EQ(Of(service_->constructSourceAlarm(5378, "Hall", s)),
            (Row{"Hall", "Alarm", kTime, 1, "Connect", "Input sourceConnect", "Hall_IN1_HDMI1",
                 "IN 1/HDMI1: Active source disconnected.", "IN 1/HDMI1: Active source connected."}));
  Language(1);
  EXPECT_EQ(service_->constructSourceAlarm(5378, "Hall", s).Value, "IN1_HDMI1：上屏源断开");
  EXPECT_EQ(service_->constructSourceAlarm(4626, "Hall", s).Value, "HDMI1：上屏源断开");

  report::InputFiberAlarmInfo f;
  f.Timestamp = kTime;
  f.AlarmStatus = 2;
  f.ErrorCode = 1500;
  f.SourceName = "ST1";
  f.FiberType = 1;
  f.InputCardID = 1;
  EXPECT_EQ(Of(service_->constructInputFiberAlarm(5377, "Hall", f)),
            (Row{"Hall", "故障", kTime, 2, "连接", "输入光口连接", "Hall_IN2_ST1(备)", "IN2_ST1(备)：输入断开",
                 "IN2_ST1(备)：输入连接"}));
  Language(2);
  Alarm a = service_->constructInputFiberAlarm(0, "Hall", f);
  EXPECT_EQ(a.Location, "Hall_");
  EXPECT_EQ(a.Value, ": Input disconnected.");
  EXPECT_EQ(a.NormalRange, ": Input connected.");
}

TEST_F(AlarmRowsTest, NetPortRowsNumberPortsUnderAnOpticalPort) {
  report::NetPortAlarmInfo p;
  p.Timestamp = kTime;
  p.AlarmStatus = 1;
  p.ErrorCode = 406;
  p.OutputCardID = 1;
  p.OutputPortType = 5;
  p.NetPortIndex = 13;
  EXPECT_EQ(Of(service_->constructNetPortAlarm(0, "Hall", "10.0.0.2", p)),
            (Row{"Hall", "Alarm", kTime, 1, "Connect", "Ethernet port of OPT output portConnect", "Hall(10.0.0.2)",
                 "Out 2_OPT 2_Port 13: Topologized cabinets added. Output disconnected.",
                 "Out 2_OPT 2_Port 13: Topologized cabinets added. Output connected."}));
  struct Case {
    uint8_t type;
    int8_t index;
    uint8_t card;
    const char* value;
  } cases[] = {
      {5, 0, 1, "Out 2_OPT 1_Port 0: Topologized cabinets added. Output disconnected."},
      {3, 13, 1, "Out 2_OPT 1_Port 13: Topologized cabinets added. Output disconnected."},
      {5, 13, 255, "OPT 2_Port 13: Topologized cabinets added. Output disconnected."},
  };
  for (const Case& c : cases) {
    p.OutputPortType = c.type;
    p.NetPortIndex = c.index;
    p.OutputCardID = c.card;
    EXPECT_EQ(service_->constructNetPortAlarm(0, "Hall", "10.0.0.2", p).Value, c.value) << int(c.type);
  }
  p.ErrorCode = 400;
  EXPECT_EQ(service_->constructNetPortAlarm(0, "Hall", "10.0.0.2", p).Value,
            "Port 13: Topologized cabinets added. Output disconnected.");
}

TEST_F(AlarmRowsTest, SubCardRowsNumberTheCardByModel) {
  report::SubCardAlarmInfo c;
  c.Timestamp = kTime;
  c.AlarmStatus = 1;
  c.CardType = 1;
  c.CardID = 9;
  c.ErrorCode = 1002;
  c.Value = 80;
  c.MinNormalValue = 0;
  c.MaxNormalValue = 70;
  EXPECT_EQ(Of(service_->constructSubCardAlarm(5377, "Hall", "1.2.3.4", c)),
            (Row{"Hall", "Alarm", kTime, 1, "Temperature", "OutputCard", "Hall_OUT2",
                 "Output Card 2 Temperature: 80.0°C.", "0.0°C＜Measured＜70.0°C"}));
  EXPECT_EQ(Of(service_->constructSubCardAlarm(4626, "Hall", "1.2.3.4", c)),
            (Row{"Hall", "Alarm", kTime, 1, "Temperature", "OutputCard", "Hall", "Output Card 0 Temperature: 80.0°C.",
                 "0.0°C＜Measured＜70.0°C"}));
  c.CardType = 0;
  c.CardID = 2;
  c.ErrorCode = 1005;
  c.Value = 5.5f;
  c.MinNormalValue = 4.5f;
  c.MaxNormalValue = 5.25f;
  Language(1);
  EXPECT_EQ(Of(service_->constructSubCardAlarm(5378, "Hall", "1.2.3.4", c)),
            (Row{"Hall", "告警", kTime, 1, "电压", "输入子卡", "Hall_IN3", "IN3：5.5V", "4.5V＜采集值＜5.2V"}));
  c.ErrorCode = 700;
  c.CardType = 3;
  Language(0);
  EXPECT_EQ(Of(service_->constructSubCardAlarm(5378, "Hall", "1.2.3.4", c)),
            (Row{"Hall", "Alarm", kTime, 1, "Connect", "", "", "IN 0: Input disconnected.", "IN 0: Input connected."}));
  c.ErrorCode = 605;
  EXPECT_EQ(Of(service_->constructSubCardAlarm(5378, "Hall", "1.2.3.4", c)), (Row{"Hall", "", "", 0, "", "", "", "", ""}));
}

TEST_F(AlarmRowsTest, OutputCardPhyRowsListEveryPhyInTheUnitSet) {
  report::SubCardAlarmInfo c;
  c.Timestamp = kTime;
  c.AlarmStatus = 1;
  c.CardType = 1;
  c.CardID = 9;
  c.ErrorCode = 269;
  c.MinNormalValue = 0;
  c.MaxNormalValue = 70;
  c.ErrorCodeExtend = R"([{"index":40,"value":50.0},{"index":47,"value":45.3}])";
  Unit(1);
  Alarm a = service_->constructSubCardAlarm(5377, "Hall", "1.2.3.4", c);
  EXPECT_EQ(a.Device, "OutputCard");
  EXPECT_EQ(a.Value, "Output Card 2 PHYTemperature: OutputCard PHY 0 122.0°F\nOutputCard PHY 7 113.5°F\n ");
  EXPECT_EQ(a.NormalRange, "32.0°F＜Measured＜158.0°F");
  Unit(0);
  Language(1);
  a = service_->constructSubCardAlarm(5377, "Hall", "1.2.3.4", c);
  EXPECT_EQ(a.Value, "OUT2 温度:输出子卡0 50.0°C\n输出子卡7 45.3°C\n ");
  c.ErrorCodeExtend = "{}";
  EXPECT_EQ(service_->constructSubCardAlarm(5377, "Hall", "1.2.3.4", c).Value, "OUT2 温度: ");
  EXPECT_EQ(service_->constructSubCardAlarm(5377, "Hall", "1.2.3.4", c).NormalRange, "0.0°C＜采集值＜70.0°C");
}

TEST_F(AlarmRowsTest, CardsOnPortsNumberThemselvesOneBased) {
  report::MfCardAlarmInfo mf;
  mf.Timestamp = kTime;
  mf.AlarmStatus = 1;
  mf.ErrorCode = 1301;
  mf.NetPortId = 1;
  mf.Index = 0;
  EXPECT_EQ(Of(service_->constructMfCardAlarm(0, "Hall", mf)),
            (Row{"Hall", "Alarm", kTime, 1, "Connect", "Multifunction cardConnect", "Hall_P2_1",
                 "Multifunction card 1 Disconnected.", "Multifunction card 1 Connected."}));

  report::PeripheralAlarmInfo p;
  p.Timestamp = kTime;
  p.AlarmStatus = 1;
  p.ErrorCode = 1303;
  p.MfCardId = 0x1101;  // its lowest byte is the input-card slot
  p.Index = 2;
  EXPECT_EQ(Of(service_->constructPeripheralAlarm(5378, "Hall", p)),
            (Row{"Hall", "Alarm", kTime, 1, "Connect", "Light sensor", "Hall_IN2_P3", "Light sensor 3 Disconnected.",
                 "Light sensor 3 Connected."}));

  report::TransmitterAlarmInfo t;
  t.Timestamp = kTime;
  t.AlarmStatus = 0;
  t.ErrorCode = 1306;
  t.OutputCardId = 2;
  t.NetPortId = 0;
  t.Index = 255;  // the number wraps in 8 bits
  Language(1);
  EXPECT_EQ(Of(service_->constructTransmitterAlarm(5378, "Hall", t)),
            (Row{"Hall", "恢复", kTime, 0, "连接", "3D 发射器", "Hall_OUT1_P1_256", "3D发射器 0：连接正常",
                 "3D发射器 0：连接正常"}));
}

TEST_F(AlarmRowsTest, CodesOutsideTheCategoriesKeepOnlyTheEarlyFields) {
  report::SourceAlarmInfo s;
  s.ErrorCode = 1204;
  EXPECT_EQ(Of(service_->constructSourceAlarm(0, "Hall", s)), NameOnly());
  report::NetPortAlarmInfo n;
  n.ErrorCode = 1204;
  EXPECT_EQ(Of(service_->constructNetPortAlarm(0, "Hall", "1.2.3.4", n)), NameOnly());
  report::MfCardAlarmInfo mf;
  mf.ErrorCode = 1204;
  EXPECT_EQ(Of(service_->constructMfCardAlarm(0, "Hall", mf)), NameOnly());
  report::InputFiberAlarmInfo f;
  f.ErrorCode = 1204;
  EXPECT_EQ(Of(service_->constructInputFiberAlarm(0, "Hall", f)), NameOnly());
  report::PeripheralAlarmInfo p;
  p.ErrorCode = 702;  // a quantity without an object
  EXPECT_EQ(Of(service_->constructPeripheralAlarm(0, "Hall", p)), (Row{"Hall", "", "", 0, "Connect", "", "", "", ""}));
  report::TransmitterAlarmInfo t;
  t.ErrorCode = 1204;
  EXPECT_EQ(Of(service_->constructTransmitterAlarm(0, "Hall", t)), NameOnly());
  report::ModuleAlarmInfo m;
  m.ErrorCode = 1204;
  EXPECT_EQ(Of(service_->constructModuleAlarm(0, "Hall", m)), NameOnly());
}

TEST_F(AlarmRowsTest, AReportGivesRowsInListOrderAndRaisesEachKeyOnce) {
  AlarmData d;
  d.ScreenID = "s";
  d.DeviceName = "Hall";
  d.DeviceIP = "10.0.0.9";
  d.CabinetAlarmInfoList = {{Cabinet(601, 26, 20, 24), Cabinet(601, 27, 20, 24), Cabinet(602, 19, 20, 24)}};
  d.InputFiberAlarmInfoList = {{report::InputFiberAlarmInfo{kTime, 1, 0, 0, 0, 1500, 0, "F"}}};
  d.DeviceAlarmInfoList = {{report::DeviceAlarmInfo{kTime, 1, 200, 3000, 0, 0}}};
  d.ModuleAlarmInfoList = {{report::ModuleAlarmInfo{kTime, 1, 0, 0, 0, 0, "", 0, 0, 609, 50, 0, 0}}};
  d.SourceAlarmInfoList = {{report::SourceAlarmInfo{kTime, 1, 0, 0, "HDMI", 300}}};
  d.NetPortAlarmInfoList = {{report::NetPortAlarmInfo{kTime, 1, 0, 0, 1, 0, 400}}};
  d.SubCardAlarmInfoList = {{report::SubCardAlarmInfo{kTime, 1, 0, 0, 700, 0, 0, 0, ""}}};
  d.MfCardAlarmInfoList = {{report::MfCardAlarmInfo{kTime, 0, 0, 0, 0, 1301, 1}}};
  d.PeripheralAlarmInfoList = {{report::PeripheralAlarmInfo{kTime, 0, 0, 0, 1303, 1, 0}}};
  d.TransmitterAlarmInfoList = {{report::TransmitterAlarmInfo{kTime, 0, 0, 0, 0, 1307, 1}}};

  std::vector<Alarm> rows = service_->constructEmailAlarmList(d);
  std::vector<std::string> devices;
  for (const Alarm& a : rows) devices.push_back(a.Device);
  EXPECT_THAT(devices, ::testing::ElementsAre("CabinetVoltage", "CabinetVoltage", "CabinetVoltage", "ModuleTemperature",
                                              "Input sourceConnect", "MainBoardFanSpeed", "Ethernet output portConnect",
                                              "InputCard", "Multifunction cardConnect", "Light sensor", "3D emitter",
                                              "input FiberConnect"));
  std::map<std::string, int64_t> counts = *service_->AlarmCounts("s");
  EXPECT_EQ(counts["s-601"], 1);
  EXPECT_EQ(counts["s-602"], 1);
  EXPECT_EQ(counts.size(), 11u);

  // 601 reaches the limit of 3 after two more reports; then it gives neither row nor count.
  AlarmData again;
  again.ScreenID = "s";
  again.CabinetAlarmInfoList = {{Cabinet(601, 26, 20, 24)}};
  EXPECT_EQ(service_->constructEmailAlarmList(again).size(), 1u);
  EXPECT_EQ(service_->constructEmailAlarmList(again).size(), 1u);
  EXPECT_EQ(service_->constructEmailAlarmList(again).size(), 0u);
  EXPECT_EQ((*service_->AlarmCounts("s"))["s-601"], 3);

  ASSERT_EQ(Configure(*service_, R"({"screenId":"s","alarmCountLimit":-1})").code, 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(service_->constructEmailAlarmList(again).size(), 1u);
}

}  // namespace
}  // namespace pylora::monitor
