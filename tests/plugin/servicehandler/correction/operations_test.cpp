// Commands 85 to 89 through the command dispatcher: uploads from stand-in
// databases to simulated devices and exports from simulated devices into new
// databases.
#include <sys/stat.h>

#include <future>
#include <tuple>

#include "common/algorithms/splitV4/split_v4.h"
#include "common/model/orvik_error.h"
#include "plugin/servicehandler/correction/correction.h"
#include "plugin/servicehandler/correction/correction_fixture.h"
#include "plugin/servicehandler/correction/operators.h"
#include "vyxcbb/vyxapi/dispatcher.h"

namespace pylora::correctiontest {
namespace {

using coefvault::fixture::Plan;
using namespace correction;

struct Reply {
  int64_t code = -1;
  std::any data;
  vyx::Error error;
  std::vector<std::string> Keys() const {
    const auto* keys = std::any_cast<std::vector<std::string>>(&data);
    return keys ? *keys : std::vector<std::string>{};
  }
};

struct Progress {
  std::string screenID;
  int64_t CompletedType = 0, operationType = 0, status = 0, percent = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenID", &Progress::screenID),
                        json::Field("CompletedType", &Progress::CompletedType),
                        json::Field("operationType", &Progress::operationType), json::Field("status", &Progress::status),
                        json::Field("percent", &Progress::percent));
  }
};

class OperationsTest : public FrameworkFixture {
 protected:
  void SetUp() override {
    RegisterCorrectionPlugin();
    testsupport::WriteText(dir_ / "v2.key", "qwertyuiopasdfg\n");
    ::chmod((dir_ / "v2.key").c_str(), 0600);
    EngineOptions options;
    options.downloadRoot = dir_ / "Download/coefficient";
    options.downloadSpacing = std::chrono::milliseconds(50);
    options.requestTimeout = std::chrono::seconds(60);
    testing::ResetIntermediaInstance(options);
    SetCorrectionTimings({std::chrono::milliseconds(0), std::chrono::seconds(10), std::chrono::milliseconds(1000)});
    StartFramework(fmt::format(R"(
[[objects.object]]
componentID = "go.pylora.servicehandler.correction.correction"
objectName = "servicehandler.correction"
initParm = '{{"v2PasswordFile":"{}"}}'
)",
                               dir_ / "v2.key"));
  }

  Reply Command(uint32_t code, std::any data) {
    auto commands = std::dynamic_pointer_cast<vyx::CommandDispatcher>(vyx::FindObject("commandDispatcher"));
    vyx::HandleResult r = commands->SendCommand(commands->AllocCommand(code, std::move(data), "test"));
    Reply out;
    out.error = r.error();
    if (r.value()) {
      out.code = r.value()->GetCode();
      out.data = r.value()->GetData();
    }
    return out;
  }

  Device& AddDevice(int host) {
    devices_.push_back(std::make_unique<Device>(fmt::format("127.0.0.{}", host)));
    Online(*devices_.back());
    return *devices_.back();
  }

  // Screen "S" from the devices' cabinets; each device lists its cabinets
  // on its own screen "S".
  void Screen(const std::vector<std::pair<Device*, std::vector<CabinetInfo>>>& devices, tandrel::Size size) {
    ScreenInfos screen;
    screen.ScreenID = "S";
    screen.RectSize = size;
    for (const auto& [device, cabinets] : devices) {
      CoeCanvas canvas;
      tandrel::screen::Canvas deviceCanvas;
      deviceCanvas.Cabinets.emplace();
      for (auto c : cabinets) {
        c.DeviceKey = device->Key();
        canvas.Cabinets.push_back(c);
        tandrel::screen::CabinetInfo listed;
        listed.ID = c.CabinetID;
        deviceCanvas.Cabinets->push_back(listed);
      }
      screen.DevScreenInfos.push_back({device->Key(), {canvas}, {}});
      model::ScreensInfo own;
      tandrel::screen::Screen s;
      s.ScreenID = "S";
      s.Canvases = std::vector<tandrel::screen::Canvas>{deviceCanvas};
      own.Screens = std::vector<tandrel::screen::Screen>{s};
      project_->SetScreensOfDevice(device->Key(), own);
    }
    project_->SetScreen(screen);
  }

  std::vector<Progress> ProgressPushes() const {
    std::vector<Progress> out;
    for (const std::string& p : ws_->PushesWith("coefficientProgressChange")) {
      struct Push {
        struct Data {
          Progress eventData;
          static constexpr auto JsonFields() { return json::Fields(json::Field("eventData", &Data::eventData)); }
        } data;
        static constexpr auto JsonFields() { return json::Fields(json::Field("data", &Push::data)); }
      } push;
      EXPECT_FALSE(json::Decode(p, &push));
      out.push_back(push.data.eventData);
    }
    return out;
  }

  Plan ScreenPlan(std::vector<int> types, int w, int h) {
    Plan p;
    p.version = 4;
    p.seed = 21;
    p.screen = coefvault::fixture::Screen{"DB", w, h, {}};
    p.types = std::move(types);
    return p;
  }

  std::vector<std::unique_ptr<Device>> devices_;
};

