#include "vyxcbb/vyxloader/loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/capture_writer.h"
#include "support/recorder.h"
#include "support/temp_dir.h"
#include "vyxcbb/componentdi/component_di.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/logwritefile/file_writer.h"
#include "vyxcbb/messagedispatcher/dispatchers.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/after_start.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"

namespace vyx {
namespace {

using testsupport::Journal;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A recorder that needs two other objects, one of which is never configured.
class Needy : public testsupport::Recorder {
 public:
  Inject<CommandDispatcher> commands{this, "commandDispatcher", "Commands"};
  Inject<CommandDispatcher> missing{this, "noSuchObject", "Missing"};
};

// A recorder whose injected field names an object of the wrong kind.
class Mismatched : public testsupport::Recorder {
 public:
  Inject<EventDispatcher> events{this, "commandDispatcher", "Events"};
};

class LoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterFrameworkPlugins();
    testsupport::RegisterRecorder();
    (void)RegisterPlugin(PluginInfo{"go.test.loaderplugin",
                                    "1.0.0",
                                    {{"go.test.needy", "1.0.0", MakeCreator<Needy>(), ""},
                                     {"go.test.mismatched", "1.0.0", MakeCreator<Mismatched>(), ""}}});
  }
  void SetUp() override {
    vyx::testing::ResetObjects();
    Journal::Get().Clear();
    GetLoggerManager().ClearRule();
  }
  void TearDown() override {
    SyncLogs();
    GetLoggerManager().ClearRule();
    (void)GetLoggerManager().SetLoggerLevel("", Level::Trace, Level::Fatal);
    (void)GetLoggerManager().SetLoggerLevel(kApplicationId, Level::Trace, Level::Fatal);
    // Back to the start-up console rule for whatever runs next.
    GetLoggerManager().AddRule("", Level::Trace, Level::Fatal, NewConsoleLogWriter(),
                               NewLogFormat(LoggerFormat::kDefaultLayout));
  }

  std::shared_ptr<IVYXApplication> NewLoader() {
    return std::dynamic_pointer_cast<IVYXApplication>(CreateObject(kApplicationId));
  }

  // Captures what the default logger writes from here on.
  std::shared_ptr<testsupport::CaptureWriter> CaptureDefaultLog() {
    auto out = std::make_shared<testsupport::CaptureWriter>();
    GetLoggerManager().AddRule("", Level::Trace, Level::Fatal, out, NewLogFormat("%L %M"));
    return out;
  }
};

constexpr const char* kTwoRecorders = R"(
[[objects.object]]
componentID = "go.test.recorder"
objectName = "first"
initParm = '{"a":1}'

[[objects.object]]
componentID = "go.vyx.commandDispatcher"
objectName = "commandDispatcher"

[[objects.object]]
componentID = "go.test.needy"
objectName = "second"
initParm = "two"
)";

TEST_F(LoaderTest, ObjectsSeeEveryStepInFileOrderAndStopOnce) {
  auto loader = NewLoader();
  ASSERT_TRUE(loader);
  ASSERT_FALSE(loader->Start(kTwoRecorders));

  auto second = std::dynamic_pointer_cast<Needy>(FindObject("second"));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->commands);
  EXPECT_FALSE(second->missing);
  EXPECT_TRUE(FindObject("di"));

  ASSERT_FALSE(loader->Stop());
  EXPECT_EQ(loader->Stop().Text(), "it can only be stopped once");
  EXPECT_TRUE(loader->Stop().Is(ErrStopOnce));
  EXPECT_THAT(Journal::Get().Lines(),
              ElementsAre("first init {\"a\":1}", "second init two", "first ready", "second ready", "first run",
                          "second run", "first stop", "second stop", "first shutdown", "second shutdown"));
}

