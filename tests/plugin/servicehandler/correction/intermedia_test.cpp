// The coefficient transfer engine against simulated devices and stand-in
// databases.
#include "plugin/servicehandler/correction/intermedia.h"

#include <future>
#include <thread>

#include "common/algorithms/splitV2/split_v2.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/model/orvik_error.h"
#include "plugin/servicehandler/correction/correction_fixture.h"

namespace pylora::correctiontest {
namespace {

using correction::CabinetTemp;
using correction::ChromaCoefficientType;
using correction::Intermedia;

CabinetTemp Temp(uint64_t id, int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx = 0, int32_t ry = 0) {
  return {id, {x, y, w, h}, {rx, ry}};
}

class IntermediaTest : public FrameworkFixture {
 protected:
  void SetUp() override {
    StartFramework();
    engine_ = std::make_unique<Intermedia>(project_, vyx::DefaultLogger(), ws_, dc_, exception_);
  }

  // A V4 screen database "S" of w x h with chroma and low-gray content.
  std::string ScreenDb(int w, int h) {
    coefvault::fixture::Plan plan;
    plan.version = 4;
    plan.seed = 11;
    plan.screen = coefvault::fixture::Screen{"S", w, h, {}};
    plan.types = {1, 7};
    return MakeDb(plan, "screen.db");
  }

  // Runs the screen upload of one device with the V4 splitter.
  void UploadScreen(const std::string& path, const std::string& key, std::vector<CabinetTemp> cabinets,
                    correction::CoefficientTypeEnum type = ChromaCoefficientType) {
    splitV4::DBSplitter v4;
    splitV2::DBSplitter v2;
    int fd = v4.OpenDB(path).value();
    engine_->UploadScreenCorrectionData("S", fd, v4, v2, key, correction::V4Version, type,
                                        correction::GetBytesNum(type), 1, std::move(cabinets));
    EXPECT_FALSE(v4.CloseDB(fd));
  }

  void PrepareScreen(const std::vector<std::string>& keys, correction::ScreenInfos screen = {}) {
    screen.ScreenID = "S";
    engine_->ScreenInfoMap.ForceReplace("S", screen);
    engine_->Progress.Reset(correction::Upload);
    engine_->Progress.SetFileDeviceKeyList(keys);
  }