// ---- uploads ------------------------------------------------------------------

TEST_F(OperationsTest, ScreenUploadDeliversEachDevicesCabinetsAndAnswersZero) {
  Device& a = AddDevice(101);
  Device& b = AddDevice(102);
  Screen({{&a, {Cabinet(1, "", 0, 0, 64, 32), Cabinet(2, "", 64, 0, 64, 32)}}, {&b, {Cabinet(3, "", 0, 32, 128, 32)}}},
         {128, 64});
  std::string db = MakeDb(ScreenPlan({1}, 128, 64), "screen.db");
  UploadScreenCoefficientReqParam param;
  param.ScreenID = "S";
  param.CoefficientDBPath = db;
  param.CoefficientType = {ChromaCoefficientType};
  param.ObjType = ScreenType;
  Reply r = Command(CmdCodeUploadScreenCoefficient, param);
  EXPECT_EQ(r.code, 0) << r.error.Text();
  ASSERT_EQ(a.api.PacketCount(), 1u);
  ASSERT_EQ(b.api.PacketCount(), 1u);
  auto piece = b.api.Packets()[0].pieces.at(0);
  EXPECT_EQ(piece.cid, 3u);
  EXPECT_TRUE(piece.bytes == LibArea(db, 1, "DB", 0, 32, 128, 32));
  EXPECT_EQ(a.api.Packets()[0].pieces.size(), 2u);
}

TEST_F(OperationsTest, MultilayerUploadSetsTheLayerParametersOnEachDeviceFirst) {
  Device& a = AddDevice(103);
  Device& b = AddDevice(104);
  Screen({{&a, {Cabinet(1, "", 0, 0, 8, 8), Cabinet(2, "", 8, 0, 8, 8)}}, {&b, {Cabinet(3, "", 0, 8, 16, 8)}}},
         {16, 16});
  Plan plan = ScreenPlan({3}, 16, 16);
  plan.intervals = {0, 16, 48, 112};
  std::string db = MakeDb(plan, "multi.db");
  UploadScreenCoefficientReqParam param{"S", db, {MultilayerCoefficientType}, ScreenType, {}};
  Reply r = Command(CmdCodeUploadScreenCoefficient, param);
  EXPECT_EQ(r.code, 0) << r.error.Text();
  for (Device* d : {&a, &b}) {
    ASSERT_EQ(d->api.ParameterPuts().size(), 1u);
    EXPECT_EQ(d->sim.Requests().front().path, devicesim::kLayerParamPutPath) << "the parameters come first";
    CabinetMultilayerCoefficientParam sent;
    ASSERT_FALSE(json::Decode(d->api.ParameterPuts()[0], &sent));
    EXPECT_EQ(sent.MultilayerParams, (MultilayerCoefficientParams{{0, 0}, {16, 4}, {48, 5}, {112, 6}}));
    ASSERT_EQ(d->api.PacketCount(), 1u);
    auto piece = d->api.Packets()[0].pieces.at(0);
    EXPECT_EQ(piece.bytes.size(), size_t{piece.width} * piece.height * 32);
  }
  CabinetMultilayerCoefficientParam sentA;
  ASSERT_FALSE(json::Decode(a.api.ParameterPuts()[0], &sentA));
  EXPECT_THAT(sentA.Cids, ::testing::UnorderedElementsAre(1u, 2u));  // in the cabinet table's order

  // A refused parameter PUT: the device gets no coefficients.
  Device& c = AddDevice(105);
  Screen({{&c, {Cabinet(5, "", 0, 0, 16, 16)}}}, {16, 16});
  c.api.SetParameterPutCode(7);
  r = Command(CmdCodeUploadScreenCoefficient, param);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.error.Text(), "upload screen Correction Data failed");
  EXPECT_EQ(r.Keys(), std::vector<std::string>{c.Key()});
  EXPECT_EQ(c.api.PacketCount(), 0u);
}

