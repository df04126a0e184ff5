// The correction service component in the framework: lifecycle, command
// table, the parse of database files (command 84), the data check, the
// operation lock, version detection, the operation frame and the cache clear.
#include "plugin/servicehandler/correction/correction.h"

#include <sys/stat.h>

#include <future>
#include <latch>
#include <set>

#include "common/algorithms/splitV2/split_v2.h"
#include "common/algorithms/splitV4/split_v4.h"
#include "common/model/orvik_error.h"
#include "common/request/request.h"
#include "plugin/servicehandler/correction/correction_fixture.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxapi/errors.h"

namespace pylora::correctiontest {
namespace {

using correction::CoefficientDBInfo;
using correction::CorrectionService;
using coefvault::fixture::Plan;

constexpr const char* kPassword = "qwertyuiopasdfg";
constexpr const char* kObject = "servicehandler.correction";

struct Reply {
  int64_t code = -1;  // -1: no reply message
  std::any data;
  vyx::Error error;
};

class CorrectionComponentTest : public FrameworkFixture {
 protected:
  void SetUp() override {
    correction::RegisterCorrectionPlugin();
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    std::filesystem::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    testsupport::WriteText(dir_ / "v2.key", std::string(kPassword) + "\n");
    ::chmod((dir_ / "v2.key").c_str(), 0600);
    correction::testing::ResetIntermediaInstance();
    correction::SetCorrectionTimings({std::chrono::milliseconds(60), std::chrono::seconds(10)});
    StartFramework(fmt::format(R"(
[[objects.object]]
componentID = "go.pylora.servicehandler.correction.correction"
objectName = "{}"
initParm = '{{"v2PasswordFile":"{}"}}'
)",
                               kObject, dir_ / "v2.key"));
    component_ = vyx::FindObject(kObject);
    service_ = correction::CorrectionServiceOf(component_);
    ASSERT_NE(service_, nullptr);
  }
  void TearDown() override {
    FrameworkFixture::TearDown();
    if (oldTmp_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
    splitV2::ClearPassword();
  }

  Reply Command(uint32_t code, std::any data = {}) {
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

  // The records of a parse reply; none for a null reply.
  static std::optional<std::vector<CoefficientDBInfo>> Records(const Reply& r) {
    const auto* list = std::any_cast<std::optional<std::vector<CoefficientDBInfo>>>(&r.data);
    EXPECT_NE(list, nullptr);
    return list ? *list : std::nullopt;
  }

  // The records of every parse push, push by push.
  std::vector<std::vector<CoefficientDBInfo>> ParsePushes() const {
    std::vector<std::vector<CoefficientDBInfo>> out;
    for (const std::string& p : ws_->PushesWith("parseCoefficientDBFileChange")) {
      struct Data {
        std::vector<CoefficientDBInfo> eventData;
        static constexpr auto JsonFields() { return json::Fields(json::Field("eventData", &Data::eventData)); }
      };
      struct Push {
        std::string deviceKey;
        Data data;
        static constexpr auto JsonFields() {
          return json::Fields(json::Field("deviceKey", &Push::deviceKey), json::Field("data", &Push::data));
        }
      } push;
      EXPECT_FALSE(json::Decode(p, &push)) << p;
      EXPECT_THAT(p, ::testing::HasSubstr(R"("eventSender":"pylora","eventType":"parseCoefficientDBFileChange")"));
      out.push_back(push.data.eventData);
    }
    return out;
  }

  size_t TempFiles() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(tmp_), {}));
  }

  Plan V4(bool multilayer = false) {
    Plan p;
    p.version = 4;
    p.screen = coefvault::fixture::Screen{"S", 64, 32, {}};
    p.types = multilayer ? std::vector<int>{1, 3} : std::vector<int>{1};
    if (multilayer) p.intervals = {0, 16, 48};
    return p;
  }
  Plan V2(int saveType = 0, bool cabinets = false) {
    Plan p;
    p.version = 2;
    p.password = kPassword;
    if (cabinets) {
      p.cabinets = {{"K1", 20, 10}, {"K2", 20, 10}};
    } else {
      p.screen = coefvault::fixture::Screen{"s", 48, 24, {}};
    }
    p.saveType = saveType;
    if (saveType == 1) p.v2Layers = {0, 16, 48, 112};
    return p;
  }

