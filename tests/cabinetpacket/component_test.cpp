// The cabinet packet component: its lifecycle, its refusals and the
// operations it serves before it was ever configured.
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cabinetpacket/api/cabinet_packet_manager.h"
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/manager.h"
#include "cabinetpacket/internal/db/db_manager.h"
#include "cabinetpacket/plugin.h"
#include "support/cabinetpacket/packet_builder.h"
#include "support/capture_writer.h"
#include "support/temp_dir.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora::cabinetpacket {
namespace {

constexpr const char* kId = "go.controlsystem.cabinetpacket.cabinetpacket";

vyx::MessagePtr Message(uint32_t type, uint32_t code, std::any data = {}) {
  auto m = std::make_shared<vyx::FastMessage>();
  m->SetType(type);
  m->SetCode(code);
  m->SetData(std::move(data));
  return m;
}

std::vector<uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

class CabinetPacketComponentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vyx::RegisterFrameworkPlugins();
    RegisterCabinetPacketPlugin();
  }

  void SetUp() override {
    log_ = std::make_shared<testsupport::CaptureWriter>();
    vyx::GetLoggerManager().AddRule("", vyx::Level::Trace, vyx::Level::Fatal, log_, vyx::NewLogFormat("%L %M"));
  }

  void TearDown() override {
    vyx::SyncLogs();
    vyx::GetLoggerManager().RemoveRule("");
    vyx::testing::ResetObjects();
  }

  std::string Parameter(const std::string& extra = "") const {
    return R"({"vyxdebuggerObject":"exception","vyxSavePath":")" + dir_.Path().string() + "\"" + extra + "}";
  }

  vyx::Error Init(std::any data) {
    vyx::HandleResult r = manager_->HandleMessage(Message(vyx::SystemMessage, vyx::SystemObjectInit, std::move(data)));
    EXPECT_FALSE(r.value());
    return r.error();
  }
  vyx::Error Ready() {
    vyx::HandleResult r = manager_->HandleMessage(Message(vyx::SystemMessage, vyx::SystemReady));
    EXPECT_FALSE(r.value());
    return r.error();
  }
  bool LogHas(const std::string& text) {
    vyx::SyncLogs();
    return log_->Contains(text);
  }

  testsupport::TempDir dir_;
  std::shared_ptr<testsupport::CaptureWriter> log_;
  std::shared_ptr<CabinetContext> ctx_ = std::make_shared<CabinetContext>();
  std::shared_ptr<Manager> manager_ = NewManager(ctx_);
};

TEST_F(CabinetPacketComponentTest, ObjectInitTakesTheParameterAsTextOrBytes) {
  struct Row {
    const char* name;
    std::function<std::any(const std::string&)> data;
    std::string extra;
    double memorySpace;
  } rows[] = {
      {"no memorySpace", [](const std::string& p) { return std::any(p); }, "", 500},
      {"memorySpace 0", [](const std::string& p) { return std::any(p); }, R"(,"memorySpace":0)", 500},
      {"memorySpace 0.5", [](const std::string& p) { return std::any(p); }, R"(,"memorySpace":0.5)", 0.5},
      {"memorySpace -1", [](const std::string& p) { return std::any(p); }, R"(,"memorySpace":-1)", -1},
      {"bytes", [](const std::string& p) { return std::any(BytesOf(p)); }, R"(,"memorySpace":64)", 64},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ctx_ = std::make_shared<CabinetContext>();
    manager_ = NewManager(ctx_);
    ASSERT_FALSE(Init(row.data(Parameter(row.extra))));
    std::optional<Config> config = ctx_->GetConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->VyxdebuggerObject, "exception");
    EXPECT_EQ(config->UserDataPath, dir_.Path().string());
    EXPECT_EQ(config->MemorySpace, row.memorySpace);
    EXPECT_TRUE(ctx_->Logger());
  }
}