TEST_F(OperationsTest, BatchAnswersWithTheLastFilesOutcomeAndPushesTheFileShare) {
  Device& a = AddDevice(106);
  Screen({{&a, {Cabinet(1, "", 0, 0, 16, 8)}}}, {16, 8});
  std::string good = MakeDb(ScreenPlan({1}, 16, 8), "good.db");
  std::string chromaOnly = MakeDb(ScreenPlan({1}, 16, 8), "chroma.db");
  testsupport::WriteText(dir_ / "text.db", "not a database");
  auto entry = [](std::string path, CoefficientTypeEnum type) {
    CoefficientDBInfos e;
    e.FilePath = std::move(path);
    e.CoefficientType = {type};
    return e;
  };
  // The second file holds no low-gray coefficients: its upload fails.
  BatchUploadCoefficientReqParam three{
      "S", ScreenType,
      {entry(good, ChromaCoefficientType), entry(chromaOnly, LowGrayCoefficientType), entry(good, ChromaCoefficientType)}};
  Reply r = Command(CmdCodeBatchUploadScreenCoefficient, three);
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(ProgressPushes().back().percent, 100);
  EXPECT_EQ(ProgressPushes().back().status, End);

  ws_->Clear();
  BatchUploadCoefficientReqParam two{"S", ScreenType, {entry(dir_ / "text.db", ChromaCoefficientType),
                                                       entry(good, ChromaCoefficientType)}};
  r = Command(CmdCodeBatchUploadScreenCoefficient, two);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ProgressPushes().back().percent, 50);

  ws_->Clear();
  BatchUploadCoefficientReqParam lastFails{"S", ScreenType, {entry(chromaOnly, LowGrayCoefficientType)}};
  r = Command(CmdCodeBatchUploadScreenCoefficient, lastFails);
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(r.error);  // the web client reads "Success" with it

  // Mode 0 uploads nothing and counts no file, and that is no failure.
  ws_->Clear();
  size_t packets = a.api.PacketCount();
  BatchUploadCoefficientReqParam none{"S", static_cast<CorrectObject>(0), {entry(good, ChromaCoefficientType)}};
  r = Command(CmdCodeBatchUploadScreenCoefficient, none);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ProgressPushes().back().percent, 0);
  EXPECT_EQ(a.api.PacketCount(), packets);
}

TEST_F(OperationsTest, ModuleTargetsOfAScreenUploadAreTheirRectanglesAtTheirOffsets) {
  Device& a = AddDevice(119);
  CabinetInfo twelve = Cabinet(12, "", 16, 8, 16, 8);
  twelve.ModuleInfo = {{"12/1", "", 0, 0, 8, 8, 0, 0, false}, {"12/2", "", 8, 0, 8, 8, 0, 0, false}};
  Screen({{&a, {Cabinet(11, "", 0, 0, 16, 8), twelve}}}, {32, 16});
  std::string db = MakeDb(ScreenPlan({1}, 32, 16), "screen.db");
  UploadScreenCoefficientReqParam param{"S", db, {ChromaCoefficientType}, ModulesType, {{a.Key(), {}, {"12/2"}}}};
  Reply r = Command(CmdCodeUploadScreenCoefficient, param);
  EXPECT_EQ(r.code, 0) << r.error.Text();
  ASSERT_EQ(a.api.PacketCount(), 1u);
  std::vector<SimCoefficientApi::Piece> pieces = a.api.Packets()[0].pieces;
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].cid, 12u);
  EXPECT_EQ(std::make_tuple(pieces[0].x, pieces[0].y, pieces[0].width, pieces[0].height),
            std::make_tuple(8u, 0u, 8u, 8u));
  EXPECT_TRUE(pieces[0].bytes == LibArea(db, 1, "DB", 24, 8, 8, 8));
}

