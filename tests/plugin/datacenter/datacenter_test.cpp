#include "plugin/datacenter/datacenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "bootstrap/config/system_config.h"
#include "support/capture_writer.h"
#include "support/temp_dir.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"

namespace pylora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::ReadText;

struct DeviceRecord {
  std::string ip;
  int port = 0;
  bool operator==(const DeviceRecord&) const = default;
};

// Counts how often it is printed.
struct Printed {
  int v = 0;
  static inline std::atomic<int> count{0};
  std::string String() const {
    ++count;
    return "printed";
  }
  bool operator==(const Printed&) const = default;
};

struct Notice {
  uint32_t tag;
  DataKeys keys;
  DataCenterEventType type;
  Value data;
};

// Records the change notices it receives.
class NoticeRecorder : public vyx::Component {
 public:
  NoticeRecorder() : vyx::Component("go.test.noticerecorder") {}
  vyx::HandleResult HandleMessage(const vyx::MessagePtr& m) override {
    if (m->GetType() == vyx::EventMessage) {
      if (const auto* n = m->DataAs<DataCenterChangeMsg>()) {
        std::lock_guard lock(mu_);
        notices_.push_back({m->GetCode(), n->Key, n->EventType, n->Data});
      }
    }
    return vyx::Component::HandleMessage(m);
  }
  std::vector<Notice> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(notices_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Notice> notices_;
};

class DataCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    RegisterDataCenterPlugin();
    static bool once = !vyx::RegisterPlugin(vyx::PluginInfo{
        "go.test.noticeplugin", "1.0.0", {{"go.test.noticerecorder", "1.0.0", vyx::MakeCreator<NoticeRecorder>(), ""}}});
    (void)once;
    vyx::testing::ResetObjects();
    testsupport::WriteText(dir_.Path() / "runtime.toml", "[Protocol]\n  Version = \"V1.1\"\n[ServerPort]\n  HttpPort = 19000\n");
    SetDataCenterFiles({dir_ / "runtime.toml", dir_ / "UserConfig"});
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::CreateNamedObject(kDataCenterId, "datacenter"));
    ASSERT_TRUE(dc_);
    recorder_ = std::dynamic_pointer_cast<NoticeRecorder>(vyx::CreateNamedObject("go.test.noticerecorder", "watcher"));
    log_ = std::make_shared<testsupport::CaptureWriter>();
    vyx::GetLoggerManager().ClearRule();
    vyx::GetLoggerManager().AddRule("", vyx::Level::Trace, vyx::Level::Fatal, log_, vyx::NewLogFormat("%L %M"));
    Send(vyx::SystemReady);
  }
  void TearDown() override {
    vyx::SyncLogs();
    vyx::GetLoggerManager().ClearRule();
  }

  void Send(uint32_t code) {
    vyx::FastMessagePtr m = vyx::AllocMessage();
    m->SetType(vyx::SystemMessage);
    m->SetCode(code);
    m->SetData(std::string());
    m->SetTargets({"datacenter"});
    ASSERT_TRUE(vyx::SendMessage(m).ok());
  }

  std::string Logged() {
    vyx::SyncLogs();
    return log_->All();
  }

  testsupport::TempDir dir_;
  std::shared_ptr<DataCenter> dc_;
  std::shared_ptr<NoticeRecorder> recorder_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
};