TEST_F(CabinetPacketComponentTest, ObjectInitRefusalsKeepTheEarlierConfiguration) {
  ASSERT_FALSE(Init(Parameter(R"(,"memorySpace":20)")));
  struct Row {
    const char* name;
    std::any data;
    std::string error;
  } rows[] = {
      {"a number", std::any(42),
       "componentID=go.controlsystem.cabinetpacket.cabinetpacket SystemObjectInit error, message.GetData() is "
       "support []byte or string, others is not support"},
      {"no vyxSavePath", std::any(std::string(R"({"vyxdebuggerObject":"exception","memorySpace":7})")),
       "componentID=go.controlsystem.cabinetpacket.cabinetpacket SystemObjectInit userdataPath is empty"},
      {"no vyxdebuggerObject", std::any(std::string(R"({"vyxSavePath":"/tmp"})")),
       "componentID=go.controlsystem.cabinetpacket.cabinetpacket SystemObjectInit vyxdebuggerObject is empty"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vyx::Error err = Init(row.data);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), row.error);
  }
  vyx::Error broken = Init(std::string("{\"vyxSavePath\": 5}"));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken.Text().rfind(std::string("componentID=") + kId + " SystemObjectInit decode config error ", 0), 0u)
      << broken.Text();

  std::optional<Config> config = ctx_->GetConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->UserDataPath, dir_.Path().string());
  EXPECT_EQ(config->MemorySpace, 20);
}

TEST_F(CabinetPacketComponentTest, ReadyNamingNoObjectLeavesTheComponentUnready) {
  ASSERT_FALSE(Init(std::string(R"({"vyxdebuggerObject":"nosuch","vyxSavePath":")") + dir_.Path().string() + "\"}"));
  vyx::Error err = Ready();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), std::string("componentID=") + kId + " SystemReady error: did't find [nosuch] object");
  EXPECT_FALSE(ctx_->IsReady());
  EXPECT_FALSE(ctx_->ExceptionManager());
  auto all = manager_->GetAllVyxInfo();
  EXPECT_TRUE(all.ok());
  EXPECT_TRUE(all.value().empty());
  nerror::Error refused = manager_->ImportVyxFiles({{"a.vyx", "x"}}).error();
  EXPECT_EQ(refused.GetCode(), nerror::InternalErr);
  EXPECT_EQ(refused.Text(), "cabinet packet component not ready");
  // Nothing was made under the data folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

TEST_F(CabinetPacketComponentTest, ReadyKeepsTheExceptionManagerItNames) {
  ASSERT_TRUE(vyx::CreateNamedObject(vyx::kExceptionManagerId, "exception"));
  EXPECT_TRUE(Ready());  // without a configuration there is no name to look for
  ASSERT_FALSE(Init(Parameter()));
  ASSERT_FALSE(Ready());
  EXPECT_TRUE(ctx_->IsReady());
  EXPECT_EQ(std::dynamic_pointer_cast<vyx::Object>(ctx_->ExceptionManager()), vyx::FindObject("exception"));
}

TEST_F(CabinetPacketComponentTest, ReadyOpensTheIndexListsItsPacketsAndFillsTheRcfgxCache) {
  {
    DbManager earlier([] { return vyx::DefaultLogger(); });
    earlier.Init(dir_.Path().string());
    VYXInfo row;
    row.BaseInfo.PackName = "Stored";
    row.BaseInfo.CreatTime = "20240102030405";
    ASSERT_FALSE(earlier.GetVyxInfoTable().AddVyxInfo({row}));
    RcfgxFileInfo rcfgx;
    rcfgx.CabinetInfo.Name = "Cab";
    ASSERT_TRUE(earlier.GetRcfgxTable().AddRcfgxFileInfo({rcfgx}).ok());
  }
  ASSERT_TRUE(vyx::CreateNamedObject(vyx::kExceptionManagerId, "exception"));
  ASSERT_FALSE(Init(Parameter()));
  ASSERT_FALSE(Ready());
  ASSERT_NE(ctx_->Db().GetDB(), nullptr);
  auto all = manager_->GetAllVyxInfo();
  ASSERT_EQ(all.value().size(), 1u);
  EXPECT_EQ(all.value()[0].PackName, "Stored");
  auto rcfgx = manager_->GetRcfgxFileList({1});
  ASSERT_TRUE(rcfgx.ok()) << rcfgx.error().Text();
  EXPECT_EQ(rcfgx.value()[0].CabinetInfo.Name, "Cab");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "rcfgx"));
}