  std::string tmp_ = dir_ / "tmp";
  std::string oldTmp_;
  std::shared_ptr<vyx::Object> component_;
  CorrectionService* service_ = nullptr;
};

TEST_F(CorrectionComponentTest, LifecycleLinesAndTheCommandTable) {
  EXPECT_THAT(stdout_, ::testing::HasSubstr("Correction get  SystemObjectInit\n"));
  EXPECT_THAT(stdout_, ::testing::HasSubstr("Correction get  SystemReady\n"));
  auto handler = std::dynamic_pointer_cast<vyx::IMessageHandler>(component_);
  auto message = [](uint32_t type, uint32_t code) {
    vyx::FastMessagePtr m = vyx::AllocMessage();
    m->SetType(type);
    m->SetCode(code);
    return vyx::MessagePtr(m);
  };
  EXPECT_EQ(handler->HandleMessage(message(vyx::CommandMessage, 90)).error().Text(),
            "commandMessage code is not defined");
  EXPECT_EQ(handler->HandleMessage(message(vyx::EventMessage, 1)).error().Text(), "message type is not defined");
  EXPECT_EQ(handler->HandleMessage(message(7, 84)).error().Text(), "message type is not defined");
  // The engine belongs to the process and took this framework's objects.
  EXPECT_EQ(&service_->Engine().Project(), project_.get());
}

TEST_F(CorrectionComponentTest, OnlyAnAbsoluteConverterPathIsTakenFromTheSettings) {
  struct Row {
    std::string setting, taken;
  } rows[] = {{"tool/dbConvert/convert", ""}, {dir_ / "convert", dir_ / "convert"}};
  for (const Row& r : rows) {
    splitV4::SetConverterPath("");
    StartFramework(fmt::format(R"(
[[objects.object]]
componentID = "go.pylora.servicehandler.correction.correction"
objectName = "{}"
initParm = '{{"v2PasswordFile":"{}","convertTool":"{}"}}'
)",
                               kObject, dir_ / "v2.key", r.setting));
    EXPECT_EQ(splitV4::ConverterPath(), r.taken) << r.setting;
  }
  EXPECT_TRUE(LogShows("WARN Correction convertTool tool/dbConvert/convert is not an absolute path; the default "
                       "converter stays"));
  splitV4::SetConverterPath("");
}

TEST_F(CorrectionComponentTest, TheConverterTimeOutIsTakenInSecondsFromOneToADay) {
  struct Row {
    std::string setting;
    std::chrono::milliseconds taken;
  } rows[] = {{"", splitV4::kDefaultConverterTimeout},
              {R"(,"convertTimeout":5)", std::chrono::seconds(5)},
              {R"(,"convertTimeout":86400)", std::chrono::seconds(86400)},
              {R"(,"convertTimeout":0)", splitV4::kDefaultConverterTimeout},
              {R"(,"convertTimeout":86401)", splitV4::kDefaultConverterTimeout}};
  for (const Row& r : rows) {
    splitV4::SetConverterTimeout(splitV4::kDefaultConverterTimeout);
    StartFramework(fmt::format(R"(
[[objects.object]]
componentID = "go.pylora.servicehandler.correction.correction"
objectName = "{}"
initParm = '{{"v2PasswordFile":"{}"{}}}'
)",
                               kObject, dir_ / "v2.key", r.setting));
    EXPECT_EQ(splitV4::ConverterTimeout(), r.taken) << r.setting;
  }
  EXPECT_TRUE(LogShows("WARN Correction convertTimeout 0 is not from 1 to 86400 seconds; the default stays"));
  EXPECT_TRUE(LogShows("WARN Correction convertTimeout 86401 is not from 1 to 86400 seconds; the default stays"));
  splitV4::SetConverterTimeout(splitV4::kDefaultConverterTimeout);
}

