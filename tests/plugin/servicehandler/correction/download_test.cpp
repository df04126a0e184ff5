// Coefficient downloads of the exports: packets asked from simulated devices,
// saved, parsed and written into a new V4 database.
#include <chrono>
#include <future>
#include <thread>
#include <tuple>

#include <sys/stat.h>

#include "common/algorithms/splitV2/split_v2.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "plugin/servicehandler/correction/correction_fixture.h"
#include "plugin/servicehandler/correction/intermedia.h"
#include "plugin/servicehandler/correction/operators.h"
#include "plugin/servicehandler/correction/packet_line.h"
#include "support/wait.h"

namespace pylora::correctiontest {
namespace {

using correction::ChromaCoefficientType;
using correction::Intermedia;
using correction::LowGrayCoefficientType;
using correction::MultilayerCoefficientType;
using Fault = SimCoefficientApi::DownloadFault;

mode_t CurrentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

class DownloadTest : public FrameworkFixture {
 protected:
  void SetUp() override {
    StartFramework();
    MakeEngine(std::chrono::milliseconds(20));
  }
  void MakeEngine(std::chrono::nanoseconds spacing) {
    correction::EngineOptions options;
    options.downloadRoot = Root();
    options.downloadSpacing = spacing;
    options.requestTimeout = std::chrono::seconds(30);
    engine_ = std::make_unique<Intermedia>(project_, vyx::DefaultLogger(), ws_, dc_, exception_, options);
  }
  std::string Root() const { return dir_ / "Download/coefficient"; }

  // A new V4 screen database "S" of w x h, opened on `v4`.
  int NewScreenDb(splitV4::DBSplitter& v4, int w, int h) {
    testsupport::WriteText(DbPath(), "");
    int fd = v4.OpenDB(DbPath()).value();
    EXPECT_FALSE(v4.WriteDBInfo(fd, correction::ScreenType));
    EXPECT_FALSE(v4.WriteAreaInfo(fd, "S", {w, h}, {}));
    return fd;
  }
  std::string DbPath() const { return dir_ / "export.db"; }

  // Puts the devices' cabinets into the screen's tables.
  void Topology(const std::vector<std::pair<const Device*, std::vector<correction::CabinetInfo>>>& devices) {
    correction::ScreenInfos screen;
    screen.ScreenID = "S";
    engine_->Cabinets->Reset();
    for (const auto& [device, cabinets] : devices) {
      correction::CoeCanvas canvas;
      for (auto c : cabinets) {
        c.DeviceKey = device->Key();
        engine_->Cabinets->SetCabinet(c);
        canvas.Cabinets.push_back(c);
      }
      screen.DevScreenInfos.push_back({device->Key(), {canvas}, {}});
    }
    project_->SetScreen(screen);
  }
  static correction::CabinetInfo On(correction::CabinetInfo c, uint16_t output) {
    c.OutputID = output;
    return c;
  }
  void Begin(const std::vector<std::string>& keys) {
    engine_->Progress.Reset(correction::Export);
    engine_->Progress.SetFileDeviceKeyList(keys);
  }