TEST_F(CabinetPacketComponentTest, AnswersOtherMessagesAsTheConventionSays) {
  vyx::HandleResult command = manager_->HandleMessage(Message(vyx::CommandMessage, 77));
  EXPECT_FALSE(command.value());
  EXPECT_EQ(command.error().Text(), "commandMessage code is not defined");
  vyx::HandleResult event = manager_->HandleMessage(Message(vyx::EventMessage, 20011));
  EXPECT_FALSE(event.value());
  EXPECT_EQ(event.error().Text(), "eventMessage code is not defined");
  vyx::HandleResult other = manager_->HandleMessage(Message(0x1234, 1));
  EXPECT_FALSE(other.value());
  EXPECT_FALSE(other.error());
  for (uint32_t code : {vyx::SystemRun, vyx::SystemStop, vyx::SystemShutdown, 0x42u}) {
    EXPECT_FALSE(manager_->HandleMessage(Message(vyx::SystemMessage, code)).error()) << code;
  }
}

TEST_F(CabinetPacketComponentTest, OperationsNeedingConfigurationOrReadyRefuseUntilThen) {
  ICabinetPacketManager& api = *manager_;
  const std::vector<std::pair<const char*, std::function<nerror::Error()>>> operations = {
      {"GetVYXResidualStorageSpace", [&] { return api.GetVYXResidualStorageSpace().error(); }},
      {"GetVyxFilePath", [&] { return api.GetVyxFilePath(OriginFile).error(); }},
      {"ImportVyxFiles", [&] { return api.ImportVyxFiles({}).error(); }},
      {"DeleteVyxFiles", [&] { return api.DeleteVyxFiles({}); }},
      {"ImportRcfgxFile", [&] { return api.ImportRcfgxFile({}).error(); }},
      {"EditRcfgxFileInfo", [&] { return api.EditRcfgxFileInfo({}); }},
      {"DeleteRcfgxFile", [&] { return api.DeleteRcfgxFile({}); }},
      {"AddVirtualCabinet", [&] { return api.AddVirtualCabinet({}).error(); }},
      {"EditVirtualCabinetInfo", [&] { return api.EditVirtualCabinetInfo({}); }},
      {"DeleteVirtualCabinet", [&] { return api.DeleteVirtualCabinet({}); }},
      {"GetVirtualCabinetList", [&] { return api.GetVirtualCabinetList().error(); }},
  };
  for (const auto& [name, call] : operations) {
    SCOPED_TRACE(name);
    nerror::Error err = call();
    EXPECT_EQ(err.GetCode(), nerror::InternalErr);
    EXPECT_EQ(err.Text(), "cabinet packet component not ready");
    EXPECT_TRUE(LogHas(std::string("ERROR ") + name + ": cabinet packet component not ready"));
  }
  // Configured only: the quota and path queries pass the guard, the rest not.
  ASSERT_FALSE(Init(Parameter()));
  EXPECT_NE(api.GetVyxFilePath(OriginFile).error().Text(), "cabinet packet component not ready");
  EXPECT_EQ(api.ImportVyxFiles({}).error().Text(), "cabinet packet component not ready");
}

TEST_F(CabinetPacketComponentTest, QueriesOfAnUnconfiguredObjectAnswerAsForAnEmptyLibrary) {
  ICabinetPacketManager& api = *manager_;
  CabinetFileParam cfg{"Maker", "Panel", "RC-1", "Release", "1.2", 1};
  VyxBaseInfo vyx;
  vyx.PackName = "Demo";
  vyx.CreatTime = "20240102030405";
  EXPECT_EQ(api.GetCfgInfo(vyx, cfg).error().Text(), "vyx file not exit");
  auto exists = api.CheckCfgIsExist(vyx, cfg);
  EXPECT_FALSE(exists.value());
  EXPECT_FALSE(exists.error());
  auto newest = api.FindNewestVyx(cfg);
  EXPECT_FALSE(newest.error());
  EXPECT_EQ(newest.value(), VyxBaseInfo{});
  EXPECT_EQ(api.GetModeInfo(cfg, 1).error().Text(), "current modeId not in mode list");
  EXPECT_TRUE(api.GetModesInfoInCfg(cfg).empty());
  CfgFileInfo file;
  file.ModeFileInfo = {ModeFile{}};
  EXPECT_EQ(api.ReadModeData(3, file, 1, 60).error().Text(), "mode not exist");
  EXPECT_EQ(api.ReadModeData(3, file, 0, 60).error().GetCode(), nerror::ReadFileFailed);
}