TEST_F(OperationsTest, CabinetUploadRefusalsAndTheLaterSerialOfARepeatedCabinet) {
  Device& a = AddDevice(107);
  Screen({{&a, {Cabinet(12, "", 0, 0, 6, 4, "S", "SN12")}}}, {6, 4});
  Plan plan;
  plan.version = 4;
  plan.types = {1};
  plan.cabinets = {{"first", 6, 4}, {"second", 6, 4}};
  std::string db = MakeDb(plan, "cabinets.db");

  CabinetUploadCoefficientParam empty;
  empty.CoefficientDBPath = db;
  Reply r = Command(CmdCodeUploadCabinetCoefficient, empty);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.error.Text(), "uploadCabinetDBCoefficient param is invalid");
  EXPECT_TRUE(r.Keys().empty());

  CabinetUploadCoefficientParam param;
  param.IDList = {{a.Key(), {{12, "", "o1", "first"}, {12, "", "o2", "second"}}}};
  param.ObjType = CabinetType;
  param.CoefficientType = {ChromaCoefficientType};
  param.CoefficientDBPath = db;
  r = Command(CmdCodeUploadCabinetCoefficient, param);
  EXPECT_EQ(r.code, 0) << r.error.Text();
  ASSERT_EQ(a.api.PacketCount(), 1u);
  splitV4::DBSplitter v4;
  int fd = v4.OpenDB(db).value();
  EXPECT_EQ(a.api.Packets()[0].pieces.at(0).bytes,
            v4.SplitTargetObjCoefficient(fd, ChromaCoefficientType, "second").value());
  EXPECT_FALSE(v4.CloseDB(fd));

  param.ObjType = ScreenType;
  r = Command(CmdCodeUploadCabinetCoefficient, param);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.error.Text(), "objType is invalid");

  // A first device outside the device table is not asked at all.
  param.ObjType = CabinetType;
  param.IDList[0].DeviceKey = "127.0.0.250:1";
  r = Command(CmdCodeUploadCabinetCoefficient, param);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.error.Text(), "invalid deviceKey :127.0.0.250:1");
}

TEST_F(OperationsTest, AnUploadOfAV3DatabaseReadsAConvertedCopy) {
  Device& a = AddDevice(108);
  Screen({{&a, {Cabinet(1, "", 0, 0, 16, 8)}}}, {16, 8});
  Plan v3 = ScreenPlan({1}, 16, 8);
  v3.version = 3;
  std::string db = MakeDb(v3, "v3.db");
  std::string before = testsupport::ReadText(db);
  Reply r = Command(CmdCodeUploadScreenCoefficient, UploadScreenCoefficientReqParam{"S", db, {ChromaCoefficientType},
                                                                                    ScreenType, {}});
  EXPECT_EQ(r.code, 0) << r.error.Text();
  EXPECT_EQ(testsupport::ReadText(db), before);
  EXPECT_EQ(a.api.PacketCount(), 1u);
}

TEST_F(OperationsTest, TheTickerPushesOnceASecondAndASecondOperationIsRefused) {
  Device& a = AddDevice(109);
  Screen({{&a, {Cabinet(1, "", 0, 0, 16, 8)}}}, {16, 8});
  std::string db = MakeDb(ScreenPlan({1}, 16, 8), "screen.db");
  a.api.HoldPackets(true);
  UploadScreenCoefficientReqParam param{"S", db, {ChromaCoefficientType}, ScreenType, {}};
  auto started = std::chrono::steady_clock::now();
  auto first = std::async(std::launch::async, [&] { return Command(CmdCodeUploadScreenCoefficient, param); });
  devicesim::SimCoefficientApi::HoldsEnd holdsEnd(a.api);
  ASSERT_TRUE(a.api.WaitHeldPackets(1, 60s));
  Reply refused = Command(CmdCodeExportScreenCoefficient, ExportScreenCoefficientReqParam{"S", dir_ / "x.db", {}});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.error.Text(), "a correction operation is already running");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.db"));
  refused = Command(CmdCodeUploadScreenCoefficient, param);
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.error.Text(), "a correction operation is already running");
  EXPECT_EQ(a.api.PacketCount(), 1u);
  ASSERT_TRUE(ws_->WaitPushes("coefficientProgressChange", 2, 10s));
  // Two ticks of a second each.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
  a.api.ReleasePackets();
  EXPECT_EQ(first.get().code, 0);
  std::vector<Progress> pushes = ProgressPushes();
  ASSERT_GE(pushes.size(), 2u);
  EXPECT_EQ(pushes[0].percent, 0);  // 85 counts no files
}