  std::unique_ptr<Intermedia> engine_;
};

TEST_F(DownloadTest, PacketSizesFollowTheBytesOfOnePacket) {
  EXPECT_EQ(correction::RowsPerPacket(18, 4, 512, 3000), 2844);
  EXPECT_EQ(correction::RowsPerPacket(18, 4, 512, 512), 512);
  EXPECT_EQ(correction::RowsPerPacket(800, 100, 20000, 64), 1);  // one row alone is too big: still one
  EXPECT_EQ(correction::ObjectsPerPacket(18, 512 * 512, 100), 22u);
  EXPECT_EQ(correction::ObjectsPerPacket(32, 512 * 512, 100), 12u);  // multilayer with four intervals
  EXPECT_EQ(correction::ObjectsPerPacket(18, 512 * 512, 5), 5u);
  EXPECT_EQ(correction::ObjectsPerPacket(18, int64_t{1} << 40, 5), 1u);
  EXPECT_EQ(correction::DeviceFolderName("127.0.0.1:8001"), "127.0.0.1-8001");
  EXPECT_EQ(correction::DeviceFolderName("a:b:c"), "a-b:c");
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) EXPECT_FALSE(correction::IsPathElement(bad)) << bad;
  EXPECT_FALSE(correction::IsPathElement(std::string("a\0b", 3)));
  EXPECT_TRUE(correction::IsPathElement("{00000000-0000-4000-8000-000000000001}"));
}

TEST(PacketLineTest, ALineDecodesAsThePlainDecoderWouldWithoutCopyingItsTexts) {
  const std::string area = R"("area":{"size":{"width":1,"height":1},"point":{"x":0,"y":0}})";
  const std::string lines[] = {
      R"([{"cid":1,"coefficientList":[{)" + area + R"(,"coefficient":"QUJD"},{)" + area + R"(,"coefficient":""}]}])",
      R"([ { "cid" : 2 , "coefficientList" : [ { "Coefficient" :  "QUJD" , )" + area + R"( } ] } ])",
      // Escapes, a key that only looks like the name, the name inside a text.
      R"([{"cid":3,"coefficientList":[{"coefficient":"Q\/JD",)" + area + R"(}],"x":""coefficient":"AAAA""}])",
      "[{\"cid\":4,\"coeff\\u0069cient\":\"zz\",\"coefficientList\":[{\"coefficient\":\"\\u0001\" ," + area + "}]}]",
      // A control character where the decoder allows none.
      "[{\"cid\":4,\"coefficientList\":[{\"coefficient\":\"QU\x02JD\"}]}]",
      R"([{"cid":5,"coefficientList":[{"coefficient":"QUJD","coefficient":"REVG",)" + area + R"(}]}])",
      R"([{"cid":6,"coefficientList":[{"coefficient":12}]}])",
      R"([{"cid":7,"coefficientList":[{"coefficient":"QUJD)",
      R"({"not":"a list","coefficient":"QUJD"})",
      R"([{"cid":8,"coefficientList":[{"coefficient":"a\"}]}])",
      R"("coefficient")",
      "",
  };
  for (const std::string& line : lines) {
    tandrel::cabinet::CabinetsCoefficient plain, fast;
    vyx::Error plainError = json::Decode(line, &plain);
    correction::PacketLineDecoder decoder;
    vyx::Error fastError = decoder.Decode(line, &fast);
    EXPECT_EQ(static_cast<bool>(fastError), static_cast<bool>(plainError)) << line;
    if (plainError) {
      EXPECT_EQ(fastError.Text(), plainError.Text()) << line;
      continue;
    }
    for (auto& cabinet : fast) {
      for (auto& region : tandrel::Items(cabinet.CoefficientList)) {
        region.CoefficientBase64 = std::string(decoder.Text(region));
      }
    }
    EXPECT_EQ(fast, plain) << line;
  }
}

TEST_F(DownloadTest, ParserCountIsTwoOnlyWhenTheFirstDeviceReportsSpeedVersionOneFirst) {
  struct Row {
    std::optional<std::vector<uint8_t>> speeds;  // none: no information
    size_t want;
  } rows[] = {{std::vector<uint8_t>{1, 2}, 2}, {std::vector<uint8_t>{2}, 1}, {std::vector<uint8_t>{}, 1},
              {std::nullopt, 1}};
  int n = 0;
  for (const Row& r : rows) {
    std::string key = fmt::format("127.0.0.{}:1", ++n);
    correction::ScreenInfos screen;
    screen.ScreenID = fmt::format("S{}", n);
    screen.DevScreenInfos = {{key, {}, {}}, {"other:1", {}, {}}};
    project_->SetScreen(screen);
    if (r.speeds) {
      tandrel::device::DeviceInfo info;
      info.Capability.SupportCorrectionSpeedVersion = *r.speeds;
      project_->SetDeviceInfo(key, info);
    }
    EXPECT_EQ(engine_->GetHttpNum(screen.ScreenID), r.want) << n;
  }
  EXPECT_EQ(engine_->GetHttpNum("no such screen"), 1u);
}