TEST_F(CorrectionComponentTest, ParseOfTwelvePathsPushesFiveFiveTwoAndRepliesWithAllTwelve) {
  std::string v3 = MakeDb([&] {
    Plan p = V4();
    p.version = 3;
    return p;
  }(), "v3.db");
  Plan cab4;
  cab4.version = 4;
  cab4.cabinets = {{"C1", 32, 16}, {"C2", 8, 8}};
  cab4.types = {7};
  testsupport::WriteText(dir_ / "text.db", "not a database\n");
  testsupport::WriteText(dir_ / "empty.db", "");
  std::vector<std::string> paths = {
      MakeDb(V2(), "v2.db"),      MakeDb(V2(1), "v2multi.db"),   MakeDb(V2(0, true), "v2cab.db"),
      v3,                         MakeDb(V4(), "v4.db"),         MakeDb(V4(true), "v4multi.db"),
      MakeDb(cab4, "v4cab.db"),   dir_ / "text.db",              dir_ / "empty.db",
      dir_ / "missing.db",        dir_ / "v4.db",                v3,
  };
  std::string v3Before = testsupport::ReadText(v3);

  Reply r = Command(correction::CmdCodeParseDBFile, paths);
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.error);
  std::optional<std::vector<CoefficientDBInfo>> records = Records(r);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 12u);

  std::vector<std::vector<CoefficientDBInfo>> pushes = ParsePushes();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0].size(), 5u);
  EXPECT_EQ(pushes[1].size(), 5u);
  EXPECT_EQ(pushes[2].size(), 2u);
  std::vector<CoefficientDBInfo> pushed;
  for (const auto& p : pushes) pushed.insert(pushed.end(), p.begin(), p.end());
  EXPECT_EQ(pushed, *records) << "the reply lists the files in the order they finished, as pushed";

  std::multiset<std::string> replied;
  for (const auto& info : *records) replied.insert(info.FilePath);
  EXPECT_EQ(replied, std::multiset<std::string>(paths.begin(), paths.end()));

  auto find = [&](const std::string& path) {
    return *std::find_if(records->begin(), records->end(), [&](const auto& i) { return i.FilePath == path; });
  };
  struct Row {
    std::string path;
    bool parsed;
    int64_t layers;
    correction::CorrectObject object;
  } rows[] = {
      {dir_ / "v2.db", true, 0, correction::ScreenType},      {dir_ / "v2multi.db", true, 4, correction::ScreenType},
      {dir_ / "v2cab.db", true, 0, correction::CabinetType},  {v3, true, 0, correction::ScreenType},
      {dir_ / "v4.db", true, 0, correction::ScreenType},      {dir_ / "v4multi.db", true, 3, correction::ScreenType},
      {dir_ / "v4cab.db", true, 0, correction::CabinetType},  {dir_ / "text.db", false, 0, correction::CorrectObject{}},
      {dir_ / "empty.db", false, 0, correction::CorrectObject{}},
      {dir_ / "missing.db", false, 0, correction::CorrectObject{}},
  };
  for (const Row& row : rows) {
    CoefficientDBInfo info = find(row.path);
    EXPECT_EQ(info.ParseResult, row.parsed) << row.path;
    EXPECT_EQ(info.MultilayerNum, row.layers) << row.path;
    EXPECT_EQ(info.CorrectObject, row.object) << row.path;
  }
  EXPECT_EQ(find(dir_ / "v2cab.db").ObjSNList, (std::vector<std::string>{"K1", "K2"}));
  EXPECT_FALSE(find(dir_ / "v2.db").ObjSNList);
  EXPECT_EQ(find(dir_ / "v4.db").Size, (tandrel::Size{64, 32}));
  EXPECT_FALSE(find(dir_ / "text.db").CoefficientType);

  EXPECT_EQ(testsupport::ReadText(v3), v3Before);
  EXPECT_EQ(TempFiles(), 0u) << "converted copies are deleted";
  EXPECT_TRUE(LogShows("parseDBFile report end!"));
}

