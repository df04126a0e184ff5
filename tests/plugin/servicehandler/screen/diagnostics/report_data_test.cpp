// The data of the diagnosis report, built from devices' results given as
// JSON, with a stand-in e-mail alarm service and origin-point comparison.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "plugin/servicehandler/monitor/service_fixture.h"
#include "plugin/servicehandler/screen/diagnostics/report_data.h"

namespace pylora::diagnostics {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using CaptureLogger = monitor::testing::CaptureLogger;

// A device result as a device sends it.
struct Dev {
  std::string key;
  std::string json;  // empty: the device never answered
};

std::string Base(const std::string& name, int type, const std::string& model = "M", const std::string& cards = "[]",
                 const std::string& screen = "Hall") {
  return R"({"screenId":"s1","screenName":")" + screen + R"(","deviceModel":")" + model + R"(","deviceName":")" +
         name + R"(","deviceType":)" + std::to_string(type) + R"(,"rvCardTypeList":)" + cards + "}";
}

std::string Result(const std::string& base, const std::string& extra = "") {
  return R"({"screenId":"s1","type":[1],"baseInfo":)" + base + extra + "}";
}

// One cabinet of point-check results with the given modules.
std::string Led(int outputCard, int output, int cabinet, const std::string& modules) {
  return R"({"id":9,"moduleResult":)" + modules + R"(,"outputCardIndex":)" + std::to_string(outputCard) +
         R"(,"outputIndex":)" + std::to_string(output) + R"(,"cabinetIndex":)" + std::to_string(cabinet) + "}";
}

std::string Module(const std::string& id, int points, int deadR = 0) {
  std::string list = "[";
  for (int i = 0; i < points; ++i) list += std::string(i ? "," : "") + R"({"x":1,"y":2})";
  list += "]";
  return R"({"moduleID":")" + id + R"(","totalLightNum":100,"points":)" + list + R"(,"deadPointCount":{"r":)" +
         std::to_string(deadR) + R"(,"g":0,"b":0}})";
}

std::string Card(int outputCard, int port, int cabinet, int interrupts, const std::string& errorBits) {
  return R"({"outputCardIndex":)" + std::to_string(outputCard) + R"(,"netPortIndex":)" + std::to_string(port) +
         R"(,"cabinetIndex":)" + std::to_string(cabinet) + R"(,"interruptCount":)" + std::to_string(interrupts) +
         R"(,"errorBit":)" + errorBits + "}";
}

RunView RunOf(std::vector<int64_t> types, const std::vector<Dev>& devices, uint8_t result = 0) {
  RunView run;
  run.Request.ScreenId = "s1";
  run.Request.Type = std::move(types);
  run.Request.StartTime = 1709618829;  // 2024-03-05 06:07:09 UTC
  run.Request.Result = result;
  for (const Dev& d : devices) {
    run.Devices.push_back(d.key);
    if (d.json.empty()) continue;
    DeviceResult r;
    EXPECT_FALSE(json::Decode(d.json, &r)) << d.json;
    run.InterruptMsg[d.key] = r;
  }
  return run;
}

class FakeEmailAlarm final : public IEmailAlarm {
 public:
  model::EmailAlarmConfig GetEmailConfig() override { return {}; }
  std::vector<std::string> GetEmailsWithScreenId(const std::string&) override { return {}; }
  model::LanguageType GetLangType() override { return 0; }
  std::vector<screen::MonitorInfoTableItem> GetPDFAlarms(
      const std::vector<std::string>& keys, const std::vector<tandrel::report::AlarmInfoResult>& infos) override {
    std::lock_guard lock(mu_);
    askedKeys = keys;
    askedCounts.clear();
    for (const auto& i : infos) askedCounts.push_back(i.Count);
    return rows;
  }
  vyx::Error SaveEmailConfig(const model::EmailAlarmConfig&) override { return {}; }
  vyx::Error SendEmail(const std::string&, const std::vector<std::string>&, const std::string&,
                       const std::vector<std::string>&) override {
    return vyx::Error::New("no mail here");
  }

  std::mutex mu_;
  std::vector<screen::MonitorInfoTableItem> rows;
  std::vector<std::string> askedKeys;
  std::vector<int64_t> askedCounts;
};

class FakeCompare final : public IOriginPointCompare {
 public:
  vyx::Result<OriginComparison> CompareOriginPointDataFromDiagnostics(
      const std::vector<json::RawMessage>& results) override {
    asked = results;
    ++calls;
    if (fail) return vyx::Error::New("csv folder not writable");
    return OriginComparison{rows, "/data/compare.csv"};
  }
  bool fail = false;
  std::vector<OriginCompareInfoTableItem> rows;
  std::vector<json::RawMessage> asked;
  int calls = 0;
};

class ReportDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) oldTz_ = tz;
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  void TearDown() override {
    if (oldTz_)
      setenv("TZ", oldTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  ReportData Builder(bool withCompare = true) {
    return ReportData({emailAlarm_, withCompare ? compare_ : nullptr}, log_);
  }

  std::shared_ptr<CaptureLogger> log_ = std::make_shared<CaptureLogger>();
  std::shared_ptr<FakeEmailAlarm> emailAlarm_ = std::make_shared<FakeEmailAlarm>();
  std::shared_ptr<FakeCompare> compare_ = std::make_shared<FakeCompare>();
  std::optional<std::string> oldTz_;
};

TEST_F(ReportDataTest, ItemsListMonitoringLastAndFirstTypeIsTheSmallest) {
  struct Case {
    std::vector<int64_t> types;
    std::vector<int64_t> item;
    int64_t firstType;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{5, 1, 4}, {1, 5, 4}, 1, {"LED Errors", "Receiving Card Signal Interruptions", "Monitoring Parameters"}},
      {{6, 4}, {6, 4}, 4, {"Packet Loss", "Monitoring Parameters"}},
      {{1, 2}, {1, 2, 4}, 1, {"LED Errors", "Compare Origin Data", "Monitoring Parameters"}},
      {{3, 3, 9}, {3, 9, 4}, 3, {"Controller Diagnosis", "Monitoring Parameters"}},
      {{5, 1, 5, 4, 1}, {1, 5, 4}, 1, {"LED Errors", "Receiving Card Signal Interruptions", "Monitoring Parameters"}},
  };
  for (const Case& c : cases) {
    RunView run = RunOf(c.types, {{"d1", Result(Base("Dev", 0))}});
    PDFInfo info = Builder().genPDFInfo(run, 0, "/static");
    EXPECT_EQ(info.Contents.Item, c.item);
    EXPECT_EQ(info.FirstType, c.firstType);
    EXPECT_EQ(info.BaseInfo.Diagnostics, c.names);
    EXPECT_TRUE(std::is_sorted(run.Request.Type->begin(), run.Request.Type->end()));
    EXPECT_EQ(info.SysType, "windows");
    EXPECT_EQ(info.StaticPath, "/static");
    EXPECT_EQ(info.Contents.Title, "Diagnosis Result");
  }
}

TEST_F(ReportDataTest, OnlyChosenSectionsAreBuiltAndUnknownTypesLogged) {
  RunView run = RunOf({2, 1}, {{"d1", Result(Base("Dev", 0))}});
  PDFInfo info = Builder().genPDFInfo(run, 0, "");
  EXPECT_THAT(info.Contents.Item, ElementsAre(1, 2, 4));
  EXPECT_TRUE(info.Contents.List.LedDetectInfo.has_value());
  EXPECT_TRUE(info.Contents.List.OriginCompareInfo.has_value());
  EXPECT_FALSE(info.Contents.List.MonitorInfo.has_value());
  EXPECT_FALSE(info.Contents.List.InspectInfo.has_value());
  EXPECT_FALSE(info.Contents.List.SignalInterruptions.has_value());
  EXPECT_FALSE(info.Contents.List.ErrorBit.has_value());

  RunView odd = RunOf({9, 0}, {{"d1", Result(Base("Dev", 0))}});
  PDFInfo none = Builder().genPDFInfo(odd, 0, "");
  EXPECT_EQ(none.Contents.List, ContentList{});
  EXPECT_TRUE(log_->Has("ERROR unknown diagnostics type 9"));
  EXPECT_TRUE(log_->Has("ERROR unknown diagnostics type 0"));
  EXPECT_EQ(none.BaseInfo.Diagnostics, (std::vector<std::string>{"Monitoring Parameters"}));
}

TEST_F(ReportDataTest, ModuleIndexIsTheSecondOfMoreThanTwoParts) {
  struct Case {
    const char* id;
    const char* position;
  };
  for (const Case& c : {Case{"1/3/7", "Dev_P1_1_4"}, Case{"1/3", "Dev_P1_1_1"}, Case{"abc", "Dev_P1_1_1"},
                        Case{"1/x/7", "Dev_P1_1_1"}, Case{"1/+2/7", "Dev_P1_1_3"}}) {
    RunView run = RunOf({1}, {{"d1", Result(Base("Dev", 1), R"(,"ledDetect":[)" + Led(0, 0, 0, "[" + Module(c.id, 0) + "]") + "]")}});
    LedDetectInfo led = Builder().genLedDetectInfo(run, 0);
    ASSERT_EQ(led.List.size(), 1u) << c.id;
    EXPECT_THAT(led.List[0].ModulePosition, ElementsAre(c.position)) << c.id;
  }
}