  std::unique_ptr<Intermedia> engine_;
};

TEST_F(IntermediaTest, ScreenUploadSendsOnePacketPerTileWithPiecesCutFromTheDatabase) {
  std::string path = ScreenDb(2600, 1200);
  Device device("127.0.0.21");
  Online(device);
  PrepareScreen({device.Key()});
  // Cabinet 3 straddles x = 1920, cabinet 4 straddles y = 1080, and a module
  // of cabinet 5 sits at (100, 200) inside its cabinet at (2200, 0).
  std::vector<CabinetTemp> cabinets{Temp(4, 0, 900, 500, 300),         Temp(1, 0, 0, 1000, 600),
                                    Temp(2, 1000, 0, 900, 600),        Temp(3, 1900, 600, 400, 300),
                                    Temp(5, 2300, 200, 200, 100, 100, 200)};
  UploadScreen(path, device.Key(), cabinets);

  EXPECT_EQ(engine_->Progress.Status(), correction::Doing);
  EXPECT_EQ(engine_->Progress.FileDeviceKeyList(), std::vector<std::string>{});
  std::vector<SimCoefficientApi::Packet> packets = device.api.Packets();
  ASSERT_EQ(packets.size(), 3u);

  struct Want {
    uint64_t cid;
    uint32_t x, y, w, h;  // the piece inside its cabinet
    int sx, sy;           // where it lies on the screen
  };
  std::vector<std::vector<Want>> wanted = {
      // tile (0, 0) 1920 x 1080, cabinets sorted by top, then left
      {{1, 0, 0, 1000, 600, 0, 0}, {2, 0, 0, 900, 600, 1000, 0}, {3, 0, 0, 20, 300, 1900, 600},
       {4, 0, 0, 500, 180, 0, 900}},
      // tile (0, 1080) 500 x 120
      {{4, 0, 180, 500, 120, 0, 1080}},
      // tile (1920, 200) 580 x 700
      {{5, 100, 200, 200, 100, 2300, 200}, {3, 20, 0, 380, 300, 1920, 600}},
  };
  uint64_t pixels = 0;
  // Tiles go in no fixed order: match each packet by its first piece.
  for (const auto& want : wanted) {
    auto packet = std::find_if(packets.begin(), packets.end(), [&](const SimCoefficientApi::Packet& p) {
      return !p.pieces.empty() && p.pieces[0].cid == want[0].cid && p.pieces[0].y == want[0].y;
    });
    ASSERT_NE(packet, packets.end()) << "cabinet " << want[0].cid;
    EXPECT_EQ(packet->kind, 0);
    ASSERT_EQ(packet->pieces.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const auto& got = packet->pieces[i];
      const Want& w = want[i];
      EXPECT_EQ(std::tie(got.cid, got.x, got.y, got.width, got.height), std::tie(w.cid, w.x, w.y, w.w, w.h))
          << "cabinet " << w.cid;
      EXPECT_TRUE(got.bytes == LibArea(path, 1, "S", w.sx, w.sy, w.w, w.h)) << "cabinet " << w.cid;
      pixels += uint64_t{w.w} * w.h;
    }
  }
  EXPECT_EQ(engine_->Progress.ProcessedPixelNum(), pixels);
}

TEST_F(IntermediaTest, ADeviceWithinOneTilesAreaGetsOnePacketOfAllItsCabinets) {
  std::string path = ScreenDb(600, 400);
  Device device("127.0.0.22");
  Online(device);
  PrepareScreen({device.Key()});
  UploadScreen(path, device.Key(), {Temp(7, 300, 0, 300, 200), Temp(8, 0, 200, 300, 200), Temp(6, 0, 0, 300, 200)},
               correction::LowGrayCoefficientType);
  std::vector<SimCoefficientApi::Packet> packets = device.api.Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].kind, 2);
  ASSERT_EQ(packets[0].pieces.size(), 3u);
  EXPECT_EQ(packets[0].pieces[0].cid, 6u);
  EXPECT_EQ(packets[0].pieces[1].cid, 7u);
  EXPECT_TRUE(packets[0].pieces[1].bytes == LibArea(path, 7, "S", 300, 0, 300, 200));
  EXPECT_EQ(device.sim.Requests().front().Header("Application-Id"), "test-app");

  // The packet on the wire, keys in the order the device reads them.
  device.sim.Handle(
      "PUT", devicesim::kLowGrayPath, [](const devicesim::RecordedRequest&) { return devicesim::Answer::Envelope(0, "Success"); },
      true);
  UploadScreen(path, device.Key(), {Temp(9, 10, 20, 2, 1, 3, 4)}, correction::LowGrayCoefficientType);
  devicesim::RecordedRequest put = device.sim.Requests().back();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.path, devicesim::kLowGrayPath);
  EXPECT_EQ(put.body, R"([{"cid":9,"coefficientList":[{"area":{"size":{"width":2,"height":1},"point":{"x":3,"y":4}},)"
                      R"("coefficient":")" + correction::Base64Encode(LibArea(path, 7, "S", 10, 20, 2, 1)) + R"("}]}])");
}

TEST_F(IntermediaTest, NothingIsSentForAnEmptyListAnUnsupportedTypeOrAnUnknownScreen) {
  std::string path = ScreenDb(100, 100);
  Device device("127.0.0.23");
  Online(device);

  PrepareScreen({device.Key()});
  UploadScreen(path, device.Key(), {});
  EXPECT_EQ(engine_->Progress.Status(), correction::Doing);
  EXPECT_EQ(engine_->Progress.FileDeviceKeyList(), std::vector<std::string>{device.Key()});

  UploadScreen(path, device.Key(), {Temp(1, 0, 0, 10, 10)}, correction::AllCoefficientType);
  EXPECT_EQ(engine_->Progress.Status(), correction::Fail);

  PrepareScreen({device.Key()});
  engine_->ScreenInfoMap.Clear("S");
  UploadScreen(path, device.Key(), {Temp(1, 0, 0, 10, 10)});
  EXPECT_EQ(engine_->Progress.Status(), correction::Fail);

  splitV4::DBSplitter v4;
  splitV2::DBSplitter v2;
  PrepareScreen({device.Key()});
  engine_->UploadCabinetCorrectionData("S", 1, v4, v2, {{"1", "A"}}, {0, {{"A", "1", {1, {}}}}}, device.Key(),
                                       correction::V4Version, ChromaCoefficientType, 18);
  EXPECT_EQ(engine_->Progress.Status(), correction::Fail);  // no size
  EXPECT_EQ(device.api.PacketCount(), 0u);
  EXPECT_TRUE(device.sim.Requests().empty());
}