TEST_F(LoaderTest, InjectionLogsMissingAndMismatchedObjects) {
  auto out = CaptureDefaultLog();
  ASSERT_TRUE(CreateNamedObject("go.test.needy", "needy"));
  auto di = std::dynamic_pointer_cast<DI>(CreateNamedObject(kComponentDiId, "di"));
  ASSERT_TRUE(di);
  ASSERT_FALSE(di->Start());  // missing objects do not fail the injection
  ASSERT_TRUE(CreateNamedObject(kCommandDispatcherId, "commandDispatcher"));
  ASSERT_TRUE(CreateNamedObject("go.test.mismatched", "odd"));
  EXPECT_TRUE(di->Start().Is(ErrVYXFiledNotConvert));
  SyncLogs();
  EXPECT_TRUE(out->Contains("ERROR ComponentID=\"go.test.needy\" field [Missing] no found object\n")) << out->All();
  EXPECT_TRUE(out->Contains("ERROR ComponentID=\"go.test.mismatched\" field [Events] not match type "
                            "[vyx::CommandDispatcherImpl]\n"))
      << out->All();
}

TEST_F(LoaderTest, WrongInjectionTypeFailsTheStart) {
  Error e = NewLoader()->Start(R"(
[[objects.object]]
componentID = "go.vyx.commandDispatcher"
objectName = "commandDispatcher"
[[objects.object]]
componentID = "go.test.mismatched"
objectName = "odd"
)");
  EXPECT_TRUE(e.Is(ErrVYXFiledNotConvert));
  EXPECT_EQ(e.Text(), "ComponentID=go.vyx.componentdi start error : vyx object can not convert to target");
  EXPECT_TRUE(Journal::Get().Lines().size() == 1u);  // object-init only; no ready
}

TEST_F(LoaderTest, EmptyConfigurationStartsWithOnlyTheInjectionObject) {
  ASSERT_FALSE(NewLoader()->Start(""));
  EXPECT_TRUE(FindObject("di"));
}

TEST_F(LoaderTest, ConfigurationFaultsAreReportedWithTheirTexts) {
  struct Case {
    const char* config;
    const char* text;
  } cases[] = {
      {"[[appender]]\nname = \"a\"\ntype = \"console\"\n[[appender]]\nname = \"a\"\ntype = \"console\"\n",
       "parse config error : appender already exist a"},
      {"[[appender]]\nname = \"a\"\ntype = \"syslog\"\n", "parse config error : parse type failed,appender=a"},
      {"[[logger]]\ngroup = \"g\"\nminlevel = \"Info\"\nmaxlevel = \"FATAL\"\n",
       "parse config error : minLevel in Trace、Debug、Info、Warn、Error、Fatal、OFF,group=g"},
      {"[[logger]]\ngroup = \"g\"\nminlevel = \"INFO\"\nmaxlevel = \"\"\n",
       "parse config error : maxLevel in Trace、Debug、Info、Warn、Error、Fatal、OFF,group=g"},
      {"[[logger]]\ngroup = \"g\"\nminlevel = \"INFO\"\nmaxlevel = \"FATAL\"\n[[logger.rule]]\nappenderName = \"x\"\n",
       "parse config error : cant find appender x,group=g"},
      {"[[objects.object]]\ncomponentID = \"go.nope\"\nobjectName = \"x\"\n",
       "ComponentID=go.nope ObjectName=x init create component object error"},
  };
  for (const auto& c : cases) {
    vyx::testing::ResetObjects();
    Error e = NewLoader()->Start(c.config);
    EXPECT_EQ(e.Text(), c.text);
    EXPECT_TRUE(e.Is(ErrConfigParse) || e.Is(ErrCreateComponentObject)) << c.text;
  }
}

TEST_F(LoaderTest, TwoObjectsUnderOneNameFailAtTheSecond) {
  Error e = NewLoader()->Start(
      "[[objects.object]]\ncomponentID = \"go.test.recorder\"\nobjectName = \"dup\"\n"
      "[[objects.object]]\ncomponentID = \"go.test.recorder\"\nobjectName = \"dup\"\n");
  EXPECT_TRUE(e.Is(ErrCreateComponentObject));
  EXPECT_THAT(Journal::Get().Lines(), ElementsAre("dup init "));
}