TEST_F(ReportDataTest, OutputCardPartFollowsTheDeviceTypeBySection) {
  // Output card 0 (or 255, which wraps), output 1, cabinet 2, module 3; a card on port 1, cabinet 2.
  auto device = [](int type, int outputCard) {
    return Result(Base("Dev", type),
                  R"(,"ledDetect":[)" + Led(outputCard, 1, 2, "[" + Module("0/3/0", 1) + "]") +
                      R"(],"collectedInfo":[)" + Card(outputCard, 1, 2, 2, R"([{"value":1}])") + "]");
  };
  struct Case {
    int type;
    int outputCard;
    const char* led;
    const char* card;
  };
  for (const Case& c : {Case{0, 0, "Dev_OUT 1_P2_3_4", "Dev_P2_3"}, Case{1, 0, "Dev_P2_3_4", "Dev_OUT 1_P2_3"},
                        Case{0, 255, "Dev_OUT 0_P2_3_4", "Dev_P2_3"}, Case{1, 255, "Dev_P2_3_4", "Dev_OUT 0_P2_3"},
                        Case{2, 0, "Dev_P2_3_4", "Dev_P2_3"}}) {
    RunView run = RunOf({1, 5, 6}, {{"d1", device(c.type, c.outputCard)}});
    ReportData b = Builder();
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " card " << c.outputCard);
    EXPECT_THAT(b.genLedDetectInfo(run, 0).List.at(0).ModulePosition, ElementsAre(c.led));
    EXPECT_THAT(b.genSignalInterruptions(run, 0).List.at(0).Position, ElementsAre(c.card));
    EXPECT_THAT(b.genErrorBit(run, 0).List.at(0).Position, ElementsAre(c.card));
  }
}

TEST_F(ReportDataTest, IndexesWrapInTheirFieldsWidth) {
  RunView run = RunOf({5}, {{"d1", Result(Base("Dev", 1), R"(,"collectedInfo":[)" +
                                                            Card(255, 65535, 0, 1, "[]") + "]")}});
  run.InterruptMsg["d1"].CollectedInfo->at(0).text =
      R"({"outputCardIndex":255,"netPortIndex":65535,"cabinetIndex":4294967295,"interruptCount":1})";
  EXPECT_THAT(Builder().genSignalInterruptions(run, 0).List.at(0).Position, ElementsAre("Dev_OUT 0_P0_0"));
}

TEST_F(ReportDataTest, OverviewJoinsDistinctModelsInFirstSeenOrder) {
  RunView run = RunOf({1}, {{"d1", Result(Base("D1", 0, "A", R"(["X","Y"])", "First"))},
                          {"d2", ""},
                          {"d3", Result(Base("D3", 0, "A", R"(["Y"])", "Last"))}});
  PDFInfoBaseInfo base = Builder().genBaseInfo(run, 0);
  ASSERT_EQ(base.List.size(), 5u);
  EXPECT_EQ(base.List[0], (BaseInfoTableItem{"Diagnosis Date", "2024/03/05"}));
  EXPECT_EQ(base.List[1], (BaseInfoTableItem{"Diagnosis Time", "14:07:09"}));
  EXPECT_EQ(base.List[2], (BaseInfoTableItem{"Screen Name", "Last"}));
  EXPECT_EQ(base.List[3], (BaseInfoTableItem{"Controller Model", "A"}));
  EXPECT_EQ(base.List[4], (BaseInfoTableItem{"Receiving Card Model", "X, Y"}));
  EXPECT_EQ(base.CoverTitle, "Diagnosis Report");
  EXPECT_EQ(base.Title, "Overview");
  EXPECT_THAT(base.Headers, ElementsAre(TableHeader{"code", "Overview"}, TableHeader{"desc", "Description"}));
  EXPECT_EQ(base.DiagnosticsTitle, "Diagnostics");
  EXPECT_TRUE(log_->Has("ERROR genLedDetectInfo device InterruptMsg is not found：d2"));

  EXPECT_THAT(ReportData::removeDuplicates({"B", "", "A", "B", "", "C"}), ElementsAre("B", "", "A", "C"));
  RunView blank = RunOf({1}, {{"d1", Result(Base("D1", 0, "A"))}, {"d2", Result(Base("D2", 0, ""))}});
  EXPECT_EQ(Builder().genBaseInfo(blank, 0).List[3].Desc, "A, ");
}

