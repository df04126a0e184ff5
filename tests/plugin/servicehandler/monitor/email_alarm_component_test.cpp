// The e-mail alarm component started by the loader, as the service starts it,
// and driven through the command dispatcher.
#include <sys/stat.h>

#include "common/model/opdItem/opd_item.h"
#include "plugin/servicehandler/monitor/component_fixture.h"
#include "support/wait.h"

namespace pylora {
namespace {

namespace fs = std::filesystem;
using monitor::testing::Reply;
using monitor::testing::ThreadCount;
using ::testing::HasSubstr;

class EmailAlarmComponentTest : public monitor::testing::ComponentFixture {};

TEST_F(EmailAlarmComponentTest, FirstStartWritesTheEmptySettingsFile) {
  Start();
  EXPECT_THAT(stdout_, HasSubstr("EmailAlarm get  SystemObjectInit\n"));
  EXPECT_THAT(stdout_, HasSubstr("EmailAlarm get  SystemReady\n"));
  EXPECT_EQ(Settings(), R"({"emailAlarmConfigList":{},"temperatureType":0,"languageType":0})");
  struct stat st {};
  ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Service()->TickerCount(), 0u);
  EXPECT_TRUE(LogHas("INFO emailAlarmFilePath is " + SettingsPath()));
}

TEST_F(EmailAlarmComponentTest, StartUpNormalisesSettingsInMemoryOnly) {
  const std::string file =
      R"({"emailAlarmConfigList":{"a":{"alarmEmails":["x@example.com"],"enable":true,"intervalTime":0,"alarmCountLimit":0,"isCustomTime":true},)"
      R"("b":{"alarmEmails":null,"enable":false,"intervalTime":5000,"alarmCountLimit":2,"isCustomTime":false},)"
      R"("c":{"intervalTime":-1,"alarmCountLimit":-1},"d":{"intervalTime":-7,"alarmCountLimit":1},"e":null},)"
      R"("temperatureType":1,"languageType":1})";
  testsupport::WriteText(SettingsPath(), file);
  Start();

  model::EmailConfig a = Screen("a");
  EXPECT_EQ(a.IntervalTime, 10);
  EXPECT_EQ(a.AlarmCountLimit, 3);
  EXPECT_TRUE(a.Enable);
  EXPECT_TRUE(a.IsCustomTime);
  EXPECT_EQ(Screen("b").IntervalTime, 5000);  // stays, with the longest period
  EXPECT_EQ(Screen("d").IntervalTime, -7);
  EXPECT_EQ(Settings(), file) << "the normalised values reach the file only at its next write";

  auto service = Service();
  EXPECT_EQ(service->TickerPeriod("a"), std::chrono::minutes(10));
  EXPECT_EQ(service->TickerPeriod("b"), std::chrono::hours(24));
  EXPECT_EQ(service->TickerPeriod("c"), std::chrono::seconds(3));
  EXPECT_EQ(service->TickerPeriod("d"), std::chrono::minutes(10));
  EXPECT_FALSE(service->TickerPeriod("e")) << "a null entry is a screen without settings";
  EXPECT_TRUE(Api()->GetEmailsWithScreenId("e").empty());
  EXPECT_EQ(Api()->GetLangType(), model::Chinese);
  EXPECT_EQ(opditem::currentLanguage.load(), model::Chinese);
  EXPECT_TRUE(LogHas("WARN screen d has the interval -7 minutes; it is mailed every 10 minutes"));
}

TEST_F(EmailAlarmComponentTest, UpdateAlarmConfigClampsIntervalsAndKeepsAbsentRecipientsNull) {
  Start();
  struct Case {
    const char* body;
    int64_t interval;
    std::chrono::milliseconds period;
  } cases[] = {
      {R"({"screenId":"s1","alarmEmails":["a@b.c"],"enable":true,"intervalTime":5000,"alarmCountLimit":0})", 1440,
       std::chrono::hours(24)},
      {R"({"screenId":"s2","intervalTime":0})", 10, std::chrono::minutes(10)},
      {R"({"screenId":"s3","intervalTime":-1})", -1, std::chrono::seconds(3)},
      {R"({"screenId":"s4","intervalTime":7})", 7, std::chrono::minutes(7)},
  };
  for (const Case& c : cases) {
    Reply r = Command(monitor::CmdCodeUpdateAlarmConfig, c.body);
    EXPECT_EQ(r.code, 0u) << c.body;
    EXPECT_FALSE(r.error) << c.body;
    EXPECT_FALSE(r.data.has_value()) << c.body;
  }
  EXPECT_EQ(Screen("s1").IntervalTime, 1440);
  EXPECT_EQ(Screen("s1").AlarmCountLimit, 0) << "stored as given until the next start";
  for (const Case& c : cases) {
    std::string id = fmt::format("s{}", &c - cases + 1);
    EXPECT_EQ(Screen(id).IntervalTime, c.interval) << id;
    EXPECT_EQ(Service()->TickerPeriod(id), c.period) << id;
  }
  EXPECT_EQ(Settings(),
            R"({"emailAlarmConfigList":{)"
            R"("s1":{"alarmEmails":["a@b.c"],"enable":true,"intervalTime":1440,"alarmCountLimit":0,"isCustomTime":false},)"
            R"("s2":{"alarmEmails":null,"enable":false,"intervalTime":10,"alarmCountLimit":0,"isCustomTime":false},)"
            R"("s3":{"alarmEmails":null,"enable":false,"intervalTime":-1,"alarmCountLimit":0,"isCustomTime":false},)"
            R"("s4":{"alarmEmails":null,"enable":false,"intervalTime":7,"alarmCountLimit":0,"isCustomTime":false}},)"
            R"("temperatureType":0,"languageType":0})");

  // An interval below -1 would give no usable timer: refused.
  Reply bad = Command(monitor::CmdCodeUpdateAlarmConfig, R"({"screenId":"s4","intervalTime":-2})");
  EXPECT_EQ(bad.code, 1u);
  EXPECT_EQ(bad.Text(), R"({"screenId":"s4","intervalTime":-2})");
  EXPECT_EQ(bad.error.Text(), "invalid intervalTime : -2");
  EXPECT_EQ(Screen("s4").IntervalTime, 7);
}

TEST_F(EmailAlarmComponentTest, UpdateAlarmConfigOfAKnownScreenResetsItsTimerAndCounts) {
  Start();
  auto service = Service();
  ASSERT_EQ(Command(monitor::CmdCodeUpdateAlarmConfig, R"({"screenId":"s","intervalTime":5,"alarmCountLimit":1})").code,
            0u);
  service->RaiseAlarmCount("s", "s-601");
  ASSERT_TRUE(service->AlarmCounts("s"));
  ASSERT_EQ(Command(monitor::CmdCodeUpdateAlarmConfig, R"({"screenId":"s","intervalTime":9,"alarmCountLimit":1})").code,
            0u);
  EXPECT_EQ(service->TickerCount(), 1u);
  EXPECT_EQ(service->TickerPeriod("s"), std::chrono::minutes(9));
  ASSERT_TRUE(service->AlarmCounts("s"));
  EXPECT_TRUE(service->AlarmCounts("s")->empty());
}

TEST_F(EmailAlarmComponentTest, GetAlarmConfigOfAnUnknownScreenAnswersWithoutData) {
  Start();
  Reply r = Command(monitor::CmdCodeGetAlarmConfig, R"({"screenId":"nope"})");
  EXPECT_EQ(r.code, 0u);
  EXPECT_TRUE(r.hasReply);
  EXPECT_FALSE(r.data.has_value());
  EXPECT_FALSE(r.error);
}

TEST_F(EmailAlarmComponentTest, LanguageCommandAcceptsZeroToTwoOnly) {
  Start();
  struct Case {
    int64_t value;
    uint32_t code;
    model::LanguageType stored;
    model::LanguageType catalogue;
  } cases[] = {{1, 0, 1, 1}, {0, 0, 0, 0}, {1, 0, 1, 1}, {2, 0, 2, 0}, {3, 1, 2, 0}, {-1, 1, 2, 0}};
  for (const Case& c : cases) {
    std::string body = fmt::format(R"({{"languageType":{}}})", c.value);
    Reply r = Command(monitor::CmdCodeUpdateLanguageConfig, body.c_str());
    EXPECT_EQ(r.code, c.code) << c.value;
    EXPECT_EQ(Api()->GetLangType(), c.stored) << c.value;
    EXPECT_EQ(opditem::currentLanguage.load(), c.catalogue) << c.value;
    if (c.code == 1) {
      EXPECT_EQ(r.error.Text(), fmt::format("invalide LanguageType : {}", c.value));
      EXPECT_EQ(r.Text(), body);
    } else {
      EXPECT_FALSE(r.error) << r.error.Text();
      EXPECT_THAT(Settings(), HasSubstr(fmt::format(R"("languageType":{}}})", c.stored)));
    }
  }
}

TEST_F(EmailAlarmComponentTest, CatalogueLabelsFollowTheStoredAndTheCommandedLanguage) {
  opditem::SetLanguage(opditem::English);
  testsupport::WriteText(SettingsPath(), R"({"emailAlarmConfigList":{},"temperatureType":0,"languageType":1})");
  Start();
  EXPECT_EQ(opditem::GetItemName(1002), "关") << "the ready step applies the stored setting";
  EXPECT_EQ(opditem::Get(105, "a", "b").label, "未知项");

  struct Step {
    int64_t value;
    const char* label;  // of code 214
  } steps[] = {{0, "Brightness"}, {1, "亮度"}, {2, "Brightness"}, {1, "亮度"}, {7, "亮度"}, {0, "Brightness"}};
  for (const Step& s : steps) {
    (void)Command(monitor::CmdCodeUpdateLanguageConfig, fmt::format(R"({{"languageType":{}}})", s.value).c_str());
    EXPECT_EQ(opditem::GetItemName(214), s.label) << s.value;
  }
}

TEST_F(EmailAlarmComponentTest, UnreadableSettingsLeaveTheCatalogueEnglish) {
  opditem::SetLanguage(opditem::English);
  testsupport::WriteText(SettingsPath(), R"({"emailAlarmConfigList":{},"languageType":1)");
  Start();
  EXPECT_TRUE(LogHas("ERROR initEmailConfig err: initEmailConfig ReadJson failed"));
  EXPECT_EQ(opditem::GetItemName(1002), "Off");
}

TEST_F(EmailAlarmComponentTest, TemperatureCommandStoresAnyValue) {
  Start();
  EXPECT_EQ(Command(monitor::CmdCodeUpdateEmailConfig, R"({"temperatureType":7})").code, 0u);
  EXPECT_EQ(Api()->GetEmailConfig().TemperatureType, 7);
  EXPECT_EQ(Settings(), R"({"emailAlarmConfigList":{},"temperatureType":7,"languageType":0})");
}

TEST_F(EmailAlarmComponentTest, DataThatIsNotBytesOrDoesNotDecodeChangesNothing) {
  Start();
  const std::string before = Settings();
  for (uint32_t code : {77u, 78u, 79u, 80u, 81u}) {
    Reply r = Command(code, std::any(42));
    EXPECT_EQ(r.code, 3u) << code;
    EXPECT_EQ(r.Text(), "") << code;
    EXPECT_FALSE(r.error) << code;

    for (const char* body : {"{", R"({"intervalTime":1.5,"temperatureType":"x","languageType":0.5,"screenId":1})"}) {
      Reply bad = Command(code, body);
      EXPECT_EQ(bad.code, 15u) << code << body;
      EXPECT_EQ(bad.Text(), body) << code;
      EXPECT_TRUE(bad.error) << code;
    }
  }
  EXPECT_EQ(Settings(), before);
  EXPECT_TRUE(LogHas("ERROR Unmarshal failed : "));
  // Bytes are as good as text.
  EXPECT_EQ(Command(monitor::CmdCodeGetAlarmConfig, std::any(std::vector<uint8_t>{'{', '}'})).code, 0u);
}

TEST_F(EmailAlarmComponentTest, AFailedWriteAnswers17AndKeepsTheChange) {
  Start();
  fs::remove(SettingsPath());
  fs::create_directory(SettingsPath());  // the file can no longer be replaced

  const char* body = R"({"screenId":"s","alarmEmails":["a@b.c"],"intervalTime":3})";
  Reply r = Command(monitor::CmdCodeUpdateAlarmConfig, body);
  EXPECT_EQ(r.code, 17u);
  EXPECT_EQ(r.Text(), body);
  EXPECT_THAT(r.error.Text(), HasSubstr("write json file("));
  EXPECT_EQ(Screen("s").IntervalTime, 3);
  EXPECT_EQ(Service()->TickerPeriod("s"), std::chrono::minutes(3));

  EXPECT_EQ(Command(monitor::CmdCodeUpdateEmailConfig, R"({"temperatureType":1})").code, 17u);
  EXPECT_EQ(Api()->GetEmailConfig().TemperatureType, 1);
  EXPECT_EQ(Command(monitor::CmdCodeUpdateLanguageConfig, R"({"languageType":1})").code, 17u);
  EXPECT_EQ(Api()->GetLangType(), 1);

  model::EmailAlarmConfig next;
  next.EmailAlarmConfigList["z"] = model::EmailConfig{};
  EXPECT_TRUE(Api()->SaveEmailConfig(next));
  EXPECT_EQ(Api()->GetEmailConfig(), next);

  EXPECT_TRUE(LogHas("ERROR WriteJson emailAlarmConfig.json failed : "));
  EXPECT_TRUE(LogHas("ERROR WriteJson emailAlarmConfig failed : "));
  EXPECT_TRUE(LogHas("ERROR WriteJson failed : "));
  EXPECT_TRUE(LogHas("ERROR SaveEmailConfig WriteJson failed : "));
}

TEST_F(EmailAlarmComponentTest, InterfaceHandsOutCopiesAndSavesRecordsAsGiven) {
  Start();
  ASSERT_EQ(Command(monitor::CmdCodeUpdateAlarmConfig, R"({"screenId":"s","alarmEmails":["","a@b.c"]})").code, 0u);
  auto api = Api();
  model::EmailAlarmConfig copy = api->GetEmailConfig();
  copy.EmailAlarmConfigList["s"].AlarmEmails->push_back("changed@b.c");
  EXPECT_EQ(api->GetEmailsWithScreenId("s"), (std::vector<std::string>{"", "a@b.c"}));
  EXPECT_TRUE(api->GetEmailsWithScreenId("other").empty());

  model::EmailAlarmConfig saved;
  saved.LanguageType = 1;
  saved.EmailAlarmConfigList["new"] = model::EmailConfig{std::vector<std::string>{"n@b.c"}, true, 0, 0, true};
  EXPECT_FALSE(api->SaveEmailConfig(saved));
  EXPECT_EQ(api->GetEmailConfig(), saved);
  EXPECT_EQ(Screen("new").IntervalTime, 0) << "nothing is normalised";
  EXPECT_FALSE(Service()->TickerPeriod("new")) << "a new screen waits for command 77 or the next start";
  EXPECT_TRUE(Service()->TickerPeriod("s")) << "an existing timer stays";
  EXPECT_EQ(Settings(),
            R"({"emailAlarmConfigList":{"new":{"alarmEmails":["n@b.c"],"enable":true,"intervalTime":0,)"
            R"("alarmCountLimit":0,"isCustomTime":true}},"temperatureType":0,"languageType":1})");
}

TEST_F(EmailAlarmComponentTest, FiveHundredScreensTickOnAFewThreads) {
  options_.timings.fastPeriod = std::chrono::milliseconds(20);
  // Shared with the timer thread, which may outlive this body.
  struct Ticks {
    std::mutex mu;
    std::map<std::string, int> count;
  };
  auto ticks = std::make_shared<Ticks>();
  options_.onTick = [ticks](const std::string& id) {
    std::lock_guard lock(ticks->mu);
    ++ticks->count[id];
  };
  Start();
  size_t before = ThreadCount();
  for (int i = 0; i < 500; ++i) {
    std::string body = fmt::format(R"({{"screenId":"screen{}","intervalTime":-1}})", i);
    ASSERT_EQ(Command(monitor::CmdCodeUpdateAlarmConfig, body.c_str()).code, 0u);
  }
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        std::lock_guard lock(ticks->mu);
        if (ticks->count.size() < 500) return false;
        for (const auto& [id, n] : ticks->count) {
          if (n < 3) return false;
        }
        return true;
      },
      std::chrono::seconds(30)));
  EXPECT_LE(ThreadCount(), before + 2) << "the timers share one thread";
  EXPECT_EQ(Service()->TickerCount(), 500u);
}

}  // namespace
}  // namespace pylora