// ---- exports ------------------------------------------------------------------

TEST_F(OperationsTest, ScreenExportWritesAScreenDatabaseThenClearsTheCachesThenAnswers) {
  SetCorrectionTimings({std::chrono::milliseconds(0), std::chrono::seconds(10), std::chrono::milliseconds(100)});
  testing::ResetIntermediaInstance([&] {
    EngineOptions o;
    o.downloadRoot = dir_ / "Download/coefficient";
    o.downloadSpacing = std::chrono::milliseconds(300);
    return o;
  }());
  StartFramework(fmt::format(R"(
[[objects.object]]
componentID = "go.pylora.servicehandler.correction.correction"
objectName = "servicehandler.correction"
initParm = '{{"v2PasswordFile":"{}"}}'
)",
                             dir_ / "v2.key"));
  Device& a = AddDevice(110);
  Device& b = AddDevice(111);
  Screen({{&a, {Cabinet(1, "", 0, 0, 32, 16), Cabinet(2, "", 32, 0, 32, 16)}}, {&b, {Cabinet(3, "", 0, 16, 64, 16)}}},
         {64, 32});
  std::string target = dir_ / "export.db";
  // What each device's cache delete finds already done: the push of 100 and the file in place.
  std::mutex seenMu;
  std::vector<std::pair<int64_t, bool>> seenAtDelete;
  for (Device* d : {&a, &b}) {
    d->api.OnCacheDelete([&] {
      std::vector<Progress> pushes = ProgressPushes();
      std::lock_guard lock(seenMu);
      seenAtDelete.emplace_back(pushes.empty() ? -1 : pushes.back().percent, std::filesystem::exists(target));
    });
  }
  Reply r = Command(CmdCodeExportScreenCoefficient, ExportScreenCoefficientReqParam{"S", target, {ChromaCoefficientType}});
  EXPECT_EQ(r.code, 0) << r.error.Text();
  EXPECT_EQ(a.api.CacheDeletes(), 1);
  EXPECT_EQ(b.api.CacheDeletes(), 1);
  using Seen = std::pair<int64_t, bool>;
  EXPECT_THAT(seenAtDelete, ::testing::ElementsAre(Seen{100, true}, Seen{100, true}));
  for (Device* d : {&a, &b}) d->api.OnCacheDelete(nullptr);
  std::vector<Progress> pushes = ProgressPushes();
  ASSERT_GE(pushes.size(), 2u);
  for (size_t i = 0; i + 1 < pushes.size(); ++i) EXPECT_EQ(pushes[i].percent, int64_t(2 * (i + 1)));
  EXPECT_EQ(pushes.back().percent, 100);
  splitV4::DBSplitter v4;
  int fd = v4.OpenDB(target).value();
  vyx::Result<CoefficientDBInfo> info = v4.AnalyticDB(fd);
  EXPECT_EQ(info.value().CorrectObject, ScreenType);
  EXPECT_EQ(info.value().Size, (tandrel::Size{64, 32}));
  EXPECT_EQ(v4.SplitTargetAreaCoefficient(fd, ChromaCoefficientType, {0, 16, 64, 16}).value(),
            devicesim::SimCoefficientApi::PixelBytes(0, 3, 0, 0, 64, 16, 18));
  EXPECT_FALSE(v4.CloseDB(fd));

  // Round trip: the exported screen uploaded to fresh devices gives them the same bytes.
  Device& c = AddDevice(112);
  Device& d = AddDevice(113);
  Screen({{&c, {Cabinet(1, "", 0, 0, 32, 16), Cabinet(2, "", 32, 0, 32, 16)}}, {&d, {Cabinet(3, "", 0, 16, 64, 16)}}},
         {64, 32});
  r = Command(CmdCodeUploadScreenCoefficient, UploadScreenCoefficientReqParam{"S", target, {ChromaCoefficientType},
                                                                              ScreenType, {}});
  EXPECT_EQ(r.code, 0) << r.error.Text();
  ASSERT_EQ(d.api.PacketCount(), 1u);
  EXPECT_EQ(d.api.Packets()[0].pieces.at(0).bytes, devicesim::SimCoefficientApi::PixelBytes(0, 3, 0, 0, 64, 16, 18));
  std::vector<devicesim::SimCoefficientApi::Packet> packets = c.api.Packets();
  ASSERT_EQ(packets.size(), 1u);
  for (const auto& piece : packets[0].pieces) {
    EXPECT_EQ(piece.bytes, devicesim::SimCoefficientApi::PixelBytes(0, piece.cid, 0, 0, 32, 16, 18)) << piece.cid;
  }
}