TEST_F(LoaderTest, AMissingFileNameIsParsedAsTextAndFails) {
  Error e = NewLoader()->Start("/no/such/dir/vyx.toml");
  EXPECT_TRUE(e.Is(ErrConfigParse));
  EXPECT_THAT(e.Text(), HasSubstr("parse config error : "));
}

TEST_F(LoaderTest, ObjectRefusingAStepStopsTheWalk) {
  testsupport::RegisterRecorder();
  struct Refuser : testsupport::Recorder {
    Error OnReady() override { return Error::New("not today"); }
  };
  (void)RegisterPlugin(PluginInfo{"go.test.refuserplugin", "1.0.0", {{"go.test.refuser", "1.0.0", MakeCreator<Refuser>(), ""}}});
  Error e = NewLoader()->Start(
      "[[objects.object]]\ncomponentID = \"go.test.refuser\"\nobjectName = \"r\"\n"
      "[[objects.object]]\ncomponentID = \"go.test.recorder\"\nobjectName = \"after\"\n");
  EXPECT_TRUE(e.Is(ErrUnicastSystemReady));
  EXPECT_EQ(e.Text(), "ComponentID=go.test.refuser ObjectName=r unicast systemReady message error : not today");
  EXPECT_THAT(Journal::Get().Lines(), ElementsAre("r init ", "after init "));
}

TEST_F(LoaderTest, RefusedStepsAndHookFailuresNameTheObject) {
  struct Refuser : testsupport::Recorder {
    Error OnObjectInit(const std::string& parm) override {
      return parm == "bad" ? Error::New("bad parameter") : Error();
    }
    Error OnRun() override { return Error::New("cannot run"); }
  };
  (void)RegisterPlugin(PluginInfo{"go.test.refuser2plugin", "1.0.0", {{"go.test.refuser2", "1.0.0", MakeCreator<Refuser>(), ""}}});
  const std::string one = "[[objects.object]]\ncomponentID = \"go.test.refuser2\"\nobjectName = \"r\"\ninitParm = \"{}\"\n";

  Error init = NewLoader()->Start(fmt::format(fmt::runtime(one), "bad"));
  EXPECT_TRUE(init.Is(ErrInitParm));
  EXPECT_EQ(init.Text(), "ComponentID=go.test.refuser2 ObjectName=r init component param error : bad parameter");

  vyx::testing::ResetObjects();
  Error run = NewLoader()->Start(fmt::format(fmt::runtime(one), "ok"));
  EXPECT_TRUE(run.Is(ErrUnicastSystemRun));
  EXPECT_EQ(run.Text(), "ComponentID=go.test.refuser2 ObjectName=r unicast systemRun message error : cannot run");

  vyx::testing::ResetObjects();
  auto loader = NewLoader();
  Error refusal = Error::New("no parameter");
  ASSERT_FALSE(loader->SetPreConfig(PreConfig{[&](const std::string&, const std::string&, const std::string&) {
    return Result<std::string>(refusal);
  }}));
  Error hook = loader->Start(fmt::format(fmt::runtime(one), "ok"));
  EXPECT_TRUE(hook.Is(refusal));
  EXPECT_EQ(hook.Text(), "pre handle system object init return error no parameter");
}