TEST_F(DataCenterTest, DeviceTableNoticesAddUpdateAndDelete) {
  const DataKeys key{"10.0.0.1:8001"};
  const DataKeys other{"10.0.0.2:8001"};
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceInfo, DeviceRecord{"10.0.0.1", 1}, key).ok());
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceInfo, DeviceRecord{"10.0.0.2", 1}, other).ok());
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceInfo, DeviceRecord{"10.0.0.1", 1}, key).ok());  // equal: silent
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceInfo, DeviceRecord{"10.0.0.1", 2}, key).ok());
  ASSERT_FALSE(dc_->DeleteData(DataCenterMemDataDeviceInfo, key));
  ASSERT_FALSE(dc_->DeleteData(DataCenterMemDataDeviceInfo, other));

  auto n = recorder_->Take();
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[0].type, DataCenterEventType::Add);
  EXPECT_EQ(n[0].keys, key);
  EXPECT_EQ(*n[0].data.As<DeviceRecord>(), (DeviceRecord{"10.0.0.1", 1}));
  EXPECT_EQ(n[1].type, DataCenterEventType::Add);
  EXPECT_EQ(n[2].type, DataCenterEventType::Update);
  EXPECT_EQ(n[2].data.As<DeviceRecord>()->port, 2);
  EXPECT_EQ(n[3].type, DataCenterEventType::Delete);
  EXPECT_EQ(n[3].data.As<DeviceRecord>()->port, 2);  // the removed record
  EXPECT_EQ(n[4].keys, other);
  for (const auto& x : n) EXPECT_EQ(x.tag, 1u);

  std::string log = Logged();
  EXPECT_THAT(log, HasSubstr("INFO dataCenter memData change: DataCenterMemDataDeviceInfo, isEqual: true key:[10.0.0.1:8001]"));
  EXPECT_THAT(log, HasSubstr("INFO end one device:[10.0.0.2:8001]"));
  // The last key took the tag with it.
  auto gone = dc_->GetData(DataCenterMemDataDeviceInfo);
  EXPECT_EQ(gone.error().Text(), "GetData failed, err: dataTag DataCenterMemDataDeviceInfo is not exist");
}

TEST_F(DataCenterTest, StoredValuesArePrintedOnlyForLinesThatAreWritten) {
  ASSERT_FALSE(vyx::GetLoggerManager().SetLoggerLevel(kDataCenterId, vyx::Level::Info, vyx::Level::Fatal));
  Printed::count = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceHwInfo, Printed{i}, {"k"}).ok());
  EXPECT_EQ(Printed::count, 0);
  ASSERT_FALSE(vyx::GetLoggerManager().SetLoggerLevel(kDataCenterId, vyx::Level::Trace, vyx::Level::Fatal));
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceHwInfo, Printed{9}, {"k"}).ok());
  EXPECT_EQ(Printed::count, 1);
  EXPECT_THAT(Logged(), HasSubstr("copyValue: printed , key: [k]"));
}

TEST_F(DataCenterTest, ADevicePasswordNeverReachesTheLog) {
  const std::string answer = R"({"sn":"A1","randomPassword":"s3cret-Pw","nested":{"RANDOMPASSWORD":"other-Pw"}})";
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceHwInfo, answer, {"10.0.0.1:8001"}).ok());
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceInfo, answer, {"10.0.0.1:8001"}).ok());
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string("id")).ok());
  EXPECT_FALSE(dc_->SetData(DataCenterMemDataDeviceAppID, answer, {"key"}).ok());  // not a keyed tag
  std::string logged = Logged();
  EXPECT_THAT(logged, HasSubstr(R"("sn":"A1")"));
  EXPECT_THAT(logged, HasSubstr("dataCenter memData change"));
  EXPECT_THAT(logged, HasSubstr("copyValue is not map"));
  EXPECT_EQ(logged.find("s3cret-Pw"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("other-Pw"), std::string::npos) << logged;
}

TEST_F(DataCenterTest, NothingWhereNothingWasIsNoChange) {
  // Under a key it is stored all the same; without one the tag stays absent.
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataLocalAddr, Value(), {"10.0.0.1:8001"}).ok());
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceMac, Value()).ok());
  EXPECT_TRUE(recorder_->Take().empty());
  auto stored = dc_->GetData(DataCenterMemDataLocalAddr, {"10.0.0.1:8001"});
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE(stored.value().HasValue());
  EXPECT_FALSE(dc_->GetData(DataCenterMemDataDeviceMac).ok());

  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceMac, std::string("aa:bb")).ok());
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceMac, Value()).ok());
  auto n = recorder_->Take();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[1].type, DataCenterEventType::Update);
  EXPECT_FALSE(n[1].data.HasValue());
}