TEST_F(DownloadTest, ScreenExportWritesEachDevicesCabinetsAsAreasOfTheScreen) {
  Device a("127.0.0.61"), b("127.0.0.62");
  Online(a);
  Online(b);
  // a: two outputs, 2 and 1 cabinets; b: one output, a cabinet shorter than its neighbour.
  Topology({{&a, {On(Cabinet(1, "", 0, 0, 200, 100), 1), On(Cabinet(2, "", 200, 0, 200, 100), 1),
                  On(Cabinet(3, "", 0, 100, 200, 100), 2)}},
            {&b, {On(Cabinet(4, "", 400, 0, 200, 150), 1), On(Cabinet(5, "", 600, 0, 100, 80), 1)}}});
  splitV4::DBSplitter v4;
  int fd = NewScreenDb(v4, 700, 200);
  Begin({a.Key(), b.Key()});
  auto second = std::async(std::launch::async, [&] {
    engine_->ExportScreenCorrectionData(fd, v4, b.Key(), "S", ChromaCoefficientType, 18);
  });
  engine_->ExportScreenCorrectionData(fd, v4, a.Key(), "S", ChromaCoefficientType, 18);
  second.get();

  EXPECT_EQ(engine_->Progress.Status(), correction::Doing);
  EXPECT_EQ(engine_->Progress.FileDeviceKeyList(), std::vector<std::string>{});
  EXPECT_EQ(engine_->Progress.ProcessedPixelNum(), 3u * 200 * 100 + 200 * 150 + 100 * 80);
  // Slot 0 asks one cabinet of each output, slot 1 the rest.
  ASSERT_EQ(a.api.DownloadBodies().size(), 2u);
  EXPECT_THAT(a.api.DownloadBodies()[1], ::testing::HasSubstr(R"("area":{"size":{"width":200,"height":100},)"
                                                               R"("point":{"x":0,"y":0}},"coefficient":"")"));
  EXPECT_EQ(b.api.DownloadBodies().size(), 2u);
  EXPECT_TRUE(LogShows("/127.0.0.61-" + std::to_string(a.sim.Port()) + "/coefficient-0-1-0.json takes"));
  struct Cab {
    uint64_t id;
    int x, y, w, h;
  } cabs[] = {{1, 0, 0, 200, 100}, {2, 200, 0, 200, 100}, {3, 0, 100, 200, 100}, {4, 400, 0, 200, 150},
              {5, 600, 0, 100, 80}};
  for (const Cab& c : cabs) {
    EXPECT_TRUE(LibArea(DbPath(), 1, "S", c.x, c.y, c.w, c.h) ==
                SimCoefficientApi::PixelBytes(0, c.id, 0, 0, c.w, c.h, 18))
        << "cabinet " << c.id;
  }
  EXPECT_FALSE(std::filesystem::exists(Root() + "/S/" + correction::DeviceFolderName(a.Key())));
  EXPECT_FALSE(v4.CloseDB(fd));
}

// A splitter whose reads or writes end by an exception, as an allocation
// that fails on a large tile would.
class ThrowingSplit final : public splitV4::ISplit {
 public:
  vyx::Result<splitV4::Bytes> CutTargetAreaCoefficient(const splitV4::Bytes&, const tandrel::Rect&,
                                                       correction::CoefficientTypeEnum, int,
                                                       const tandrel::Size&) override {
    throw std::bad_alloc();
  }
  vyx::Result<std::vector<int>> GetLayerIntervalList(int) override { return std::vector<int>{}; }
  vyx::Result<splitV4::Bytes> SplitTargetAreaCoefficient(int, correction::CoefficientTypeEnum,
                                                         const tandrel::Rect&) override {
    throw std::bad_alloc();
  }
  vyx::Result<splitV4::Bytes> SplitTargetObjCoefficient(int, correction::CoefficientTypeEnum,
                                                        const std::string&) override {
    throw std::bad_alloc();
  }
  vyx::Error WriteAreaInfo(int, const std::string&, const tandrel::Size&, const std::vector<int>&) override {
    return {};
  }
  vyx::Error WriteTargetAreaCoefficient(int, correction::CoefficientTypeEnum,
                                        const std::vector<correction::AreaCorrectionData>&) override {
    throw std::bad_alloc();
  }
  vyx::Error WriteTargetObjCoefficient(int, correction::CorrectObject, correction::CoefficientTypeEnum,
                                       const std::vector<correction::ObjCorrectionData>&,
                                       const std::vector<int>&) override {
    throw std::bad_alloc();
  }
};