TEST_F(CabinetPacketComponentTest, RecordBuildersServeAnUnconfiguredObject) {
  ICabinetPacketManager& api = *manager_;
  auto tag = api.GenerateVyxValidTagBin();
  ASSERT_FALSE(tag.error());
  EXPECT_EQ(tag.value().size(), 33u);
  EXPECT_EQ(tag.value().back(), '\x5A');
  auto empty = api.GenerateCabinetStructureInfoBin(CabinetStructureInfo{});
  EXPECT_EQ(empty.error().GetCode(), nerror::LengthError);
  EXPECT_TRUE(empty.value().empty());
  EXPECT_TRUE(LogHas("ERROR data is empty"));
}

TEST_F(CabinetPacketComponentTest, AnObjectThatNeverHadObjectInitWritesModuleFiles) {
  ASSERT_TRUE(vyx::CreateNamedObject(kId, "cabinetpacket"));
  auto api = std::dynamic_pointer_cast<ICabinetPacketManager>(vyx::FindObject("cabinetpacket"));
  ASSERT_TRUE(api);
  ModuleFileData data;
  data.Module.SavePath = dir_ / "m.xml";
  data.Module.Name = "M";
  EXPECT_TRUE(api->EditCabinetModuleFile(data));
  EXPECT_NE(testsupport::ReadText(data.Module.SavePath).find("<Name>M</Name>"), std::string::npos);
  auto all = api->GetAllVyxInfo();
  EXPECT_TRUE(all.ok() && all.value().empty());

  // Every object of the component shares the process's managers.
  ASSERT_TRUE(vyx::CreateNamedObject(kId, "second"));
  auto first = std::dynamic_pointer_cast<Manager>(vyx::FindObject("cabinetpacket"));
  auto second = std::dynamic_pointer_cast<Manager>(vyx::FindObject("second"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Context(), second->Context());
  EXPECT_EQ(&first->Context()->Vyx(), &GetVyxManager());
  // A name that is taken gives no object.
  EXPECT_FALSE(vyx::CreateNamedObject(kId, "cabinetpacket"));
}

TEST_F(CabinetPacketComponentTest, AnObjectThatNeverHadObjectInitPacksVyxFiles) {
  // The passwords come from the settings file next to the executable.
  auto settings = LoadPacketSettings(DefaultPacketSettingsPath());
  ASSERT_TRUE(settings.ok()) << settings.error().Text();
  using namespace testsupport::cabinet;
  std::string source = MakePacket("P1", {MakeCfg("C1"), MakeCfg("C2")})
                           .Build(settings.value().outerPassword.View(), settings.value().innerPassword.View());
  ASSERT_TRUE(vyx::CreateNamedObject(kId, "cabinetpacket"));
  auto api = std::dynamic_pointer_cast<ICabinetPacketManager>(vyx::FindObject("cabinetpacket"));
  ASSERT_TRUE(api);
  PackVyxReq req;
  req.PackType = SplitType;
  VyxPackInfo info;
  info.PackName = "P1";
  info.CreateTime = "20240102030405";
  info.Cfgs = {CabinetFileParam{"Maker", "C1", "", "", "", 0}, CabinetFileParam{"Maker", "C9", "", "", "", 0}};
  req.VyxInfos = {info};
  auto packed = api->PackVyxFiles(req, {source});
  // The packet of C1, with the error of the missing C9.
  ASSERT_EQ(packed.value().size(), 1u);
  EXPECT_EQ(packed.value().begin()->first.rfind("Maker_C1_", 0), 0u);
  EXPECT_EQ(packed.error().Text(), "C9.cfg not found");
}

}  // namespace
}  // namespace pylora::cabinetpacket