TEST_F(DataCenterTest, KeyAndTagFaultsCarryTheirTexts) {
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceMac, std::string("aa:bb")).ok());
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataLocalAddr, std::string("10.0.0.9"), {"10.0.0.1:8001"}).ok());
  recorder_->Take();
  struct Case {
    vyx::Error error;
    const char* text;
  } cases[] = {
      {dc_->GetData(DataCenterMemDataDeviceMac, {"k"}).error(),
       "GetData failed, err: data is not map , tag is  : DataCenterMemDataDeviceMac"},
      {dc_->GetData(DataCenterMemDataLocalAddr, {"nope"}).error(),
       "GetData failed, err: can not find copyValue from dataCenter,dataTag is DataTag(14), key is [nope]"},
      {dc_->DeleteData(DataCenterMemDataLocalAddr, {"nope"}),
       "deleteData failed, err: deleteData can not find copyValue from dataCenter,dataTag is DataTag(14), key is "
       "[nope]"},
      {dc_->DeleteData(DataCenterMemDataPresetList), "deleteData failed, err: deleteData dataTag DataCenterMemDataPresetList is not exist  "},
      {dc_->SetData(DataCenterMemDataDeviceMac, std::string("x"), {"k"}).error(),
       "SetData failed, err: set dataTag: DataCenterMemDataDeviceMac, copyValue: x, copyValue is not map"},
      {dc_->GetData(10001).error(), "systemConfig getData failed, err: "},
      {dc_->GetData(40000).error(), "invalid dataTag : DataTag(40000)"},
      {dc_->SetData(45000, 1).error(), "invalid dataTag : DataTag(45000)"},
      {dc_->GetData(30005).error(), "userConfig getData failed, err: configTag: 30005 not find"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.Text(), c.text);
  EXPECT_TRUE(recorder_->Take().empty());  // failures announce nothing
  EXPECT_FALSE(dc_->DeleteData(DataCenterSystemConfigRuntimeConfig));
  EXPECT_FALSE(dc_->DeleteData(DataCenterUserConfigCheckUpdateConfig));
  std::string log = Logged();
  EXPECT_THAT(log, HasSubstr("ERROR invalid dataTag : DataTag(40000)\n"));
  EXPECT_THAT(log, HasSubstr("ERROR non-supported\n"));
  EXPECT_THAT(log, HasSubstr("INFO userConfig don't need delete\n"));
}

TEST_F(DataCenterTest, ValuesAreCopiesOnTheWayInAndOut) {
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataOutputIDList, std::vector<uint16_t>{1, 2}, {"dev"}).ok());
  auto snapshot = dc_->GetData(DataCenterMemDataOutputIDList);
  ASSERT_TRUE(snapshot.ok());
  KeyMap* map = snapshot.value().As<KeyMap>();
  ASSERT_TRUE(map);
  map->entries["dev"] = std::vector<uint16_t>{9};
  map->entries["new"] = std::vector<uint16_t>{};
  auto again = dc_->GetData(DataCenterMemDataOutputIDList, {"dev"});
  EXPECT_EQ(*again.value().As<std::vector<uint16_t>>(), (std::vector<uint16_t>{1, 2}));
  EXPECT_FALSE(dc_->GetData(DataCenterMemDataOutputIDList, {"new"}).ok());

  // A tag without keys: an equal value announces nothing.
  recorder_->Take();
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_1")).ok());
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_1")).ok());
  EXPECT_EQ(recorder_->Take().size(), 1u);
  ASSERT_FALSE(dc_->DeleteData(DataCenterMemDataOutputIDList));
}