TEST_F(ReportDataTest, EnglishShowsBareNumbersAndChineseAddsUnits) {
  RunView run = RunOf({1, 5, 6}, {{"d1", Result(Base("Dev", 0), R"(,"ledDetect":[)" +
                                                                   Led(0, 0, 0, "[" + Module("0/0/0", 3, 1) + "]") +
                                                                   R"(],"collectedInfo":[)" +
                                                                   Card(0, 0, 0, 2, R"([{"value":5}])") + "]")}});
  struct Case {
    model::LanguageType lang;
    const char* count;
    const char* dead;
    const char* interrupts;
    const char* bits;
  };
  for (const Case& c : {Case{0, "1", "3", "2", "5"}, Case{1, "1个", "3个", "2次", "5个"}}) {
    ReportData b = Builder();
    LedDetectInfo led = b.genLedDetectInfo(run, c.lang);
    EXPECT_EQ(led.List.at(0).ModuleCount, c.count);
    EXPECT_THAT(led.List.at(0).DeadPointCount, ElementsAre(c.dead));
    EXPECT_THAT(b.genSignalInterruptions(run, c.lang).List.at(0).Number, ElementsAre(c.interrupts));
    EXPECT_THAT(b.genErrorBit(run, c.lang).List.at(0).Number, ElementsAre(c.bits));
  }
}

TEST_F(ReportDataTest, EveryModuleIsListedButOnlyDeadOnesCount) {
  std::string modules = "[" + Module("0/0/0", 0) + "," + Module("0/1/0", 2, 2) + "]";
  RunView run = RunOf({1}, {{"d1", Result(Base("Dev", 1), R"(,"ledDetect":[)" + Led(0, 0, 0, modules) + "]")},
                          {"d2", ""}});
  LedDetectInfo led = Builder().genLedDetectInfo(run, 0);
  EXPECT_EQ(led.Subtitle, "LED Errors");
  EXPECT_EQ(led.State, "");
  EXPECT_THAT(led.Headers, ElementsAre(TableHeader{"moduleCount", "Abnormal Module Count"},
                                       TableHeader{"modulePosition", "Abnormal Module Location"},
                                       TableHeader{"deadPointCount", "Abnormal Module Dead Pixels"}));
  ASSERT_EQ(led.List.size(), 1u);
  EXPECT_EQ(led.List[0], (LedDetectInfoTableItem{"1", {"Dev_P1_1_1", "Dev_P1_1_2"}, {"0", "2"}}));
  EXPECT_TRUE(log_->Has("WARN genLedDetectInfo not find deviceKey:d2"));
}

TEST_F(ReportDataTest, CardsWithoutInterruptionsOrBitErrorsAreLeftOut) {
  RunView run = RunOf({5, 6}, {{"d1", Result(Base("Dev", 0),
                                           R"(,"collectedInfo":[)" + Card(0, 0, 0, 0, R"([{"value":0},{"value":0}])") +
                                               "," + Card(0, 1, 0, 0, R"([{"value":3},{"value":4}])") + "]")}});
  ReportData b = Builder();
  SignalInterruptions sig = b.genSignalInterruptions(run, 0);
  EXPECT_THAT(sig.List, IsEmpty());
  EXPECT_EQ(sig.State, "Normal");
  ErrorBit bits = b.genErrorBit(run, 0);
  ASSERT_EQ(bits.List.size(), 1u);
  EXPECT_EQ(bits.List[0], (ErrorBitTableItem{{"Dev_P2_1"}, {"7"}}));
  EXPECT_THAT(bits.Headers, ElementsAre(TableHeader{"position", "Location"}, TableHeader{"number", "Packet Loss"}));
}