TEST_F(DownloadTest, ATaskEndedByAnExceptionFailsItsOperation) {
  Device a("127.0.0.68");
  Online(a);
  Topology({{&a, {On(Cabinet(1, "", 0, 0, 64, 32), 1)}}});
  ThrowingSplit throwing;
  splitV2::DBSplitter v2;
  struct Case {
    const char* name;
    correction::OperationType operation;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"an upload's device task", correction::Upload,
       [&] {
         correction::ScreenInfos screen;
         screen.ScreenID = "S";
         screen.RectSize = {64, 32};
         engine_->ScreenInfoMap.ForceReplace("S", screen);
         correction::NewCoefficientOperator(ChromaCoefficientType, *engine_)
             ->UploadScreenCorrectionData("S", 0, throwing, v2, correction::V4Version,
                                          {{a.Key(), {{1, {0, 0, 64, 32}, {0, 0}}}}});
       }},
      {"an export's parser task", correction::Export,
       [&] { engine_->ExportScreenCorrectionData(0, throwing, a.Key(), "S", ChromaCoefficientType, 18); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->Progress.Reset(c.operation);
    engine_->Progress.SetFileDeviceKeyList({a.Key()});
    c.run();
    EXPECT_EQ(engine_->Progress.Status(), correction::Fail);
    EXPECT_EQ(engine_->Progress.FileDeviceKeyList(), std::vector<std::string>{a.Key()});
  }
  // The failed export's packet file stays for a look.
  EXPECT_TRUE(std::filesystem::exists(Root() + "/S/" + correction::DeviceFolderName(a.Key())));
}

TEST_F(DownloadTest, AnAreasYAddsTheRegionsYAndItsXComesFromTheCabinet) {
  Device a("127.0.0.63");
  Online(a);
  Topology({{&a, {On(Cabinet(9, "", 40, 20, 16, 16), 1)}}});
  std::string bytes = SimCoefficientApi::PixelBytes(2, 9, 0, 4, 16, 8, 18);
  a.api.SetDownloadAnswer(200, fmt::format(R"([{{"cid":9,"coefficientList":[{{"area":{{"size":{{"width":16,)"
                                           R"("height":8}},"point":{{"x":5,"y":4}}}},"coefficient":"{}"}}]}}])",
                                           correction::Base64Encode(bytes)));
  splitV4::DBSplitter v4;
  int fd = NewScreenDb(v4, 64, 64);
  Begin({a.Key()});
  engine_->ExportScreenCorrectionData(fd, v4, a.Key(), "S", LowGrayCoefficientType, 18);
  EXPECT_EQ(engine_->Progress.Status(), correction::Doing);
  EXPECT_TRUE(LibArea(DbPath(), 7, "S", 40, 24, 16, 8) == bytes);  // the answer's x of 5 is not used
  EXPECT_FALSE(v4.CloseDB(fd));
}

TEST_F(DownloadTest, AnAnswerIsSavedAndParsedWhateverItsHttpStatus) {
  std::string bytes = SimCoefficientApi::PixelBytes(0, 9, 0, 0, 4, 4, 18);
  std::string list = fmt::format(R"([{{"cid":9,"coefficientList":[{{"area":{{"size":{{"width":4,"height":4}},)"
                                 R"("point":{{"x":0,"y":0}}}},"coefficient":"{}"}}]}}])",
                                 correction::Base64Encode(bytes)) +
                     "\n";
  struct Row {
    int status;
    std::string body;
    correction::Status want;
  } rows[] = {
      {500, list, correction::Doing},
      {200, list, correction::Doing},
      {404, R"({"code":3,"message":"no such path","data":null})" "\n", correction::Fail},
  };
  int n = 0;
  for (const Row& r : rows) {
    Device a(fmt::format("127.0.0.{}", 90 + n++));
    Online(a);
    a.api.SetDownloadAnswer(r.status, r.body);
    Topology({{&a, {On(Cabinet(9, "", 0, 0, 4, 4), 1)}}});
    splitV4::DBSplitter v4;
    int fd = NewScreenDb(v4, 4, 4);
    Begin({a.Key()});
    engine_->ExportScreenCorrectionData(fd, v4, a.Key(), "S", ChromaCoefficientType, 18);
    EXPECT_EQ(engine_->Progress.Status(), r.want) << r.status;
    if (r.want == correction::Doing) {
      EXPECT_TRUE(LibArea(DbPath(), 1, "S", 0, 0, 4, 4) == bytes) << r.status;
    }
    EXPECT_FALSE(v4.CloseDB(fd));
  }
}

TEST_F(DownloadTest, ACabinetShorterThanABandsTopIsLeftOutOfThatBand) {
  Device a("127.0.0.65");
  Online(a);
  a.api.SetLayers(2);
  // Two outputs, cabinets 16 wide: this many bytes a pixel make bands of 2 rows.
  const uint32_t bytesPerPixel = 104857600 / (2 * 16 * 2);
  ASSERT_EQ(correction::RowsPerPacket(bytesPerPixel, 2, 16, 5), 2);
  Topology({{&a, {On(Cabinet(1, "", 0, 0, 16, 5), 1), On(Cabinet(2, "", 16, 0, 16, 2), 2)}}});
  splitV4::DBSplitter v4;
  int fd = NewScreenDb(v4, 32, 5);
  Begin({a.Key()});
  engine_->ExportScreenCorrectionData(fd, v4, a.Key(), "S", MultilayerCoefficientType, bytesPerPixel);
  EXPECT_EQ(engine_->Progress.Status(), correction::Doing);

  // (cabinet, band top, band height) of every packet, in order.
  std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> asked;
  for (const std::string& body : a.api.DownloadBodies()) {
    tandrel::cabinet::CabinetsCoefficient request;
    ASSERT_FALSE(json::Decode(body, &request)) << body;
    for (const auto& c : request) {
      for (const auto& r : tandrel::Items(c.CoefficientList)) {
        asked.emplace_back(c.CabinetID, r.Region.point.py, r.Region.size.h);
      }
    }
    EXPECT_EQ(body.find("-"), std::string::npos) << body;
  }
  using T = std::tuple<uint64_t, uint32_t, uint32_t>;
  EXPECT_THAT(asked, ::testing::ElementsAre(::testing::AnyOf(T{1, 0, 2}, T{2, 0, 2}),
                                            ::testing::AnyOf(T{1, 0, 2}, T{2, 0, 2}), T{1, 2, 2}, T{1, 4, 1}));
  EXPECT_EQ(a.api.DownloadBodies().size(), 3u);
  EXPECT_EQ(engine_->Progress.ProcessedPixelNum(), 16u * 5 + 16 * 2);
  EXPECT_TRUE(LibArea(DbPath(), 3, "S", 0, 0, 16, 5) == SimCoefficientApi::PixelBytes(1, 1, 0, 0, 16, 5, 16));
  EXPECT_TRUE(LibArea(DbPath(), 3, "S", 16, 0, 16, 2) == SimCoefficientApi::PixelBytes(1, 2, 0, 0, 16, 2, 16));
  EXPECT_FALSE(v4.CloseDB(fd));
}

TEST_F(DownloadTest, CabinetExportMatchesRegionsToTheObjectsAskedFor) {
  Device a("127.0.0.64");
  Online(a);
  a.api.SetLayers(2);
  correction::ObjCorrectionParams objects;
  objects.MaxSize = 512 * 512;
  auto object = [](std::string sn, uint64_t cid, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    tandrel::cabinet::CabinetCoefficient base{cid,
                                              std::vector<tandrel::cabinet::RegionCoefficient>{{{{w, h}, {x, y}}, ""}}};
    return correction::ObjCorrectionParam{std::move(sn), "", base};
  };
  // 50 objects, two of them modules of cabinet 12: 22 fit into a packet.
  objects.ObjParams.push_back(object("M3", 12, 0, 0, 4, 4));
  objects.ObjParams.push_back(object("M4", 12, 4, 0, 4, 4));
  for (int i = 0; i < 48; ++i) objects.ObjParams.push_back(object(fmt::format("C{}", 100 + i), 100 + i, 0, 0, 2, 2));
  testsupport::WriteText(DbPath(), "");
  splitV4::DBSplitter v4;
  int fd = v4.OpenDB(DbPath()).value();
  ASSERT_FALSE(v4.WriteDBInfo(fd, correction::ModulesType));
  Begin({a.Key()});
  engine_->ExportCabinetCorrectionData("S", fd, correction::ModulesType, v4, objects, a.Key(), LowGrayCoefficientType,
                                       {});
  EXPECT_EQ(engine_->Progress.Status(), correction::Doing);
  EXPECT_EQ(engine_->Progress.FileDeviceKeyList(), std::vector<std::string>{});
  EXPECT_EQ(a.api.DownloadBodies().size(), 3u);
  EXPECT_TRUE(LogShows("/127.0.0.64-" + std::to_string(a.sim.Port()) + "/coefficient-2-44.json takes"));
  EXPECT_EQ(v4.SplitTargetObjCoefficient(fd, LowGrayCoefficientType, "M4").value(),
            SimCoefficientApi::PixelBytes(2, 12, 4, 0, 4, 4, 18));
  EXPECT_EQ(v4.SplitTargetObjCoefficient(fd, LowGrayCoefficientType, "C147").value(),
            SimCoefficientApi::PixelBytes(2, 147, 0, 0, 2, 2, 18));

  // Multilayer: the device's intervals give the bytes per pixel and the object record.
  engine_->ExportCabinetCorrectionData("S", fd, correction::ModulesType, v4, objects, a.Key(),
                                       MultilayerCoefficientType, {0, 16});
  EXPECT_EQ(engine_->Progress.Status(), correction::Doing);
  EXPECT_EQ(v4.SplitTargetObjCoefficient(fd, MultilayerCoefficientType, "M3").value(),
            SimCoefficientApi::PixelBytes(1, 12, 0, 0, 4, 4, 16));
  EXPECT_FALSE(v4.CloseDB(fd));
}

TEST_F(DownloadTest, AnswersThatLoseCoefficientsFailTheExport) {
  struct Row {
    Fault fault;
    bool cabinetExport;
    correction::Status want;
  } rows[] = {
      {Fault::kNone, false, correction::Doing},          {Fault::kNoLastLineFeed, false, correction::Doing},
      {Fault::kNoLastLineFeed, true, correction::Doing}, {Fault::kNotJsonLine, false, correction::Fail},
      {Fault::kBadBase64, false, correction::Fail},      {Fault::kNoRegions, false, correction::Fail},
      {Fault::kUnknownCabinet, false, correction::Fail}, {Fault::kNotJsonLine, true, correction::Fail},
      {Fault::kBadBase64, true, correction::Fail},       {Fault::kDropRegion, true, correction::Fail},
      {Fault::kUnknownCabinet, true, correction::Fail},
  };
  int n = 0;
  for (const Row& r : rows) {
    Device a(fmt::format("127.0.0.{}", 70 + n++));
    Online(a);
    a.api.SetDownloadFault(r.fault);
    Topology({{&a, {On(Cabinet(1, "", 0, 0, 8, 4), 1), On(Cabinet(2, "", 8, 0, 8, 4), 2)}}});
    splitV4::DBSplitter v4;
    int fd = NewScreenDb(v4, 16, 4);
    Begin({a.Key()});
    if (r.cabinetExport) {
      correction::ObjCorrectionParams objects;
      objects.MaxSize = 32;
      for (uint64_t cid : {1, 2}) {
        objects.ObjParams.push_back({fmt::format("K{}", cid), "",
                                     {cid, std::vector<tandrel::cabinet::RegionCoefficient>{
                                               {{{4, 4}, {0, 0}}, ""}, {{{4, 4}, {4, 0}}, ""}}}});
      }
      engine_->ExportCabinetCorrectionData("S", fd, correction::CabinetType, v4, objects, a.Key(),
                                           ChromaCoefficientType, {});
    } else {
      engine_->ExportScreenCorrectionData(fd, v4, a.Key(), "S", ChromaCoefficientType, 18);
    }
    EXPECT_EQ(engine_->Progress.Status(), r.want) << n;
    std::vector<std::string> left = *engine_->Progress.FileDeviceKeyList();
    EXPECT_EQ(left.empty(), r.want == correction::Doing) << n;
    if (r.want == correction::Doing && !r.cabinetExport) {
      // Both cabinets' lines were written, the last one too.
      EXPECT_TRUE(LibArea(DbPath(), 1, "S", 8, 0, 8, 4) == SimCoefficientApi::PixelBytes(0, 2, 0, 0, 8, 4, 18)) << n;
    }
    EXPECT_FALSE(v4.CloseDB(fd));
  }
}

TEST_F(DownloadTest, AScreenIdThatIsNoFolderNameFailsBeforeAnythingIsAsked) {
  Device a("127.0.0.81");
  Online(a);
  correction::CabinetInfo c = On(Cabinet(1, a.Key(), 0, 0, 8, 4, "../up"), 1);
  engine_->Cabinets->SetCabinet(c);
  splitV4::DBSplitter v4;
  int fd = NewScreenDb(v4, 8, 4);
  Begin({a.Key()});
  engine_->ExportScreenCorrectionData(fd, v4, a.Key(), "../up", ChromaCoefficientType, 18);
  EXPECT_EQ(engine_->Progress.Status(), correction::Fail);
  EXPECT_TRUE(a.api.DownloadBodies().empty());
  EXPECT_FALSE(v4.CloseDB(fd));
}

TEST_F(DownloadTest, DownloadsStartOneSecondApartAndAnEarlyEndKeepsThePacketFiles) {
  MakeEngine(std::chrono::seconds(1));
  Device a("127.0.0.82"), b("127.0.0.83");
  Online(a);
  Online(b);
  // a: three slots of one cabinet each; b: one.
  Topology({{&a, {On(Cabinet(1, "", 0, 0, 8, 4), 1), On(Cabinet(2, "", 8, 0, 8, 4), 1),
                  On(Cabinet(3, "", 16, 0, 8, 4), 1)}},
            {&b, {On(Cabinet(4, "", 24, 0, 8, 4), 1)}}});
  splitV4::DBSplitter v4;
  int fd = NewScreenDb(v4, 32, 4);
  Begin({a.Key(), b.Key()});
  auto first = std::async(std::launch::async, [&] {
    engine_->ExportScreenCorrectionData(fd, v4, a.Key(), "S", ChromaCoefficientType, 18);
  });
  auto second = std::async(std::launch::async, [&] {
    engine_->ExportScreenCorrectionData(fd, v4, b.Key(), "S", ChromaCoefficientType, 18);
  });
  // After a's second packet the device leaves the device table.
  ASSERT_TRUE(testsupport::WaitFor([&] { return a.api.DownloadTimes().size() >= 2; }, 20s));
  ASSERT_FALSE(dc_->DeleteData(DataCenterMemDataDeviceInfo, {a.Key()}));
  first.get();
  second.get();

  std::vector<std::chrono::steady_clock::time_point> starts = a.api.DownloadTimes();
  starts.push_back(b.api.DownloadTimes().at(0));
  std::sort(starts.begin(), starts.end());
  ASSERT_EQ(starts.size(), 3u);
  for (size_t i = 1; i < starts.size(); ++i) {
    // Paced at the start of each download (unpaced they come within a few
    // milliseconds); the way to the device adds jitter on a loaded machine.
    EXPECT_GE(starts[i] - starts[i - 1], 800ms) << i;
  }
  EXPECT_EQ(engine_->Progress.Status(), correction::Fail);
  EXPECT_EQ(engine_->Progress.FileDeviceKeyList(), std::vector<std::string>{a.Key()});
  std::string folder = Root() + "/S/" + correction::DeviceFolderName(a.Key());
  EXPECT_TRUE(std::filesystem::exists(folder + "/coefficient-0-0-0.json"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/coefficient-0-1-0.json"));
  EXPECT_FALSE(std::filesystem::exists(Root() + "/S/" + correction::DeviceFolderName(b.Key())));
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/coefficient-0-0-0.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~CurrentUmask());
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~CurrentUmask());
  EXPECT_FALSE(v4.CloseDB(fd));
}

}  // namespace
}  // namespace pylora::correctiontest