TEST_F(LoaderTest, WorkHeldForTheEndOfTheStartRunsOnceEveryObjectHasRun) {
  // Holds work on its run step, as the HTTP server holds its listener.
  struct Holder : testsupport::Recorder {
    Error OnRun() override {
      AfterStart([] { Journal::Get().Add("held work"); });
      return {};
    }
  };
  struct LateRefuser : testsupport::Recorder {
    Error OnRun() override { return Error::New("cannot run"); }
  };
  (void)RegisterPlugin(PluginInfo{"go.test.holderplugin",
                                  "1.0.0",
                                  {{"go.test.holder", "1.0.0", MakeCreator<Holder>(), ""},
                                   {"go.test.laterefuser", "1.0.0", MakeCreator<LateRefuser>(), ""}}});
  const std::string holderThen = "[[objects.object]]\ncomponentID = \"go.test.holder\"\nobjectName = \"h\"\n"
                                 "[[objects.object]]\ncomponentID = \"{}\"\nobjectName = \"after\"\n";
  ASSERT_FALSE(NewLoader()->Start(fmt::format(fmt::runtime(holderThen), "go.test.recorder")));
  EXPECT_THAT(Journal::Get().Lines(),
              ElementsAre("h init ", "after init ", "h ready", "after ready", "after run", "held work"));

  // A start that fails drops what it held.
  vyx::testing::ResetObjects();
  Journal::Get().Clear();
  EXPECT_TRUE(NewLoader()->Start(fmt::format(fmt::runtime(holderThen), "go.test.laterefuser")).Is(ErrUnicastSystemRun));
  EXPECT_THAT(Journal::Get().Lines(), ElementsAre("h init ", "after init ", "h ready", "after ready"));

  // Outside a start, work runs at once.
  Journal::Get().Clear();
  AfterStart([] { Journal::Get().Add("at once"); });
  EXPECT_THAT(Journal::Get().Lines(), ElementsAre("at once"));
}

TEST_F(LoaderTest, HookReplacesTheParameterAndStartRunsOnce) {
  auto loader = NewLoader();
  ASSERT_FALSE(loader->SetPreConfig(PreConfig{[](const std::string&, const std::string&, const std::string& parm) {
    return Result<std::string>(parm + "+hooked");
  }}));
  ASSERT_FALSE(loader->Start("[[objects.object]]\ncomponentID = \"go.test.recorder\"\nobjectName = \"h\"\ninitParm = \"p\"\n"));
  EXPECT_EQ(Journal::Get().Lines().front(), "h init p+hooked");
  EXPECT_TRUE(loader->Start("").Is(ErrVYXRunFailed));
}

TEST_F(LoaderTest, ReadsTheFileAndSetsUpFileAppendersAndLoggers) {
  testsupport::TempDir dir;
  std::string log = dir / "log/main.log";
  testsupport::WriteText(dir.Path() / "vyx.toml", fmt::format(R"(
[[appender]]
name = "file"
type = "file"
filename = "{}"
cycle = true
maxsize = "1MB"
maxBackup = 3
compress = true

[[logger]]
name = ""
group = ""
minlevel = "INFO"
maxlevel = "FATAL"
[[logger.rule]]
minlevel = "TRACE"
maxlevel = "FATAL"
layout = "[%L] %M"
appenderName = "file"

[[objects.object]]
componentID = "go.test.recorder"
objectName = "r"
)", log));
  auto loader = NewLoader();
  ASSERT_FALSE(loader->Start((dir.Path() / "vyx.toml").string()));
  DefaultLogger()->Debug("below the level");
  DefaultLogger()->Warn("kept {}", 7);
  SyncLogs();
  for (const auto& info : GetObjectManager().GetObjectInfo()) {
    if (auto fw = std::dynamic_pointer_cast<FileWriter>(info->GetObject())) fw->Flush();
  }
  std::string text = testsupport::ReadText(log);
  EXPECT_THAT(text, HasSubstr("[WARN] kept 7\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("below the level")));
  EXPECT_THAT(text, HasSubstr("[INFO] vyxloader start success\n"));
}

TEST(SizeTextTest, ParsesUnits) {
  struct Case {
    const char* text;
    int64_t value;
  } ok[] = {{"", 0}, {"0", 0}, {"1024", 1024}, {"10MB", 10 << 20}, {"10m", 10 << 20}, {"2 KB", 2048}, {"1G", 1 << 30}};
  for (const auto& c : ok) EXPECT_EQ(ParseSizeText(c.text).value(), c.value) << c.text;
  for (const char* bad : {"ten", "10XB", "-1", "99999999999999999999"}) EXPECT_FALSE(ParseSizeText(bad).ok()) << bad;
}

}  // namespace
}  // namespace vyx