TEST_F(IntermediaTest, ADeviceOutsideTheDeviceTableGetsNoRequest) {
  std::string path = ScreenDb(100, 100);
  Device device("127.0.0.24");  // never online
  PrepareScreen({device.Key()});
  vyx::Error e = engine_->SendCorrectionData(ChromaCoefficientType, {}, device.Key(), 0);
  EXPECT_EQ(e.Text(), fmt::format("send to device[{}] 1 packet failed: invalid deviceKey :{}", device.Key(),
                                  device.Key()));
  UploadScreen(path, device.Key(), {Temp(1, 0, 0, 10, 10)});
  EXPECT_EQ(engine_->Progress.Status(), correction::Fail);
  EXPECT_EQ(engine_->Progress.FileDeviceKeyList(), std::vector<std::string>{device.Key()});
  EXPECT_TRUE(device.sim.Requests().empty());
  EXPECT_TRUE(LogShows("ERROR SendHTTPRequest invalid deviceKey :" + device.Key()));
}

TEST_F(IntermediaTest, CabinetUploadPacksAsManyObjectsAsFitAndReadsEachWholeObject) {
  coefvault::fixture::Plan plan;
  plan.version = 4;
  plan.types = {1};
  std::map<std::string, std::string> serials;
  correction::ObjCorrectionParams objects;
  // Room for four objects a packet: 104857600 / 18 / 1456355 = 4.0000...
  objects.MaxSize = 1456355;
  for (int i = 1; i <= 10; ++i) {
    std::string sn = fmt::format("SN{}", i);
    plan.cabinets.push_back({sn, 4, 2});
    std::string id = i == 10 ? "12/3" : std::to_string(i);
    serials[id] = sn;
    tandrel::cabinet::CabinetCoefficient base{0, std::vector<tandrel::cabinet::RegionCoefficient>{{{{4, 2}, {0, 0}}, ""}}};
    objects.ObjParams.push_back({sn, id, base});
  }
  std::string path = MakeDb(plan, "cabinets.db");
  Device device("127.0.0.25");
  Online(device);
  PrepareScreen({device.Key()});

  splitV4::DBSplitter v4;
  splitV2::DBSplitter v2;
  int fd = v4.OpenDB(path).value();
  engine_->UploadCabinetCorrectionData("S", fd, v4, v2, serials, objects, device.Key(), correction::V4Version,
                                       ChromaCoefficientType, 18);
  std::vector<SimCoefficientApi::Packet> packets = device.api.Packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].pieces.size(), 4u);
  EXPECT_EQ(packets[1].pieces.size(), 4u);
  EXPECT_EQ(packets[2].pieces.size(), 2u);
  EXPECT_EQ(packets[2].pieces[1].cid, 12u);  // the cabinet before "/"
  EXPECT_EQ(packets[0].pieces[2].bytes, v4.SplitTargetObjCoefficient(fd, ChromaCoefficientType, "SN3").value());
  EXPECT_EQ(engine_->Progress.ProcessedPixelNum(), 10u);
  EXPECT_EQ(engine_->Progress.FileDeviceKeyList(), std::vector<std::string>{});

  // More room than objects: one packet of all.
  Device second("127.0.0.26");
  Online(second);
  objects.MaxSize = 8;
  engine_->UploadCabinetCorrectionData("S", fd, v4, v2, serials, objects, second.Key(), correction::V4Version,
                                       ChromaCoefficientType, 18);
  ASSERT_EQ(second.api.PacketCount(), 1u);
  EXPECT_EQ(second.api.Packets()[0].pieces.size(), 10u);

  // An object without a serial ends the device's upload, without a failure.
  Device third("127.0.0.27");
  Online(third);
  PrepareScreen({third.Key()});
  serials.erase("1");
  engine_->UploadCabinetCorrectionData("S", fd, v4, v2, serials, objects, third.Key(), correction::V4Version,
                                       ChromaCoefficientType, 18);
  EXPECT_EQ(third.api.PacketCount(), 0u);
  EXPECT_EQ(engine_->Progress.Status(), correction::Doing);
  EXPECT_EQ(engine_->Progress.FileDeviceKeyList(), std::vector<std::string>{third.Key()});
  EXPECT_TRUE(LogShows("ERROR impossible branch, 1 no exist"));
  EXPECT_FALSE(v4.CloseDB(fd));
}