TEST_F(ReportDataTest, SelfCheckListsFaultsBeforeAlarms) {
  RunView run = RunOf({3}, {{"a", Result(Base("A", 0), R"(,"inspectInfo":{"result":1,"info":"fan slow"})")},
                          {"b", Result(Base("B", 0), R"(,"inspectInfo":{"result":2,"info":"no signal"})")},
                          {"c", Result(Base("C", 0), R"(,"inspectInfo":{"result":0,"info":"ok"})")},
                          {"d", Result(Base("D", 0), R"(,"inspectInfo":{"result":2,"info":"hot"})")}});
  InspectInfo check = Builder().genInspectInfo(run, 1);
  EXPECT_EQ(check.Subtitle, "设备自检");
  EXPECT_EQ(check.State, "");
  EXPECT_THAT(check.List, ElementsAre(InspectInfoTableItem{"故障", {"B", "D"}, {"no signal", "hot"}},
                                      InspectInfoTableItem{"告警", {"A"}, {"fan slow"}}));
  EXPECT_THAT(check.Headers, ElementsAre(TableHeader{"level", "级别"}, TableHeader{"position", "位置"},
                                         TableHeader{"inspectInfo", "自检结果"}));
}

TEST_F(ReportDataTest, OriginRowsGetTheirUnitsAndTheCsvPath) {
  compare_->rows = {{"控制器", 2, "", {"p"}, {{"x"}}}, {"Cabinet", 3, "", {}, {}}, {"RvCard", 1, "", {}, {}},
                    {"Module", 4, "", {}, {}},         {"Gadget", 5, "", {}, {}}};
  RunView run = RunOf({2}, {{"a", Result(Base("A", 0), R"(,"originCompare":{"deviceKey":"a"})")}, {"b", ""}});
  run.OriginPointPath = "/old.csv";
  std::optional<OriginCompareInfo> zh = Builder().genOriginCompareInfo(run, 1);
  ASSERT_TRUE(zh.has_value());
  EXPECT_EQ(run.OriginPointPath, "/data/compare.csv");
  ASSERT_EQ(compare_->asked.size(), 1u);
  EXPECT_EQ(compare_->asked[0].text, R"({"deviceKey":"a"})");
  std::vector<std::string> counts;
  for (const auto& row : zh->List) counts.push_back(row.ChangeCountString);
  EXPECT_THAT(counts, ElementsAre("2台", "3个", "1张", "4个", "5"));
  EXPECT_TRUE(log_->Has("INFO Unknown object Gadget"));
  EXPECT_EQ(zh->RemarkInfo, "详细变更数据详见原点信息比对结果.csv");
  EXPECT_EQ(zh->Headers.size(), 4u);
  EXPECT_EQ(zh->State, "");

  std::optional<OriginCompareInfo> en = Builder().genOriginCompareInfo(run, 0);
  counts.clear();
  for (const auto& row : en->List) counts.push_back(row.ChangeCountString);
  EXPECT_THAT(counts, ElementsAre("2", "3", "1", "4", "5"));

  compare_->rows.clear();
  EXPECT_EQ(Builder().genOriginCompareInfo(run, 0)->State, "Normal");
}

TEST_F(ReportDataTest, FailedComparisonLeavesTheSectionOutAndThePathAlone) {
  compare_->fail = true;
  RunView run = RunOf({2}, {{"a", Result(Base("A", 0))}});
  run.OriginPointPath = "/old.csv";
  PDFInfo info = Builder().genPDFInfo(run, 0, "");
  EXPECT_FALSE(info.Contents.List.OriginCompareInfo.has_value());
  EXPECT_THAT(info.Contents.Item, ElementsAre(2, 4));
  EXPECT_EQ(run.OriginPointPath, "/old.csv");
  EXPECT_TRUE(log_->Has("ERROR genOriginCompareInfo compareOriginPointData fail:csv folder not writable"));

  // Without a comparison at all the section is left out the same way.
  EXPECT_FALSE(Builder(false).genOriginCompareInfo(run, 0).has_value());
}

TEST_F(ReportDataTest, MonitoringRowsComeFromTheAlarmServiceInDeviceOrder) {
  RunView run = RunOf({4}, {{"b", Result(Base("B", 0), R"(,"alarmInfo":{"count":2})")},
                          {"x", ""},
                          {"a", Result(Base("A", 0), R"(,"alarmInfo":{"count":5})")}});
  emailAlarm_->rows = {{"Fault", {}, {}}, {"Alarm", {}, {}}, {"Fault", {}, {}}, {"Alarm", {}, {}}};
  MonitorInfo m = Builder().genMonitorInfo(run, 0);
  EXPECT_THAT(emailAlarm_->askedKeys, ElementsAre("b", "a"));
  EXPECT_THAT(emailAlarm_->askedCounts, ElementsAre(2, 5));
  EXPECT_TRUE(m.IsEmpty);
  EXPECT_EQ(m.State, "Normal");
  EXPECT_EQ(m.List.size(), 4u);
  EXPECT_EQ(m.SubHeaders, (MonitorInfoSubHeader{"Possible Causes", "Suggestion", "Detailed Note", "Location", "Time",
                                                "Details"}));
  EXPECT_TRUE(log_->Has("INFO genMonitorInfo deviceKey is x"));

  emailAlarm_->rows[3] = {"Alarm", {"1"}, {{"Ethernet cable disconnected.", {}, {}, {}}}};
  m = Builder().genMonitorInfo(run, 0);
  EXPECT_FALSE(m.IsEmpty);
  EXPECT_EQ(m.State, "");
}