TEST_F(OperationsTest, AnExportWhoseDeviceTaskThrowsAnswersFailure) {
  Device& a = AddDevice(116);
  Screen({{&a, {Cabinet(1, "", 0, 0, 8, 8)}}}, {8, 8});
  // The device's task asks the project index first; that call ends by an exception.
  project_->ThrowOnDeviceInfo(true);
  Reply r = Command(CmdCodeExportScreenCoefficient, ExportScreenCoefficientReqParam{"S", dir_ / "t.db", {ChromaCoefficientType}});
  project_->ThrowOnDeviceInfo(false);
  EXPECT_NE(r.code, 0) << "a task that threw is a failed task";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "t.db"));
}

TEST_F(OperationsTest, AMultilayerScreenExportAsksTheLayerIntervalsTwice) {
  Device& a = AddDevice(114);
  a.api.SetLayers(2);
  a.api.SetLayerIntervals({0, 16});
  Screen({{&a, {Cabinet(1, "", 0, 0, 8, 8)}}}, {8, 8});
  Reply r = Command(CmdCodeExportScreenCoefficient,
                    ExportScreenCoefficientReqParam{"S", dir_ / "m.db", {MultilayerCoefficientType}});
  EXPECT_EQ(r.code, 0) << r.error.Text();
  EXPECT_EQ(a.api.ParameterGets().size(), 2u);
  splitV4::DBSplitter v4;
  int fd = v4.OpenDB(dir_ / "m.db").value();
  EXPECT_EQ(v4.GetLayerIntervalList(fd).value(), (std::vector<int>{0, 16}));
  EXPECT_FALSE(v4.CloseDB(fd));
}

TEST_F(OperationsTest, AFailedExportLeavesNoNewFileAndAnExistingTargetAsItWas) {
  Device& a = AddDevice(115);
  Screen({{&a, {Cabinet(1, "", 0, 0, 8, 8)}}}, {8, 8});
  a.api.SetDownloadFault(devicesim::SimCoefficientApi::DownloadFault::kNotJsonLine);
  Reply r = Command(CmdCodeExportScreenCoefficient,
                    ExportScreenCoefficientReqParam{"S", dir_ / "new.db", {ChromaCoefficientType}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.error.Text(), "export screen Correction Data failed");
  EXPECT_EQ(r.Keys(), std::vector<std::string>{a.Key()});
  EXPECT_EQ(a.api.CacheDeletes(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.db"));

  std::string existing = MakeDb(ScreenPlan({7}, 8, 8), "existing.db");
  std::string before = testsupport::ReadText(existing);
  r = Command(CmdCodeExportScreenCoefficient, ExportScreenCoefficientReqParam{"S", existing, {ChromaCoefficientType}});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(testsupport::ReadText(existing), before);
  size_t files = static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}));

  // Success: the existing V4 database gains the exported coefficients.
  a.api.SetDownloadFault(devicesim::SimCoefficientApi::DownloadFault::kNone);
  r = Command(CmdCodeExportScreenCoefficient, ExportScreenCoefficientReqParam{"S", existing, {ChromaCoefficientType}});
  EXPECT_EQ(r.code, 0) << r.error.Text();
  splitV4::DBSplitter v4;
  int fd = v4.OpenDB(existing).value();
  EXPECT_TRUE(v4.SplitTargetAreaCoefficient(fd, LowGrayCoefficientType, {0, 0, 8, 8}).ok());
  EXPECT_EQ(v4.SplitTargetAreaCoefficient(fd, ChromaCoefficientType, {0, 0, 8, 8}).value(),
            devicesim::SimCoefficientApi::PixelBytes(0, 1, 0, 0, 8, 8, 18));
  EXPECT_FALSE(v4.CloseDB(fd));
  EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_.Path()), {})), files);
}