TEST_F(DataCenterTest, FirstStartWritesTheUserFilesWithTheirDefaults) {
  EXPECT_EQ(ReadText(dir_.Path() / "UserConfig/manualDiscoveryIP.json"), "{}");
  EXPECT_EQ(ReadText(dir_.Path() / "UserConfig/checkUpdateConfig.json"), R"({"isTestEnvironment":false,"publishStatus":0})");
  auto cfg = dc_->GetData(DataCenterUserConfigCheckUpdateConfig);
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(*cfg.value().As<CheckUpdateConfig>(), CheckUpdateConfig{});
}

TEST_F(DataCenterTest, UserFileIsRewrittenOnlyForAChangedValue) {
  using IPs = std::map<std::string, std::string>;
  EXPECT_EQ(*dc_->SetData(DataCenterUserConfigManualDiscoveryIPConfig, IPs{}).value().As<bool>(), false);
  IPs ips{{"10.0.0.9", "10.0.0.9"}, {"10.0.0.10", "10.0.0.10"}};
  EXPECT_EQ(*dc_->SetData(DataCenterUserConfigManualDiscoveryIPConfig, ips).value().As<bool>(), true);
  EXPECT_EQ(ReadText(dir_.Path() / "UserConfig/manualDiscoveryIP.json"),
            R"({"10.0.0.10":"10.0.0.10","10.0.0.9":"10.0.0.9"})");
  EXPECT_EQ(*dc_->SetData(DataCenterUserConfigManualDiscoveryIPConfig, ips).value().As<bool>(), false);
  EXPECT_EQ(*dc_->GetData(DataCenterUserConfigManualDiscoveryIPConfig).value().As<IPs>(), ips);
  auto wrong = dc_->SetData(DataCenterUserConfigManualDiscoveryIPConfig, 5);
  EXPECT_THAT(wrong.error().Text(), HasSubstr("userConfig setData failed, err: configTag: 30001"));
}

TEST_F(DataCenterTest, FailedUserFileWriteIsRetriedByTheNextSave) {
  using IPs = std::map<std::string, std::string>;
  fs::path folder = dir_.Path() / "UserConfig";
  fs::remove_all(folder);
  testsupport::WriteText(folder, "not a folder");  // every write into it fails
  IPs ips{{"10.1.1.1", "10.1.1.1"}};
  auto failed = dc_->SetData(DataCenterUserConfigManualDiscoveryIPConfig, ips);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(*dc_->GetData(DataCenterUserConfigManualDiscoveryIPConfig).value().As<IPs>(), ips);  // in force
  fs::remove(folder);
  fs::create_directories(folder);
  auto retried = dc_->SetData(DataCenterUserConfigManualDiscoveryIPConfig, ips);
  ASSERT_TRUE(retried.ok()) << retried.error().Text();
  EXPECT_TRUE(*retried.value().As<bool>());
  EXPECT_EQ(ReadText(folder / "manualDiscoveryIP.json"), R"({"10.1.1.1":"10.1.1.1"})");
}

TEST_F(DataCenterTest, RuntimeConfigurationIsTheFileAsItWasAtReady) {
  testsupport::WriteText(dir_.Path() / "runtime.toml", "[Protocol]\n  Version = \"V9\"\n");
  auto cfg = dc_->GetData(DataCenterSystemConfigRuntimeConfig);
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg.value().As<SystemConfig>()->Protocol.Version, "V1.1");
  EXPECT_EQ(cfg.value().As<SystemConfig>()->ServerPort.HttpPort, 19000);

  auto wrong = dc_->SetData(DataCenterSystemConfigRuntimeConfig, std::string("x"));
  EXPECT_EQ(wrong.error().Text(), "systemConfig setData failed, err: handleSetData failed, err: SetRuntimeConfig type not match");
  SystemConfig changed = *cfg.value().As<SystemConfig>();
  changed.ServerPort.FtpPort = 2121;
  ASSERT_TRUE(dc_->SetData(DataCenterSystemConfigRuntimeConfig, changed).ok());
  std::string text = ReadText(dir_.Path() / "runtime.toml");
  EXPECT_THAT(text, HasSubstr("[ServerPort]\n  HttpPort = 19000\n  ProfilingPort = 0\n  FtpPort = 2121\n"));
}