TEST_F(IntermediaTest, AfterOneDeviceFailsTheOthersStopAfterTheirCurrentPacket) {
  std::string path = ScreenDb(3900, 1000);
  Device failing("127.0.0.28"), other("127.0.0.29");
  Online(failing);
  Online(other);
  PrepareScreen({failing.Key(), other.Key()});
  failing.api.FailPacket(1);
  other.api.HoldPackets(true);
  // Each device's cabinets span three tiles.
  std::vector<CabinetTemp> three{Temp(1, 0, 0, 1000, 600), Temp(2, 1920, 0, 1000, 600), Temp(3, 3840, 0, 60, 600)};

  auto second = std::async(std::launch::async, [&] { UploadScreen(path, other.Key(), three); });
  devicesim::SimCoefficientApi::HoldsEnd holdsEnd(other.api);
  ASSERT_TRUE(other.api.WaitHeldPackets(1, 60s));
  UploadScreen(path, failing.Key(), three);
  EXPECT_EQ(engine_->Progress.Status(), correction::Fail);
  other.api.ReleasePackets();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);

  EXPECT_EQ(failing.api.PacketCount(), 1u);
  EXPECT_EQ(other.api.PacketCount(), 1u);
  EXPECT_EQ(engine_->Progress.FileDeviceKeyList(), (std::vector<std::string>{failing.Key(), other.Key()}));
  EXPECT_TRUE(LogShows("ERROR SendCorrectionData failed,err send to device[" + failing.Key() +
                       "] 1 packet failed: httpResponseData.Codepacket refused"))
      << Log();
}

TEST_F(IntermediaTest, BatchPercentUsesTheWholeShareOfOneFile) {
  struct Row {
    int64_t files, done;
    double single;
    correction::Status status;
    int64_t percent;
  } rows[] = {{4, 2, 0.9, correction::Doing, 72}, {4, 2, 0.9, correction::End, 50}, {4, 2, 0.9, correction::Fail, 0},
              {3, 1, 0.5, correction::Doing, 49}, {0, 0, 0.5, correction::Doing, 0}};
  for (const Row& r : rows) {
    engine_->Progress.BatchUploadReset(correction::Upload);
    engine_->Progress.SetTotalDBFileNum(r.files);
    engine_->Progress.SetCompletedFileNum(r.done);
    engine_->Progress.SetSingleFileProgress(r.single);
    engine_->Progress.SetStatus(r.status);
    ws_->Clear();
    engine_->BatchReportProgress("S1");
    ASSERT_EQ(ws_->Pushes().size(), 1u);
    EXPECT_EQ(ws_->Pushes()[0],
              fmt::format(R"({{"deviceKey":"","data":{{"eventSender":"pylora","eventType":"coefficientProgressChange",)"
                          R"("eventData":{{"screenID":"S1","CompletedType":0,"operationType":0,"status":{},"percent":{},)"
                          R"("deviceKeyList":[]}}}}}})",
                          static_cast<int>(r.status), r.percent));
  }
  engine_->Progress.SetPercent(36);
  engine_->Progress.SetFileDeviceKeyList({"a:1", "b<2>"});
  ws_->Clear();
  engine_->ExportReportProgress("S2");
  EXPECT_EQ(ws_->Pushes().at(0),
            R"({"deviceKey":"","data":{"eventSender":"pylora","eventType":"coefficientProgressChange",)"
            R"("eventData":{"screenID":"S2","CompletedType":0,"operationType":0,"status":1,"percent":36,)"
            R"("deviceKeyList":["a:1","b\u003c2\u003e"]}}})");

  ws_->Clear();
  correction::CoefficientDBInfo info;
  info.FilePath = "x.db";
  engine_->ReportParseDBFile({info});
  EXPECT_EQ(ws_->Pushes().at(0),
            R"({"deviceKey":"","data":{"eventSender":"pylora","eventType":"parseCoefficientDBFileChange",)"
            R"("eventData":[{"correctObject":0,"objSNList":null,"coefficientType":null,)"
            R"("size":{"width":0,"height":0},"multilayerNum":0,"filePath":"x.db","parseResult":false}]}})");
}