TEST_F(CorrectionComponentTest, FivePathsGiveOnePushAndNoPathsOrOtherDataGiveNullWithoutAPush) {
  std::string v4 = MakeDb(V4(), "v4.db");
  Reply five = Command(correction::CmdCodeParseDBFile, std::vector<std::string>(5, v4));
  EXPECT_EQ(Records(five)->size(), 5u);
  std::vector<std::vector<CoefficientDBInfo>> pushes = ParsePushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].size(), 5u);

  ws_->Clear();
  for (std::any data : {std::any(std::vector<std::string>{}), std::any(std::string("x.db")), std::any()}) {
    Reply none = Command(correction::CmdCodeParseDBFile, data);
    EXPECT_EQ(none.code, 0);
    EXPECT_FALSE(none.error);
    EXPECT_FALSE(Records(none));
  }
  EXPECT_TRUE(ws_->Pushes().empty());
}

TEST_F(CorrectionComponentTest, CommandDataOfAnotherTypeIsRefusedByItsTypeName) {
  struct Row {
    std::any data;
    std::string name;
  } rows[] = {
      {std::string("text"), "string"},
      {std::vector<uint8_t>{1, 2}, "[]uint8"},
      {std::vector<std::string>{"a"}, "[]string"},
      {std::any(), "<nil>"},
      {7, "int"},
      {correction::ExportScreenCoefficientReqParam{}, "model.ExportScreenCoefficientReqParam"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(correction::DataTypeError(r.data).Text(),
              "assert msg data to model.CorrectionParam failed, actual type:" + r.name);
    vyx::FastMessagePtr m = vyx::AllocMessage();
    m->SetData(r.data);
    EXPECT_EQ(service_->CommandData<correction::UploadScreenCoefficientReqParam>(m), nullptr);
  }
  correction::UploadScreenCoefficientReqParam record;
  record.ScreenID = "S";
  vyx::FastMessagePtr m = vyx::AllocMessage();
  m->SetData(record);
  ASSERT_NE(service_->CommandData<correction::UploadScreenCoefficientReqParam>(m), nullptr);
}

TEST_F(CorrectionComponentTest, OperationsAnswerDataOfAnotherTypeWithCode16AndTouchNothing) {
  const uint32_t codes[] = {correction::CmdCodeUploadScreenCoefficient, correction::CmdCodeBatchUploadScreenCoefficient,
                            correction::CmdCodeUploadCabinetCoefficient, correction::CmdCodeExportScreenCoefficient,
                            correction::CmdCodeExportCabinetCoefficient};
  struct Row {
    std::any data;
    std::string name;
  } rows[] = {
      {std::string("x.db"), "string"},
      {std::vector<uint8_t>{'{', '}'}, "[]uint8"},
      {std::vector<std::string>{"x.db"}, "[]string"},
      {std::any(), "<nil>"},
      {correction::ParseDBFileReqParam{}, "model.ParseDBFileReqParam"},
  };
  correction::Progress& progress = service_->Engine().Progress;
  progress.SetStatus(correction::End);
  progress.SetPercent(37);
  for (uint32_t code : codes) {
    for (const Row& r : rows) {
      Reply reply = Command(code, r.data);
      EXPECT_EQ(reply.code, EncodeFailed) << code << " " << r.name;
      EXPECT_TRUE(!reply.data.has_value() || std::any_cast<std::nullptr_t>(&reply.data)) << code << " " << r.name;
      EXPECT_EQ(reply.error.Text(), "assert msg data to model.CorrectionParam failed, actual type:" + r.name) << code;
    }
  }
  EXPECT_EQ(progress.Status(), correction::End);
  EXPECT_EQ(progress.Percent(), 37);
  EXPECT_TRUE(LogShows("ERROR assert msg data to model.CorrectionParam failed, actual type:[]uint8"));
  EXPECT_TRUE(ws_->Pushes().empty());
}

TEST_F(CorrectionComponentTest, ASecondOperationWhileOneRunsIsRefusedAtOnce) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::latch entered(1);
  auto first = std::async(std::launch::async, [&] {
    return service_->Exclusive([&] {
      entered.count_down();
      gate.wait();
      return WarpFastMessage(Success, nullptr);
    });
  });
  entered.wait();
  bool ran = false;
  vyx::HandleResult second = service_->Exclusive([&] {
    ran = true;
    return WarpFastMessage(Success, nullptr);
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(second.value()->GetCode(), 3u);
  EXPECT_EQ(second.error().Text(), "a correction operation is already running");
  // The parse of files takes no part in it.
  Reply parse = Command(correction::CmdCodeParseDBFile, std::vector<std::string>{MakeDb(V4(), "v4.db")});
  EXPECT_EQ(parse.code, 0);
  EXPECT_EQ(Records(parse)->size(), 1u);
  release.set_value();
  EXPECT_EQ(first.get().value()->GetCode(), 0u);
  EXPECT_EQ(service_->Exclusive([] { return WarpFastMessage(Success, nullptr); }).value()->GetCode(), 0u);
}

TEST_F(CorrectionComponentTest, VersionsAreProbedV4FirstThenV2AndEverythingElseIsV3) {
  testsupport::WriteText(dir_ / "text.db", "x");
  Plan v3 = V4();
  v3.version = 3;
  EXPECT_EQ(service_->MakeSureDBVersion(MakeDb(V4(), "v4.db")), correction::V4Version);
  EXPECT_EQ(service_->MakeSureDBVersion(MakeDb(V2(), "v2.db")), correction::V2Version);
  EXPECT_EQ(service_->MakeSureDBVersion(MakeDb(v3, "v3.db")), correction::V3Version);
  EXPECT_EQ(service_->MakeSureDBVersion(dir_ / "text.db"), correction::V3Version);
  EXPECT_TRUE(LogShows("INFO db is v4") && LogShows("INFO db is v2") && LogShows("INFO db is v3"));
}

TEST_F(CorrectionComponentTest, TheFrameConvertsAV3UploadAndReadsTheCopy) {
  Plan p = V4();
  p.version = 3;
  std::string v3 = MakeDb(p, "v3.db");
  std::string before = testsupport::ReadText(v3);
  std::string copy;
  vyx::Error e = service_->Template("S", v3, correction::Upload, [&](int fd, splitV4::ISplit& v4, splitV2::ISplit&) {
    EXPECT_GT(fd, 0);
    copy = std::filesystem::directory_iterator(tmp_)->path().string();
    EXPECT_EQ(service_->Engine().Progress.Status(), correction::Doing);
    return v4.SplitTargetAreaCoefficient(fd, correction::ChromaCoefficientType, {0, 0, 4, 4}).error();
  });
  EXPECT_FALSE(e) << e.Text();
  EXPECT_THAT(copy, ::testing::MatchesRegex(".*/db.*\\.db"));
  EXPECT_EQ(TempFiles(), 0u);
  EXPECT_EQ(testsupport::ReadText(v3), before);
  EXPECT_EQ(service_->DBVersion(), correction::V3Version);
  EXPECT_EQ(service_->Engine().Progress.Status(), correction::End);
  EXPECT_EQ(service_->Engine().Progress.Percent(), 100);
}

TEST_F(CorrectionComponentTest, AV2DatabaseGoesToTheBodyWithHandleZeroAndIsClosedAfter) {
  std::string v2 = MakeDb(V2(), "v2.db");
  vyx::Error e = service_->Template("S", v2, correction::Upload, [&](int fd, splitV4::ISplit&, splitV2::ISplit& s) {
    EXPECT_EQ(fd, 0);
    return s.SplitTargetAreaCoefficient(correction::ChromaCoefficientType, {0, 0, 2, 2}).error();
  });
  EXPECT_FALSE(e) << e.Text();
  EXPECT_EQ(service_->DBVersion(), correction::V2Version);
  splitV2::DBSplitter next;
  EXPECT_TRUE(next.OpenDB(v2));  // the frame gave the V2 slot back
  next.CloseDB();

  // A failing body: status Fail, its error unchanged, the database closed.
  vyx::Error failure = vyx::Error::New("body broke");
  e = service_->Template("S", v2, correction::Upload, [&](int, splitV4::ISplit&, splitV2::ISplit&) { return failure; });
  EXPECT_TRUE(e.SameAs(failure));
  EXPECT_EQ(service_->Engine().Progress.Status(), correction::Fail);
  EXPECT_TRUE(LogShows("ERROR template do func failed: body broke"));
  EXPECT_TRUE(next.OpenDB(v2));
  next.CloseDB();

  // A body that throws still closes the database, and a converted copy goes.
  auto throwing = [](int, splitV4::ISplit&, splitV2::ISplit&) -> vyx::Error { throw std::runtime_error("thrown"); };
  EXPECT_THROW(service_->Template("S", v2, correction::Upload, throwing), std::runtime_error);
  EXPECT_TRUE(next.OpenDB(v2));
  next.CloseDB();
  Plan p = V4();
  p.version = 3;
  EXPECT_THROW(service_->Template("S", MakeDb(p, "v3.db"), correction::Upload, throwing), std::runtime_error);
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(CorrectionComponentTest, FrameFailuresBeforeTheBodyAndWhatTheyLeave) {
  int calls = 0;
  auto body = [&](int, splitV4::ISplit&, splitV2::ISplit&) {
    ++calls;
    return vyx::Error();
  };
  // An export into a file that no probe accepts opens it as V4, which fails.
  testsupport::WriteText(dir_ / "text.db", "not a database");
  service_->Engine().Progress.SetStatus(correction::Fail);
  vyx::Error e = service_->Template("S", dir_ / "text.db", correction::Export, body);
  EXPECT_EQ(GetCode(e), OpenFileFailed);
  EXPECT_EQ(e.Text(), "open db call c failed: 3");
  EXPECT_EQ(service_->Engine().Progress.Status(), correction::Doing);
  EXPECT_EQ(service_->Engine().Progress.Percent(), 0);

  // An upload of a missing file is taken as V3 and creates nothing.
  e = service_->Template("S", dir_ / "missing.db", correction::Upload, body);
  EXPECT_EQ(GetCode(e), EncodeFailed);
  EXPECT_EQ(e.Text(), "template convert db failed: call db convert tool return failed,errCode：3");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.db"));

  // An export creates its missing target, a new V4 database.
  e = service_->Template("S", dir_ / "new.db", correction::Export, body);
  EXPECT_FALSE(e) << e.Text();
  EXPECT_TRUE(splitV4::DBSplitter().IsV4DB(dir_ / "new.db"));

  e = service_->Template("S", dir_ / "no/folder/new.db", correction::Export, body);
  EXPECT_THAT(e.Text(), ::testing::StartsWith("template Create db failed: "));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(CorrectionComponentTest, CacheClearReachesEveryDeviceOfTheScreenBeforeItReturns) {
  std::vector<std::unique_ptr<Device>> devices;
  correction::ScreenInfos screen;
  screen.ScreenID = "S";
  for (int i = 0; i < 3; ++i) {
    devices.push_back(std::make_unique<Device>(fmt::format("127.0.0.{}", 51 + i)));
    screen.DevScreenInfos.push_back({devices.back()->Key(), {}, {}});
  }
  project_->SetScreen(screen);
  EXPECT_FALSE(service_->DeleteCoefficientCacheInDevice("S"));
  for (const auto& d : devices) EXPECT_EQ(d->api.CacheDeletes(), 1) << d->Key();
  EXPECT_TRUE(LogShows("INFO deleteCoefficientCacheInDevice deviceKey:" + devices[2]->Key()));
}

TEST_F(CorrectionComponentTest, ScreenTablesComeFromTheProjectIndex) {
  correction::ScreenInfos screen;
  screen.ScreenID = "S";
  screen.RectSize = {200, 100};
  correction::CoeCanvas canvas;
  canvas.Cabinets = {Cabinet(1, "k", 0, 0, 100, 100), Cabinet(2, "k", 100, 0, 100, 100)};
  screen.DevScreenInfos = {{"k", {canvas}, {}}};
  project_->SetScreen(screen);
  service_->Engine().Cabinets->Reset();
  service_->MakeScreenInfo("S");
  EXPECT_EQ(service_->Engine().ScreenInfoMap.Find("S")->RectSize, (tandrel::Size{200, 100}));
  EXPECT_EQ(service_->Engine().Cabinets->Len(), 2u);
}

}  // namespace
}  // namespace pylora::correctiontest