TEST_F(ReportDataTest, LanguageTwoShowsChineseCaptionsWithAnEnglishLangType) {
  RunView run = RunOf({1, 4}, {{"d1", Result(Base("Dev", 0))}}, 1);
  struct Case {
    model::LanguageType lang;
    const char* langType;
    const char* cover;
    const char* subtitle;
  };
  for (const Case& c : {Case{0, "EN", "Diagnosis Report", "LED Errors"}, Case{1, "CN", "诊断报告", "LED 侦错"},
                        Case{2, "EN", "诊断报告", "LED 侦错"}}) {
    RunView r = run;
    PDFInfo info = Builder().genPDFInfo(r, c.lang, "");
    EXPECT_EQ(info.LangType, c.langType);
    EXPECT_EQ(info.BaseInfo.CoverTitle, c.cover);
    EXPECT_EQ(info.Contents.List.LedDetectInfo->Subtitle, c.subtitle);
    EXPECT_EQ(info.Contents.Status, "");  // the run found something
  }
  PDFInfo zh = Builder().genPDFInfo(run, 2, "");
  EXPECT_EQ(zh.BaseInfo.List[0].Code, "诊断日期");
  EXPECT_EQ(zh.BaseInfo.Diagnostics, (std::vector<std::string>{"LED 侦错", "监测项"}));
  EXPECT_EQ(zh.Contents.List.MonitorInfo->Headers[2].Label, "问题类型");
  EXPECT_EQ(zh.Contents.Title, "诊断结果");
}

TEST_F(ReportDataTest, WithoutDeviceResultsEveryChosenSectionIsEmpty) {
  RunView run = RunOf({1, 2, 3, 4, 5, 6}, {{"d1", ""}, {"d2", ""}});
  PDFInfo info = Builder().genPDFInfo(run, 0, "");
  const ContentList& l = info.Contents.List;
  ASSERT_TRUE(l.LedDetectInfo && l.OriginCompareInfo && l.InspectInfo && l.MonitorInfo && l.SignalInterruptions &&
              l.ErrorBit);
  EXPECT_EQ(*l.LedDetectInfo, (LedDetectInfo{"LED Errors", "Normal", {}, {}}));
  EXPECT_EQ(l.OriginCompareInfo->State, "Normal");
  EXPECT_THAT(l.OriginCompareInfo->List, IsEmpty());
  EXPECT_EQ(l.InspectInfo->State, "Normal");
  EXPECT_THAT(l.InspectInfo->List, IsEmpty());
  EXPECT_EQ(l.MonitorInfo->State, "Normal");
  EXPECT_FALSE(l.MonitorInfo->IsEmpty);
  EXPECT_THAT(l.MonitorInfo->List, IsEmpty());
  EXPECT_THAT(emailAlarm_->askedKeys, IsEmpty());
  for (const PositionNumberSection* s : {&*l.SignalInterruptions, &*l.ErrorBit}) {
    EXPECT_EQ(s->State, "Normal");
    EXPECT_THAT(s->List, IsEmpty());
    EXPECT_EQ(s->Headers.size(), 2u);
  }
  EXPECT_EQ(info.BaseInfo.List[2].Desc, "");
  EXPECT_EQ(info.BaseInfo.List[3].Desc, "");
  EXPECT_EQ(info.BaseInfo.List[4].Desc, "");
  EXPECT_EQ(info.Contents.Status, "Normal");
  // Every builder asks, and each says the same.
  EXPECT_EQ(log_->Count("ERROR genLedDetectInfo device InterruptMsg is not found：d1"), 7u);
}