TEST_F(IntermediaTest, APushTheWebSocketLibraryRefusesIsLoggedByItsKind) {
  ws_->refuse = true;
  engine_->ReportParseDBFile({correction::CoefficientDBInfo{}});
  engine_->ExportReportProgress("S");
  ws_->refuse = false;
  EXPECT_TRUE(LogShows("ERROR push parseCoefficientDBFileChange lost: send broadcast timeout")) << Log();
  EXPECT_TRUE(LogShows("ERROR push coefficientProgressChange lost: send broadcast timeout")) << Log();
}

TEST_F(IntermediaTest, DeviceRecordsAreReadAndParametersSetThroughTheDevicesEnvelope) {
  Device device("127.0.0.30");
  Online(device);
  device.api.SetLayerIntervals({0, 16, 48});
  correction::MultilayerCoefficientParams params;
  struct IdList {
    std::vector<uint64_t> ids;
    static constexpr auto JsonFields() { return json::Fields(json::Field("idList", &IdList::ids)); }
  };
  ASSERT_FALSE(engine_->GetDeviceData(device.Key(), devicesim::kLayerParamGetPath, IdList{{7}}, &params));
  EXPECT_EQ(params, (correction::MultilayerCoefficientParams{{0, 0}, {16, 0}, {48, 0}}));
  EXPECT_EQ(device.api.ParameterGets(), std::vector<std::string>{R"({"idList":[7]})"});

  device.api.SetParameterPutCode(9);
  vyx::Error e = engine_->SetDeviceParam(device.Key(), devicesim::kLayerParamPutPath, params, 5s);
  EXPECT_EQ(GetCode(e), ErrCodeType{9});
  EXPECT_TRUE(LogShows(fmt::format("ERROR device[{}] request failed", device.Key())));
  e = engine_->GetDeviceData(device.Key(), "/api/v1/nothing", IdList{}, &params);
  EXPECT_THAT(e.Text(), ::testing::StartsWith("GetDeviceData sendHTTPRequest failed: json Unmarshal"));
}

TEST_F(IntermediaTest, TheProcessHasOneEngineWhateverLaterCallersPass) {
  correction::testing::ResetIntermediaInstance();
  Intermedia& first = correction::GetIntermediaInstance(project_, vyx::DefaultLogger(), ws_, dc_, exception_);
  Intermedia& second = correction::GetIntermediaInstance(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(&second.Project(), project_.get());
}

TEST_F(IntermediaTest, TheCabinetTableIsFilledFromTheProjectsTopology) {
  correction::ScreenInfos screen;
  screen.ScreenID = "S";
  correction::CoeCanvas canvas;
  canvas.Cabinets = {Cabinet(1, "k1", 0, 0, 10, 10), Cabinet(2, "k1", 10, 0, 10, 10)};
  screen.DevScreenInfos = {{"k1", {canvas}, {}}, {"k2", {correction::CoeCanvas{0, {}, {Cabinet(2, "k2", 5, 5, 1, 1)}, {}}}, {}}};
  project_->SetScreen(screen);
  engine_->BuildScreenTopologyCabinets("S");
  EXPECT_EQ(engine_->Cabinets->Len(), 2u);
  EXPECT_EQ(engine_->Cabinets->GetCabinet(2).first.DeviceKey, "k2");  // the later record wins
}

}  // namespace
}  // namespace pylora::correctiontest
