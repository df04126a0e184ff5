// The words of alarm records, compared byte for byte in both languages.
#include "plugin/servicehandler/monitor/alarm_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace pylora::monitor {
namespace {

using Pair = std::pair<std::string, std::string>;
constexpr LanguageType En = 0, Cn = 1, Other = 2;

TEST(AlarmTextTest, CategoriesFollowTheTableAndLeaveOtherCodesEmpty) {
  struct Case {
    ErrorCode code;
    Pair en, cn;
  } cases[] = {
      {102, {"Voltage", "MainBoard"}, {"电压", "主板"}},
      {107, {"Temperature", "MainBoard"}, {"温度", "主板"}},
      {112, {"Connect", "DeviceBackup"}, {"连接", "设备备份"}},
      {212, {"Speed", "MainBoardFan"}, {"转速", "机箱风扇"}},
      {218, {"Speed", "MainBoardFan"}, {"转速", "机箱风扇"}},
      {235, {"Speed", "MainBoardFan"}, {"转速", "机箱风扇"}},
      {215, {"Speed", "FPGAAFan"}, {"转速", "FPG_A风扇"}},
      {214, {"Speed", "FPGABFan"}, {"转速", "FPG_B风扇"}},
      {270, {"Temperature", "OutputCard PHY "}, {"温度", "输出子卡"}},
      {302, {"Connect", "Input source"}, {"连接", "输入源"}},
      {408, {"Connect", "Ethernet output port"}, {"连接", "输出网口"}},
      {411, {"Connect", "OPT output port"}, {"连接", "输出光口"}},
      {409, {"Connect", "Genlock"}, {"连接", "Genlock"}},
      {410, {"Connect", "Ethernet port of OPT output port"}, {"连接", "输出光口下的网口"}},
      {611, {"Connect", "Ethernet cable"}, {"连接", "箱体网线"}},
      {612, {"Voltage", "Cabinet"}, {"电压", "箱体"}},
      {613, {"Temperature", "Receiving Card"}, {"温度", "接收卡"}},
      {616, {"Voltage", "Module"}, {"电压", "模组"}},
      {617, {"Temperature", "Module"}, {"温度", "模组"}},
      {620, {"Smoke", "Cabinet"}, {"烟雾", "箱体"}},
      {623, {"Cabling", "Module"}, {"排线检测", "模组"}},
      {624, {"Temperature", "Receiving Card PHY"}, {"温度", "接收卡PHY"}},
      {629, {"Temperature", "Cabinet"}, {"温度", "箱体"}},
      {631, {"Humidity", "Cabinet"}, {"湿度", "箱体"}},
      {702, {"Connect", ""}, {"连接", ""}},
      {905, {"Power Supply", "Cabinet"}, {"电源", "箱体"}},
      {1001, {"Temperature", ""}, {"温度", ""}},
      {1005, {"Voltage", ""}, {"电压", ""}},
      {1300, {"Connect", "Multifunction card"}, {"连接", "多功能卡"}},
      {1303, {"Connect", "Light sensor"}, {"连接", "光探头"}},
      {1306, {"Connect", "3D emitter"}, {"连接", "3D 发射器"}},
      {1502, {"Connect", "input Fiber"}, {"连接", "输入光口"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getIndexByErrorCode(c.code, En), c.en) << c.code;
    EXPECT_EQ(getIndexByErrorCode(c.code, Cn), c.cn) << c.code;
    EXPECT_EQ(getIndexByErrorCode(c.code, Other), c.en) << c.code;
  }
  for (ErrorCode code : {0, 101, 108, 236, 250, 268, 500, 506, 605, 606, 614, 615, 618, 619, 800, 803, 900, 903, 1204,
                         1304, 1305, 10270, 11002}) {
    EXPECT_EQ(getIndexByErrorCode(code, En), Pair()) << code;
  }
}

TEST(AlarmTextTest, StatusTextsOfTablesAndOfMailRowsDifferOnlyForZero) {
  struct Case {
    AlarmStatus status;
    LanguageType lang;
    const char* monitor;
    const char* alarm;
  } cases[] = {{0, En, "Normal", "Recovered"}, {0, Cn, "正常", "恢复"}, {1, En, "Alarm", "Alarm"},
               {1, Cn, "告警", "告警"},          {2, En, "Fault", "Fault"},    {2, Cn, "故障", "故障"},
               {2, Other, "Fault", "Fault"},    {3, En, "", ""},               {255, Cn, "", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(getMonitorStatus(c.status, c.lang), c.monitor) << int(c.status) << "/" << c.lang;
    EXPECT_EQ(getAlarmStatus(c.status, c.lang), c.alarm) << int(c.status) << "/" << c.lang;
  }
}

TEST(AlarmTextTest, RangeVerdictNeedsBothEndsAndCountsTheMaximumAsTooHigh) {
  const float nan = std::nanf("");
  struct Case {
    float value, min, max;
    LanguageType lang;
    const char* verdict;
  } cases[] = {
      {5.0f, 4.5f, 5.0f, En, "Too high"}, {4.5f, 4.5f, 5.0f, En, ""},       {4.4f, 4.5f, 5.0f, En, "Too low"},
      {4.4f, 4.5f, 5.0f, Cn, "偏低"},     {9.0f, 4.5f, 5.0f, Cn, "偏高"},   {-100, 0, 5.0f, En, ""},
      {100, 4.5f, 0, En, ""},             {nan, 4.5f, 5.0f, En, ""},        {4.7f, nan, 5.0f, En, ""},
      {4.7f, 4.5f, nan, En, ""},          {-3, -2, -1, En, "Too low"},      {2, 1, 2, Other, "Too high"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueSize(c.value, c.min, c.max, c.lang), c.verdict) << c.value << " in " << c.min << ".." << c.max;
  }
}

TEST(AlarmTextTest, NumbersRoundTheExactValueToEven) {
  struct Case {
    float v;
    const char* one;
    const char* none;
  } cases[] = {{0.25f, "0.2", "0"}, {0.75f, "0.8", "1"}, {2.5f, "2.5", "2"},   {3.5f, "3.5", "4"},
               {0.35f, "0.3", "0"}, {55.4f, "55.4", "55"}, {-0.04f, "-0.0", "-0"}, {1e20f, "100000002004087734272.0", "100000002004087734272"}};
  for (const Case& c : cases) {
    EXPECT_EQ(OneDecimal(c.v), c.one) << c.v;
    EXPECT_EQ(NoDecimals(c.v), c.none) << c.v;
  }
  EXPECT_EQ(OneDecimal(std::nanf("")), "NaN");
  EXPECT_EQ(OneDecimal(INFINITY), "+Inf");
  EXPECT_EQ(NoDecimals(-INFINITY), "-Inf");
}

TEST(AlarmTextTest, FahrenheitIsComputedInSinglePrecision) {
  EXPECT_EQ(CelsiusToFahrenheit(25), 77.0f);
  EXPECT_EQ(CelsiusToFahrenheit(-40), -40.0f);
  // In double precision 45.25 °C would print 113.5.
  EXPECT_EQ(OneDecimal(CelsiusToFahrenheit(45.25f)), "113.4");
  EXPECT_EQ(OneDecimal(CelsiusToFahrenheit(45.3f)), "113.5");
  EXPECT_EQ(OneDecimal(CelsiusToFahrenheit(24)), "75.2");
}

TEST(AlarmTextTest, TemperatureTextsInBothUnitsAndPerPhy) {
  const std::string phys = R"([{"index":40,"value":45.3},{"index":41,"value":50}])";
  struct Case {
    std::string extend, device;
    float value, min, max;
    int64_t unit;
    LanguageType lang;
    Pair texts;
  } cases[] = {
      {"", "", 25, 0, 70, 1, En, {"77.0°F", "32.0°F＜Measured＜158.0°F"}},
      {"", "", 45, 0, 70, 0, En, {"45.0°C", "0.0°C＜Measured＜70.0°C"}},
      {"", "", 45, 0, 70, 7, Cn, {"45.0°C", "0.0°C＜采集值＜70.0°C"}},
      {phys, "Receiving Card PHY", 0, 0, 70, 0, En,
       {"Receiving card PHY 40 Temperature: 45.3°C Receiving card PHY 41 Temperature: 50.0°C ",
        "0.0°C＜Measured＜70.0°C"}},
      {phys, "接收卡PHY", 0, 0, 70, 0, Cn, {"接收卡PHY 40 温度:45.3°C 接收卡PHY 41 温度:50.0°C ", "0.0°C＜采集值＜70.0°C"}},
      {phys, "Receiving Card PHY", 0, 0, 70, 1, En,
       {"Receiving card PHY 40 Temperature: 113.5°F Receiving card PHY 41 Temperature: 122.0°F ",
        "32.0°F＜Measured＜158.0°F"}},
      // The object text of the other language is no PHY object.
      {phys, "Receiving Card PHY", 33, 0, 70, 0, Cn, {"33.0°C", "0.0°C＜采集值＜70.0°C"}},
      {"not json", "Receiving Card PHY", 33, 0, 70, 0, En, {"", "0.0°C＜Measured＜70.0°C"}},
      {"", "Receiving Card PHY", 33, 0, 70, 0, En, {"", "0.0°C＜Measured＜70.0°C"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getTempCurrentValue(c.extend, c.device, c.value, c.min, c.max, c.unit, c.lang), c.texts)
        << c.device << " " << c.value << " unit " << c.unit;
  }
}

TEST(AlarmTextTest, PowerSuppliesListEachSupplyWithItsStatus) {
  const std::string two = R"([{"index":0,"status":0},{"index":1,"status":2}])";
  EXPECT_EQ(getCabinetPowerCurrentValue(904, En, two),
            Pair("Cabinet Power:Power 1: Normal  Power 2: Fault  ", "All power supplies to the container are normal"));
  EXPECT_EQ(getCabinetPowerCurrentValue(904, Cn, two), Pair("箱体电源: 电源1:正常 电源2:故障 ", "箱体电源全部正常"));
  EXPECT_EQ(getCabinetPowerCurrentValue(905, En, "[]").first, "Cabinet Power:");
  EXPECT_EQ(getCabinetPowerCurrentValue(905, En, "").first, "Cabinet Power:");
  EXPECT_EQ(getCabinetPowerCurrentValue(904, En, R"([{"index":2,"status":9}])").first, "Cabinet Power:Power 3:   ");
}

TEST(AlarmTextTest, ConnectionTextsByCode) {
  struct Case {
    ErrorCode code;
    Pair en;
    Pair cn;
  } cases[] = {
      {109,
       {"Device backup: Primary in use, backup standby.", "Device backup: Primary in use, backup standby."},
       {"设备备份：主工作、备待命", "设备备份：主工作、备待命"}},
      {110,
       {"Device backup: Primary in use, backup in use.", "Device backup: Primary in use, backup standby."},
       {"设备备份：主工作、备工作", "设备备份：主工作、备待命"}},
      {111,
       {"Device backup: Primary in use, backup failed.", "Device backup: Primary in use, backup standby."},
       {"设备备份：主工作、备失效", "设备备份：主工作、备待命"}},
      {113,
       {"Device backup: Primary failed, backup in use.", "Device backup: Primary in use, backup standby."},
       {"设备备份：主失效、备工作", "设备备份：主工作、备待命"}},
      {300, {"%s: Active source disconnected.", "%s: Active source connected."}, {"%s：上屏源断开", "%s：上屏源连接"}},
      {301, {"%s: Active source connected.", "%s: Active source connected."}, {"%s：上屏源连接", "%s：上屏源连接"}},
      {302, {"%s: Inactive.", "%s: Inactive."}, {"%s：未上屏", "%s：未上屏"}},
      {402, {"Genlock IN: Genlock disconnected.", "Genlock IN: Genlock connected."},
       {"GenLock in：GenLock断开", "GenLock in：GenLock连接"}},
      {405, {"Genlock IN: Genlock connected.", "Genlock IN: Genlock connected."},
       {"GenLock in：GenLock连接", "GenLock in：GenLock连接"}},
      {409, {"Genlock IN: Unused.", "Genlock IN: Unused."}, {"GenLock in：未使用", "GenLock in：未使用"}},
      {600,
       {"Ethernet cable between topologized cabinets disconnected.",
        "Topologized cabinets connected by Ethernet cable or they have been removed."},
       {"配屏箱体间网线断开", "配屏箱体间网线连接或箱体被删除"}},
      {611,
       {"Topologized cabinets connected by Ethernet cable or they have been removed.",
        "Topologized cabinets connected by Ethernet cable or they have been removed."},
       {"配屏箱体间网线连接或箱体被删除", "配屏箱体间网线连接或箱体被删除"}},
      {1300, {"Multifunction card %d Connected.", "Multifunction card %d Connected."},
       {"多功能卡 %d：连接正常", "多功能卡 %d：连接正常"}},
      {1301, {"Multifunction card %d Disconnected.", "Multifunction card %d Connected."},
       {"多功能卡 %d：连接断开", "多功能卡 %d：连接正常"}},
      {1302, {"Light sensor %d Connected.", "Light sensor %d Connected."}, {"光探头 %d：连接正常", "光探头 %d：连接正常"}},
      {1303, {"Light sensor %d Disconnected.", "Light sensor %d Connected."}, {"光探头 %d：连接断开", "光探头 %d：连接正常"}},
      {1306, {"3D Emitter %d: Connected.", "3D Emitter %d: Connected."}, {"3D发射器 %d：连接正常", "3D发射器 %d：连接正常"}},
      {1307, {"3D Emitter %d: Disconnected.", "3D Emitter %d: Connected."},
       {"3D 发射器 %d：连接断开", "3D发射器 %d：连接正常"}},
      {1500, {"%s: Input disconnected.", "%s: Input connected."}, {"%s：输入断开", "%s：输入连接"}},
      {1501, {"%s: Input connected.", "%s: Input connected."}, {"%s：输入连接", "%s：输入连接"}},
      {1502, {"%s: Inactive.", "%s: Inactive."}, {"%s：未使用", "%s：未使用"}},
      {112, {}, {}},
      {114, {}, {}},
      {400, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getConnectValue(c.code, En), c.en) << c.code;
    EXPECT_EQ(getConnectValue(c.code, Cn), c.cn) << c.code;
    EXPECT_EQ(getConnectValue(c.code, Other), c.en) << c.code;
  }
}

TEST(AlarmTextTest, CardTextsPickInOrOutByCardType) {
  struct Case {
    ErrorCode code;
    LanguageType lang;
    CardSlotType type;
    uint8_t n;
    Pair texts;
  } cases[] = {
      {700, En, 1, 3, {"OUT 3: Output disconnected.", "OUT 3: Output connected."}},
      {700, En, 3, 3, {"IN 3: Input disconnected.", "IN 3: Input connected."}},
      {700, Cn, 1, 3, {"OUT3：输出断开", "OUT3：输出连接"}},
      {701, En, 0, 2, {"IN 2: Input connected.", "IN 2: Input connected."}},
      {702, En, 0, 1, {"IN 1: Input card mismatch.", "IN 1: Input connected."}},
      {702, En, 1, 1, {"OUT 1: Output card mismatch.", "OUT 1: Output card match."}},
      {702, Cn, 1, 1, {"OUT1：输出子卡不匹配", "OUT1：输出子卡匹配"}},
      {703, Cn, 0, 4, {"IN4：输入子卡匹配", "IN4：输入子卡匹配"}},
      {703, En, 1, 0, {"OUT 0: Output card match.", "OUT 0: Output card match."}},
      {270, En, 0, 1, {"Output Card %d PHYTemperature: %s ", ""}},
      {271, Cn, 1, 1, {"OUT%d 温度:%s ", ""}},
      {1000, En, 0, 1, {"Input Card %d Temperature: %s.", ""}},
      {1002, En, 1, 1, {"Output Card %d Temperature: %s.", ""}},
      {1001, Cn, 1, 1, {"OUT%d：%s", ""}},
      {1003, En, 0, 1, {"Input Card %d Voltage: %s.", ""}},
      {1005, En, 1, 1, {"Output Card %d Voltage: %s.", ""}},
      {1004, Cn, 0, 1, {"IN%d：%s", ""}},
      {904, En, 1, 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getCardValue(c.code, c.lang, c.type, c.n), c.texts) << c.code << " type " << int(c.type);
  }
}

TEST(AlarmTextTest, PortTextsCarryTheOutputPrefixOnOpticalPortsOnly) {
  struct Case {
    ErrorCode code;
    LanguageType lang;
    uint8_t out;
    int8_t port, opt;
    Pair texts;
  } cases[] = {
      {406, En, 2, 11, 2,
       {"Out 2_OPT 2_Port 11: Topologized cabinets added. Output disconnected.",
        "Out 2_OPT 2_Port 11: Topologized cabinets added. Output connected."}},
      {406, En, 0, 11, 2,
       {"OPT 2_Port 11: Topologized cabinets added. Output disconnected.",
        "OPT 2_Port 11: Topologized cabinets added. Output connected."}},
      {406, Cn, 2, 11, 2, {"OUT2_光口2_网口11：有配屏箱体，输出断开", "OUT2_光口2_网口11：有配屏箱体，输出连接"}},
      {407, En, 1, 3, 1,
       {"Out 1_OPT 1_Port 3: Topologized cabinets added. Output connected.",
        "Out 1_OPT 1_Port 3: Topologized cabinets added. Output connected."}},
      {410, Cn, 3, -2, 1, {"OUT3_光口1_网口-2：无配屏箱体", "OUT3_光口1_网口-2：无配屏箱体"}},
      {400, En, 2, 11, 2,
       {"Port 11: Topologized cabinets added. Output disconnected.",
        "Port 11: Topologized cabinets added. Output connected."}},
      {403, Cn, 2, 5, 1, {"网口5:有配屏箱体，输出连接", "网口5:有配屏箱体，输出连接"}},
      {408, En, 2, 5, 1, {"Port 5: No topologized cabinets.", "Port 5: No topologized cabinets."}},
      {401, En, 4, 5, 3, {"Out 4_OPT 3: Output disconnected.", "Out 4_OPT 3: Output connected."}},
      {404, Cn, 4, 5, 3, {"OUT4_光口3：输出连接", "OUT4_光口3：输出连接"}},
      {411, En, 0, 5, 3, {"OPT 3: No topologized cabinets.", "OPT 3: No topologized cabinets."}},
      {402, En, 4, 5, 3, {"Genlock IN: Genlock disconnected.", "Genlock IN: Genlock connected."}},
      {405, Cn, 4, 5, 3, {"GenLock in：GenLock连接", "GenLock in：GenLock连接"}},
      {409, En, 4, 5, 3, {"Genlock IN: Unused.", "Genlock IN: Unused."}},
      {300, En, 4, 5, 3, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getNetPortValue(c.code, c.lang, c.out, c.port, c.opt), c.texts) << c.code << " out " << int(c.out);
  }
}

TEST(AlarmTextTest, PortGroupsAndCardNumbersUseEightBitArithmetic) {
  struct PortCase {
    int8_t port, group;
  } ports[] = {{0, 0}, {1, 0}, {10, 0}, {11, 1}, {20, 1}, {21, 2}, {127, 12}, {-9, -1}, {-128, 12}};
  for (const PortCase& c : ports) EXPECT_EQ(convertNumberToPort(c.port), c.group) << int(c.port);

  struct CardCase {
    uint32_t model;
    uint8_t slot, in, out;
  } cards[] = {{5378, 0, 1, 255}, {5378, 2, 3, 1}, {5377, 9, 10, 2}, {5377, 0, 1, 249},
               {5377, 7, 8, 0},   {5377, 255, 0, 248}, {4626, 3, 0, 0}, {0, 9, 0, 0}};
  for (const CardCase& c : cards) {
    EXPECT_EQ(getInputCardIndex(c.model, c.slot), c.in) << c.model << "/" << int(c.slot);
    EXPECT_EQ(getOutputCardIndex(c.model, c.slot), c.out) << c.model << "/" << int(c.slot);
  }
}

TEST(AlarmTextTest, LocationsNameCardsPortsAndPositionsOneBased) {
  struct Case {
    uint32_t model;
    uint8_t slot;
    CardSlotType type;
    const char *port, *index, *module, *location;
  } cases[] = {
      {5377, 9, 1, "0", "2", "", "Hall_OUT2_P1_3"},
      {4626, 9, 1, "0", "2", "", "Hall_P1_3"},
      {5378, 0, 0, "", "", "", "Hall_IN1"},
      {5378, 2, 1, "", "", "", "Hall_OUT1"},
      {4626, 0, 0, "", "", "", "Hall"},
      {5377, 7, 1, "", "", "", "Hall"},
      {5377, 9, 2, "3", "", "", "_P4"},
      {5377, 9, 5, "", "", "", ""},
      {0, 0, 1, "1", "2", "3", "Hall_P2_3_4"},
      {0, 0, 1, "x", "+4", "-1", "Hall_P1_5_0"},
      {0, 0, 1, "", "7", "", "Hall_8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getLocation(c.model, c.slot, c.type, c.port, c.index, "Hall", c.module), c.location)
        << c.model << "/" << int(c.slot) << "/" << int(c.type);
  }
  EXPECT_EQ(getDeviceAlarmLocation("Hall", "192.168.1.5"), "Hall(192.168.1.5)");
}

TEST(AlarmTextTest, DeviceIpIsTheKeyBeforeItsOnlyColon) {
  struct Case {
    const char *key, *ip;
  } cases[] = {{"192.168.1.5:8001", "192.168.1.5"}, {"192.168.1.5", ""}, {"a:b:c", ""}, {":80", ""}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(getDeviceIP(c.key), c.ip) << c.key;
}

TEST(AlarmTextTest, FibreLabelsNameTheFibreInLanguagesZeroAndOne) {
  tandrel::report::InputFiberAlarmInfo f;
  f.SourceName = "HDMI1";
  struct Case {
    int64_t type;
    LanguageType lang;
    const char* label;
  } cases[] = {{1, En, "HDMI1(Backup)"}, {0, En, "HDMI1(Primary)"}, {2, En, "HDMI1(Primary)"},
               {1, Cn, "HDMI1(备)"},     {0, Cn, "HDMI1(主)"},      {1, Other, ""},
               {0, -1, ""}};
  for (const Case& c : cases) {
    f.FiberType = c.type;
    EXPECT_EQ(constructInputFiberName(f, c.lang), c.label) << c.type << "/" << c.lang;
  }
}

TEST(AlarmTextTest, SmokeAndCablingTexts) {
  EXPECT_EQ(getSmokeCurrentValue(620, En), "Cabinet Smoke: Smoke Detected.");
  EXPECT_EQ(getSmokeCurrentValue(621, Cn), "箱体烟雾：无烟雾");
  EXPECT_EQ(getSmokeCurrentValue(622, En), "");
  EXPECT_EQ(getCablingCurrentValue(622, Cn), "模组排线：故障");
  EXPECT_EQ(getCablingCurrentValue(623, En), "Module Flat Cable: Normal.");
  EXPECT_EQ(getCablingCurrentValue(620, En), "");
}

TEST(AlarmTextTest, FillReplacesPlaceholdersInOrder) {
  EXPECT_EQ(Fill("IN %d/%s", {"3", "x"}), "IN 3/x");
  EXPECT_EQ(Fill("no placeholder", {"a"}), "no placeholder");
  EXPECT_EQ(Fill("%s and %s", {"a"}), "a and %s");
  EXPECT_EQ(Fill("100%", {"a"}), "100%");
}

}  // namespace
}  // namespace pylora::monitor