TEST_F(DataCenterTest, EveryCreationIsTheSameObject) {
  EXPECT_EQ(vyx::CreateObject(kDataCenterId), vyx::FindObject("datacenter"));
  EXPECT_EQ(vyx::CreateNamedObject(kDataCenterId, "datacenter"), vyx::FindObject("datacenter"));
  // Commands and events go unanswered.
  vyx::FastMessagePtr cmd = vyx::AllocMessage();
  cmd->SetType(vyx::CommandMessage);
  cmd->SetCode(1);
  cmd->SetTargets({"datacenter"});
  EXPECT_EQ(vyx::SendMessage(cmd).error().Text(), "commandMessage code is not defined");
}

TEST_F(DataCenterTest, ReceiversMayCallBackIntoTheDataCenter) {
  // A receiver reads the table from inside its notice, as the project index does.
  struct Reader : NoticeRecorder {
    std::shared_ptr<DataCenter> dc;
    std::vector<bool> seen;
    vyx::HandleResult HandleMessage(const vyx::MessagePtr& m) override {
      if (m->GetType() == vyx::EventMessage && m->GetCode() == DataCenterMemDataDeviceHwInfo) {
        seen.push_back(dc->GetData(DataCenterMemDataDeviceHwInfo, {"d"}).ok());
      }
      return NoticeRecorder::HandleMessage(m);
    }
  };
  auto reader = std::make_shared<Reader>();
  reader->dc = dc_;
  ASSERT_FALSE(vyx::GetObjectManager().RegisterObject("reader", reader));
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataDeviceHwInfo, std::string("hw"), {"d"}).ok());
  ASSERT_FALSE(dc_->DeleteData(DataCenterMemDataDeviceHwInfo, {"d"}));
  EXPECT_EQ(reader->seen, (std::vector<bool>{true, false}));
}

TEST_F(DataCenterTest, DeletingAWholeTagAnnouncesNoData) {
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataCurtainInfo, std::string("c"), {"k"}).ok());
  recorder_->Take();
  ASSERT_FALSE(dc_->DeleteData(DataCenterMemDataCurtainInfo));
  auto n = recorder_->Take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].type, DataCenterEventType::Delete);
  EXPECT_TRUE(n[0].keys.empty());
  EXPECT_FALSE(n[0].data.HasValue());
  ASSERT_TRUE(dc_->SetData(DataCenterMemDataCurtainInfo, std::string("whole")).ok());
  EXPECT_EQ(dc_->DeleteData(DataCenterMemDataCurtainInfo, {"k"}).Text(),
            "deleteData failed, err: deleteData is not map , tag is  : DataCenterMemDataCurtainInfo");
  ASSERT_FALSE(dc_->DeleteData(DataCenterMemDataCurtainInfo));
}

TEST_F(DataCenterTest, ConcurrentDeviceWritesAndDeletesLoseNothing) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        DataKeys key{fmt::format("10.0.{}.{}:8001", t, r % 5)};
        (void)dc_->SetData(DataCenterMemDataDeviceInfo, DeviceRecord{key[0], r}, key);
        if (r % 3 == 0) (void)dc_->DeleteData(DataCenterMemDataDeviceInfo, key);
      }
      DataKeys mine{fmt::format("10.9.9.{}:8001", t)};
      (void)dc_->SetData(DataCenterMemDataDeviceInfo, DeviceRecord{mine[0], -1}, mine);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    auto r = dc_->GetData(DataCenterMemDataDeviceInfo, {fmt::format("10.9.9.{}:8001", t)});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r.value().As<DeviceRecord>()->port, -1);
  }
  auto all = dc_->GetData(DataCenterMemDataDeviceInfo);
  for (const auto& [key, value] : all.value().As<KeyMap>()->entries) (void)dc_->DeleteData(DataCenterMemDataDeviceInfo, {key});
}

}  // namespace
}  // namespace pylora