TEST_F(ReportDataTest, TheReportReadsTheRunAsCollectionLeftIt) {
  model::DiagnosticsInfoReq req;
  req.ScreenId = "s1";
  req.Type = std::vector<int64_t>{3, 1};
  DiagnosticsInfo run(req, {"a", "b"}, std::chrono::seconds(1));
  auto result = [](const std::string& name, int level) {
    DeviceResult r;
    EXPECT_FALSE(json::Decode(Result(Base(name, 0, name + "-model"),
                                     R"(,"inspectInfo":{"result":2,"info":"hot"},"diagnosticsResult":)" +
                                         std::to_string(level)),
                              &r));
    return r;
  };
  DiagnosticsInfo::Hook wake;
  ASSERT_TRUE(run.StoreResult("a", result("A", 2), &wake));
  run.TimeOut();
  run.BeginHandling(std::chrono::system_clock::now());
  EXPECT_FALSE(run.StoreResult("b", result("B", 1), &wake));  // too late

  RunView view = run.View();
  PDFInfo info = Builder().genPDFInfo(view, 0, "");
  EXPECT_EQ(info.BaseInfo.List[3].Desc, "A-model");
  EXPECT_THAT(info.Contents.List.InspectInfo->List, ElementsAre(InspectInfoTableItem{"Fault", {"A"}, {"hot"}}));
  EXPECT_EQ(info.Contents.Status, "");  // the run's result is the fault
  EXPECT_THAT(*run.View().Request.Type, ElementsAre(3, 1));  // only the copy was sorted
}

TEST_F(ReportDataTest, ARepeatedTypeIsBuiltOnce) {
  // A client's list of one type over and over: one comparison, one section.
  RunView run = RunOf(std::vector<int64_t>(100000, 2), {{"d1", Result(Base("Dev", 0))}});
  PDFInfo info = Builder().genPDFInfo(run, 0, "");
  EXPECT_EQ(compare_->calls, 1);
  EXPECT_THAT(info.Contents.Item, ElementsAre(2, 4));
  EXPECT_EQ(info.BaseInfo.Diagnostics, (std::vector<std::string>{"Compare Origin Data", "Monitoring Parameters"}));
  EXPECT_TRUE(info.Contents.List.OriginCompareInfo.has_value());
  EXPECT_THAT(*run.Request.Type, ElementsAre(2));

  RunView led = RunOf({1, 1}, {{"d1", ""}});
  (void)Builder().genPDFInfo(led, 0, "");
  EXPECT_EQ(log_->Count("WARN genLedDetectInfo not find deviceKey:d1"), 1u);
}

TEST_F(ReportDataTest, PartsThatDoNotDecodeAreLoggedAndSkipped) {
  RunView run = RunOf({1, 3, 5}, {{"d1", Result(Base("Dev", 0), R"(,"ledDetect":[{"outputCardIndex":"x"},)" +
                                                                   Led(0, 0, 0, "[" + Module("a", 1) + "]") +
                                                                   R"(],"inspectInfo":{"result":300},)"
                                                                   R"("collectedInfo":[{"interruptCount":-1}])")}});
  PDFInfo info = Builder().genPDFInfo(run, 0, "");
  EXPECT_THAT(info.Contents.List.LedDetectInfo->List.at(0).ModulePosition, ElementsAre("Dev_OUT 1_P1_1_1"));
  EXPECT_EQ(info.Contents.List.InspectInfo->State, "Normal");
  EXPECT_EQ(info.Contents.List.SignalInterruptions->State, "Normal");
}

TEST_F(ReportDataTest, RecordsCarryTheKeysTheTemplatesAddress) {
  RunView run = RunOf({2, 4}, {{"d1", ""}});
  compare_->rows = {{"Cabinet", 3, "", {"p"}, {{"a", "b"}}}};
  run.InterruptMsg["d1"] = DeviceResult{};
  PDFInfo info = Builder().genPDFInfo(run, 0, "/s");
  const std::string out = EncodePDFInfo(info);
  for (const char* key :
       {R"("sysType":"windows","staticPath":"/s","baseInfo":{"coverTitle":)", R"("diagnosticsTitle":"Diagnostics")",
        R"("contents":{"title":"Diagnosis Result","list":{"ledDetectInfo":null,"originCompareInfo":{"subtitle":)",
        R"("list":[{"changeObject":"Cabinet","changeCount":3,"changePosition":["p"],"changeItem":[["a","b"]]}])",
        R"("remarkInfo":"Please refer to the \"Origin Information Comparison Results.csv\" for detailed change data.")",
        R"("inspectInfo":null,"monitorInfo":{"subtitle":"Monitoring Parameters","state":)",
        R"("subHeaders":{"reason":"Possible Causes","suggestion":"Suggestion","detailedNote":"Detailed Note",)",
        R"("signalInterruptions":null,"errorBit":null},"item":[2,4],"status":"Normal"},"firstType":2,"langType":"EN"})"})
    EXPECT_NE(out.find(key), std::string::npos) << key << "\n" << out;
  EXPECT_EQ(out.find("changeCountString"), std::string::npos);

  PDFHeaderInfo header{"windows", "Diagnosis Report", "/s"};
  EXPECT_EQ(EncodePDFHeaderInfo(header), R"({"sysType":"windows","content":"Diagnosis Report","staticPath":"/s"})");
  PDFFooterInfo footer;
  footer.Content = "诊断报告";
  EXPECT_EQ(EncodePDFFooterInfo(footer), R"({"sysType":"windows","content":"诊断报告","staticPath":""})");
}