TEST_F(OperationsTest, CabinetExportOfModulesAndOfCabinetsWithoutSerial) {
  Device& a = AddDevice(116);
  CabinetInfo twelve = Cabinet(12, "", 0, 0, 16, 8);
  twelve.ModuleInfo = {{"12/3", "", 0, 0, 8, 8, 0, 0, false}, {"12/4", "M4", 8, 0, 8, 8, 0, 0, false}};
  Screen({{&a, {twelve, Cabinet(13, "", 16, 0, 8, 8)}}}, {24, 8});
  CabinetExportCoefficientParam modules{{{a.Key(), {}, {"12/3", "12/4"}}}, ModulesType, {ChromaCoefficientType},
                                        dir_ / "modules.db"};
  Reply r = Command(CmdCodeExportCabinetCoefficient, modules);
  EXPECT_EQ(r.code, 0) << r.error.Text();
  EXPECT_EQ(a.api.CacheDeletes(), 1);
  splitV4::DBSplitter v4;
  int fd = v4.OpenDB(dir_ / "modules.db").value();
  EXPECT_EQ(v4.AnalyticDB(fd).value().CorrectObject, ModulesType);
  // A module without a flag is stored under its id.
  EXPECT_EQ(v4.SplitTargetObjCoefficient(fd, ChromaCoefficientType, "12/3").value(),
            devicesim::SimCoefficientApi::PixelBytes(0, 12, 0, 0, 8, 8, 18));
  EXPECT_EQ(v4.SplitTargetObjCoefficient(fd, ChromaCoefficientType, "M4").value(),
            devicesim::SimCoefficientApi::PixelBytes(0, 12, 8, 0, 8, 8, 18));
  EXPECT_FALSE(v4.CloseDB(fd));

  CabinetExportCoefficientParam cabinets{{{a.Key(), {13}, {}}}, CabinetType, {LowGrayCoefficientType},
                                         dir_ / "cabinets.db"};
  r = Command(CmdCodeExportCabinetCoefficient, cabinets);
  EXPECT_EQ(r.code, 0) << r.error.Text();
  fd = v4.OpenDB(dir_ / "cabinets.db").value();
  EXPECT_EQ(v4.SplitTargetObjCoefficient(fd, LowGrayCoefficientType, "13").value(),
            devicesim::SimCoefficientApi::PixelBytes(2, 13, 0, 0, 8, 8, 18));
  EXPECT_FALSE(v4.CloseDB(fd));
}

TEST_F(OperationsTest, CabinetExportRefusals) {
  Device& a = AddDevice(117);
  Screen({{&a, {Cabinet(13, "", 0, 0, 8, 8)}}}, {8, 8});
  Reply r = Command(CmdCodeExportCabinetCoefficient, CabinetExportCoefficientParam{{}, CabinetType, {}, dir_ / "e.db"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.error.Text(), "uploadCabinetDBCoefficient param is invalid");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "e.db"));

  // The first device cannot be asked: no file, no cache clearing.
  Device& b = AddDevice(118);
  r = Command(CmdCodeExportCabinetCoefficient,
              CabinetExportCoefficientParam{{{b.Key(), {13}, {}}}, CabinetType, {ChromaCoefficientType}, dir_ / "e.db"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.error.Text(), "GetScreenInfo request failed");
  EXPECT_TRUE(r.Keys().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "e.db"));
  EXPECT_EQ(a.api.CacheDeletes() + b.api.CacheDeletes(), 0);

  r = Command(CmdCodeExportCabinetCoefficient,
              CabinetExportCoefficientParam{{{a.Key(), {13}, {}}}, ScreenType, {ChromaCoefficientType}, dir_ / "e.db"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.error.Text(), "objType is invalid");

  Reply wrong = Command(CmdCodeExportCabinetCoefficient, std::string("text"));
  EXPECT_EQ(wrong.code, 16);
  EXPECT_EQ(wrong.error.Text(), "assert msg data to model.CorrectionParam failed, actual type:string");
}

TEST_F(OperationsTest, LayerParametersCountTheBitsOfEachStep) {
  EXPECT_EQ(LayerParameters({0, 16, 48, 112}), (MultilayerCoefficientParams{{0, 0}, {16, 4}, {48, 5}, {112, 6}}));
  EXPECT_EQ(LayerParameters({5, 5, 4}), (MultilayerCoefficientParams{{5, 0}, {5, 0}, {4, 31}}));
  EXPECT_TRUE(LayerParameters({}).empty());
}

}  // namespace
}  // namespace pylora::correctiontest