// The e-mail alarm service as its component offers it.
class AlarmServiceApi final : public IEmailAlarm {
 public:
  explicit AlarmServiceApi(std::shared_ptr<monitor::EmailAlarmService> s) : s_(std::move(s)) {}
  model::EmailAlarmConfig GetEmailConfig() override { return s_->GetEmailConfig(); }
  std::vector<std::string> GetEmailsWithScreenId(const std::string& id) override {
    return s_->GetEmailsWithScreenId(id);
  }
  model::LanguageType GetLangType() override { return s_->GetLangType(); }
  std::vector<screen::MonitorInfoTableItem> GetPDFAlarms(
      const std::vector<std::string>& keys, const std::vector<tandrel::report::AlarmInfoResult>& infos) override {
    return s_->GetPDFAlarms(keys, infos);
  }
  vyx::Error SaveEmailConfig(const model::EmailAlarmConfig&) override { return {}; }
  vyx::Error SendEmail(const std::string&, const std::vector<std::string>&, const std::string&,
                       const std::vector<std::string>&) override {
    return vyx::Error::New("no mail here");
  }

 private:
  std::shared_ptr<monitor::EmailAlarmService> s_;
};

// The monitoring rows as the e-mail alarm service makes them: Chinese only
// for language 1, while the captions follow the report's own rule.
class ReportWithAlarmTablesTest : public monitor::testing::ServiceFixture {
 protected:
  void Language(model::LanguageType lang) {
    ASSERT_EQ(monitor::testing::ReplyOf(
                  service_->updateLanguageConfig(R"({"languageType":)" + std::to_string(lang) + "}"))
                  .code,
              0u);
  }
  std::shared_ptr<monitor::EmailAlarmService> service_ = StartService();
};

TEST_F(ReportWithAlarmTablesTest, MonitoringRowsFollowTheAlarmLanguage) {
  // Cabinet disconnected (600) as an alarm.
  RunView run = RunOf({4}, {{"10.0.0.5:8001", Result(Base("Dev", 0), R"(,"alarmInfo":{"count":1,"cabinetAlarmInfos":)"
                                                                      R"([{"timestamp":"2024-03-05 14:07:09",)"
                                                                      R"("alarmStatus":1,"errorCode":600}]})")}});
  ReportData builder({std::make_shared<AlarmServiceApi>(service_), nullptr}, std::make_shared<CaptureLogger>());
  struct Case {
    model::LanguageType lang;
    const char* fault;
    const char* alarm;
    const char* desc;
    const char* caption;
  };
  for (const Case& c : {Case{0, "Fault", "Alarm", "Ethernet cable disconnected.", "Severity"},
                        Case{2, "Fault", "Alarm", "Ethernet cable disconnected.", "级别"}}) {
    Language(c.lang);
    MonitorInfo m = builder.genMonitorInfo(run, c.lang);
    ASSERT_EQ(m.List.size(), 2u);
    EXPECT_EQ(m.List[0].Level, c.fault);
    EXPECT_THAT(m.List[0].ProblemType, IsEmpty());
    EXPECT_EQ(m.List[1].Level, c.alarm);
    EXPECT_THAT(m.List[1].Count, ElementsAre("1"));
    ASSERT_EQ(m.List[1].ProblemType.size(), 1u);
    EXPECT_EQ(m.List[1].ProblemType[0].Desc, c.desc);
    EXPECT_FALSE(m.IsEmpty);
    EXPECT_EQ(m.Headers[0].Label, c.caption);
  }
  Language(1);
  MonitorInfo zh = builder.genMonitorInfo(run, 1);
  EXPECT_EQ(zh.List.at(0).Level, "故障");
  EXPECT_EQ(zh.List.at(1).Level, "告警");
  EXPECT_NE(zh.List.at(1).ProblemType.at(0).Desc, "Ethernet cable disconnected.");
}

}  // namespace
}  // namespace pylora::diagnostics
