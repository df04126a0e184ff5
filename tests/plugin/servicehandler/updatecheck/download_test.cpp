// Package downloads and the cloud reachability check against a simulated
// static host and a simulated download host on loopback, with the times
// shortened.
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "common/util/md5check/md5check.h"
#include "update_check_fixture.h"
#include "vyxcbb/vyxapi/dispatcher.h"

namespace pylora::updatecheck::test {
namespace {

using ::testing::HasSubstr;

constexpr uint64_t kMiB = 1024 * 1024;

struct Package {
  std::string name;
  std::string bytes;
  std::string md5;
  std::string url;
};

struct Progress {
  int state = 0;
  double progress = 0;
  std::string product;
};

class PackageDownloadTest : public UpdateCheckTest {
 protected:
  void SetUp() override {
    UpdateCheckTest::SetUp();
    ASSERT_TRUE(dl_.Start());
  }

  UpdateCheckOptions Options() {
    UpdateCheckOptions o = UpdateCheckTest::Options();
    o.progressPushPeriod = 20ms;
    o.minBytesPerSpeedCheck = 256 * 1024;
    o.netCheckPeriod = 30ms;
    o.freeSpace = [this](const std::string& folder) -> vyx::Result<uint64_t> {
      std::lock_guard lock(freeMu_);
      if (freeSpace_) return freeSpace_(folder);
      return uint64_t{1} << 40;
    };
    return o;
  }

  // A package on the download host, offered by the description of `key`.
  Package Offer(const std::string& key, const std::string& name, uint64_t size, cloudsim::FileBehaviour b = {}) {
    Package p;
    p.name = name;
    cloudsim::FileBody body = cloudsim::FileBody::Pattern(size);
    p.bytes.resize(size);
    body.fill(0, p.bytes.data(), size);
    p.md5 = CalculateMD5(p.bytes);
    p.url = dl_.Url("/pkg/" + name);
    dl_.ServeFile("/pkg/" + name, body, b);
    for (Desc& d : descs_) {
      if (d.key != key) continue;
      d.address = p.url;
      d.md5 = p.md5;
      d.size = std::to_string(size);
    }
    Serve(descs_);
    return p;
  }

  // Starts the component and has it fetch the descriptions.
  void StartAndFetch(const UpdateCheckOptions& options) {
    Serve(descs_);
    Start(options);
    ASSERT_EQ(VersionInfo("V1.0.0")["code"], 0);
    pushes_->Clear();
  }

  json Download(const std::string& address) {
    webtest::Response r = Call("POST", "/api/v1/pylora/firmware/download", json{{"downloadAddr", address}}.dump());
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body, nullptr, false);
  }
  json NetCheck(bool on) {
    return json::parse(Call("POST", "/api/v1/pylora/net-connect/check", json{{"enable", on}}.dump()).body, nullptr, false);
  }

  std::vector<Progress> ProgressPushes() {
    std::vector<Progress> out;
    for (const json& d : Pushed("downloadProgressChange")) {
      out.push_back({d["state"].get<int>(), d["progress"].get<double>(), d["productUnique"].get<std::string>()});
    }
    return out;
  }
  // The first push of a state other than Start, waiting for it.
  std::optional<Progress> FinalPush(std::chrono::milliseconds timeout = 20s) {
    auto p = pushes_->WaitFor(
        [](const std::string& text) {
          json j = json::parse(text, nullptr, false);
          return j.is_object() && j["data"]["eventType"] == "downloadProgressChange" &&
                 j["data"]["eventData"]["state"] != 0;
        },
        timeout);
    if (!p) return std::nullopt;
    json d = json::parse(*p)["data"]["eventData"];
    return Progress{d["state"].get<int>(), d["progress"].get<double>(), d["productUnique"].get<std::string>()};
  }
  // The download has ended (its task cleared).
  void WaitEnded() { ASSERT_TRUE(service_->WaitNoDownloadTask(20s)); }

  fs::path Folder() { return download_.Path() / "Download"; }
  void Hold(const std::string& name, const std::string& bytes) { testsupport::WriteText(Folder() / name, bytes); }
  std::string Held(const std::string& name) { return testsupport::ReadText(Folder() / name); }
  std::vector<std::string> Records() {
    std::vector<std::string> out;
    CloudVersionInfo stored = service_->Stored();
    if (stored.DownloadPackets) {
      for (const DownloadPacket& p : *stored.DownloadPackets) out.push_back(p.Name + " " + p.Md5);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<cloudsim::Request> Gets(const std::string& name) {
    std::vector<cloudsim::Request> out;
    for (const cloudsim::Request& r : dl_.Requests()) {
      if (r.path == "/pkg/" + name) out.push_back(r);
    }
    return out;
  }

  cloudsim::CloudHost dl_;
  std::vector<Desc> descs_ = {{kServerProductKey, "V2.0.0", "", 0, "", "", ""},
                              {"com.quorvane.zqk", "V2.0.0", "", 0, "", "", ""},
                              {"5377_5378", "V1.2.0", "", 0, "", "", ""},
                              {"5141", "V1.2.0", "", 0, "", "", ""},
                              {"5138", "V1.0.0", "", 0, "", "", ""},
                              {"5137", "V1.0.0", "", 0, "", "", ""},
                              {"5136", "V1.0.0", "", 0, "", "", ""},
                              {"4626", "V1.0.0", "", 0, "", "", ""}};
  std::mutex freeMu_;
  std::function<vyx::Result<uint64_t>(const std::string&)> freeSpace_;
};

TEST_F(PackageDownloadTest, TheDownloadRouteAnswersInTheOrderItTests) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", 1000, {.stallAfter = 0});
  Offer("5377_5378", "Dravik_V1.2.0.bin", 1000);
  descs_[4].address = dl_.Url("/pkg/Vantry.bin");
  descs_[4].size = "12x";
  descs_[5].address = dl_.Url("/pkg/Ostrel.bin");
  descs_[5].size = "0";
  StartAndFetch(Options());

  // The free space: exactly 20 % over the need is not enough.
  {
    std::lock_guard lock(freeMu_);
    freeSpace_ = [](const std::string&) -> vyx::Result<uint64_t> { return uint64_t{1200}; };
  }
  auto answer = [&](const std::string& address) {
    json a = Download(address);
    return fmt::format("{} {}", a["code"].get<int>(), a["message"].get<std::string>());
  };
  EXPECT_EQ(answer(p.url), "38 space not enough ");
  {
    std::lock_guard lock(freeMu_);
    freeSpace_ = [](const std::string&) -> vyx::Result<uint64_t> { return uint64_t{1199}; };
  }
  Hold(p.name, p.bytes.substr(0, 1));  // 999 more: 1198.8 rounds up
  EXPECT_EQ(answer(p.url), "38 space not enough ");
  fs::remove(Folder() / p.name);
  {
    std::lock_guard lock(freeMu_);
    freeSpace_ = [](const std::string&) -> vyx::Result<uint64_t> { return vyx::Error::New("no such volume"); };
  }
  EXPECT_EQ(answer(p.url), "3 no such volume");
  {
    std::lock_guard lock(freeMu_);
    freeSpace_ = [](const std::string&) -> vyx::Result<uint64_t> { return uint64_t{1201}; };
  }
  EXPECT_EQ(answer(dl_.Url("/pkg/Vantry.bin")), "3 strconv.ParseUint: parsing \"12x\": invalid syntax");
  for (const std::string& none : {dl_.Url("/pkg/Ostrel.bin"), dl_.Url("/pkg/other.bin"), dl_.Url("/pkg/"),
                                  dl_.Url("/pkg/.."), dl_.Url("/pkg/."), std::string("http://h/a\\b"),
                                  std::string("http://h/c:d")}) {
    EXPECT_EQ(answer(none), "1 cloud don't have addr") << none;
  }
  json bad = json::parse(Call("POST", "/api/v1/pylora/firmware/download", "{").body);
  EXPECT_EQ(bad["code"], 1);
  EXPECT_THAT(Logged(), HasSubstr("downloadFirmware request parse body failed: "));

  EXPECT_EQ(answer(p.url), "0 Success");  // the host stalls it
  ASSERT_TRUE(dl_.WaitSending(1, 10s));
  EXPECT_EQ(answer(dl_.Url("/pkg/Dravik_V1.2.0.bin")), "1 already have download task");
  static_.Stop();
  EXPECT_EQ(answer(dl_.Url("/pkg/Dravik_V1.2.0.bin")), "1 already have download task");
  json stop = json::parse(Call("POST", "/api/v1/pylora/firmware/download/stop").body);
  EXPECT_EQ(stop, json::parse(R"({"code":0,"message":"Success","data":null})"));
  WaitEnded();
  EXPECT_EQ(answer(p.url), "70 net disconnect");
  EXPECT_THAT(Logged(), HasSubstr("downloadFirmware net  disconnect"));
}

TEST_F(PackageDownloadTest, APartialFileIsResumedWithARangeAndItsProgressStartsThere) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", 30 * kMiB, {.bytesPerSecond = 40 * kMiB});
  StartAndFetch(Options());
  Hold(p.name, p.bytes.substr(0, 10 * kMiB));
  EXPECT_EQ(Download(p.url)["code"], 0);
  std::optional<Progress> last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 255);
  EXPECT_EQ(last->progress, 1);
  WaitEnded();
  std::vector<cloudsim::Request> gets = Gets(p.name);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].Header("Range"), "bytes=10485760-");
  std::vector<Progress> pushes = ProgressPushes();
  ASSERT_GE(pushes.size(), 3u);
  EXPECT_EQ(pushes.front().state, 0);
  EXPECT_GE(pushes.front().progress, 1.0 / 3);
  EXPECT_LT(pushes.front().progress, 1.0);
  EXPECT_EQ(pushes.front().product, "5141");
  for (size_t i = 1; i < pushes.size(); ++i) EXPECT_GE(pushes[i].progress, pushes[i - 1].progress);
  EXPECT_EQ(std::count_if(pushes.begin(), pushes.end(), [](const Progress& x) { return x.state != 0; }), 1);
  EXPECT_TRUE(Held(p.name) == p.bytes);
  EXPECT_EQ(Records(), std::vector<std::string>{p.name + " " + p.md5});
  const std::string log = Logged();
  EXPECT_THAT(log, HasSubstr(fmt::format("download {}  totalSize: {}  currentSize: {}  leftSize: {} ,timeout is 1200.000000",
                                         p.url, 30 * kMiB, 10 * kMiB, 20 * kMiB)));
  EXPECT_THAT(log, HasSubstr(fmt::format("checkDiskSpace  fileNeedSize {},  savePathFree ", 20 * kMiB)));
  EXPECT_THAT(log, HasSubstr("initDownloadProgress"));
  EXPECT_THAT(log, HasSubstr("endDownloadProgress"));
  // The answer shows it downloaded, in the folder.
  json answer = VersionInfo("V1.0.0");
  const json& entry = answer["data"]["cloudVersionList"][0];
  EXPECT_EQ(entry["downloadPath"], (Folder() / p.name).string());
  EXPECT_EQ(entry["isDownload"], true);
}

TEST_F(PackageDownloadTest, ACompleteFileIsFinishedWithoutATransfer) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", 3 * kMiB);
  StartAndFetch(Options());
  Hold(p.name, p.bytes);
  EXPECT_EQ(Download(p.url)["code"], 0);
  WaitEnded();
  std::vector<Progress> pushes = ProgressPushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].state, 255);
  EXPECT_EQ(pushes[0].progress, 1);
  EXPECT_TRUE(Gets(p.name).empty());
  EXPECT_THAT(Logged(), HasSubstr(fmt::format("file {} already download", p.url)));
  EXPECT_EQ(Records(), std::vector<std::string>{p.name + " " + p.md5});
  // Asked again: still one record.
  EXPECT_EQ(Download(p.url)["code"], 0);
  WaitEnded();
  EXPECT_EQ(Records(), std::vector<std::string>{p.name + " " + p.md5});
}

TEST_F(PackageDownloadTest, AFileOfThePackagesLengthOrLongerWithAnotherDigestStartsAgain) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", 2 * kMiB);
  StartAndFetch(Options());
  const std::pair<std::string, uint64_t> cases[] = {
      {std::string(p.bytes).replace(0, 1, "\x01"), 0},   // same length: nothing more needed
      {p.bytes + std::string(100, 'x'), 2 * kMiB},        // longer: the whole package
  };
  for (const auto& [held, need] : cases) {
    Hold(p.name, held);
    log_->Clear();
    dl_.ClearRequests();
    EXPECT_EQ(Download(p.url)["code"], 0);
    WaitEnded();
    EXPECT_THAT(Logged(), HasSubstr(fmt::format("checkDiskSpace  fileNeedSize {},", need)));
    EXPECT_THAT(Logged(), HasSubstr(fmt::format("origin file  {} corrupted", p.url)));
    ASSERT_EQ(Gets(p.name).size(), 1u);
    EXPECT_EQ(Gets(p.name)[0].Header("Range"), "bytes=0-");
    EXPECT_TRUE(Held(p.name) == p.bytes);
    fs::remove(Folder() / p.name);
  }
}

TEST_F(PackageDownloadTest, ASlowHostGivesTooSlowKeepsThePartAndTheNextRequestResumes) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", 4 * kMiB, {.bytesPerSecond = 200 * 1024});
  UpdateCheckOptions o = Options();
  o.speedCheckPeriod = 400ms;  // at most 80 KiB per check, far below the minimum
  StartAndFetch(o);
  EXPECT_EQ(Download(p.url)["code"], 0);
  std::optional<Progress> last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 2);
  WaitEnded();
  EXPECT_THAT(Logged(), HasSubstr("download too slow, need stop download"));
  const std::string part = Held(p.name);
  ASSERT_GT(part.size(), 0u);
  ASSERT_LT(part.size(), p.bytes.size());
  EXPECT_TRUE(part == p.bytes.substr(0, part.size()));
  EXPECT_TRUE(Records().empty());

  dl_.SetFileBehaviour("/pkg/" + p.name, {});
  pushes_->Clear();
  EXPECT_EQ(Download(p.url)["code"], 0);
  last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 255);
  WaitEnded();
  EXPECT_EQ(Gets(p.name).back().Header("Range"), fmt::format("bytes={}-", part.size()));
  EXPECT_TRUE(Held(p.name) == p.bytes);
}

TEST_F(PackageDownloadTest, ADigestMismatchGivesMD5CheckFailAndRemovesTheFile) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", kMiB);
  descs_[3].md5 = "0123456789abcdef0123456789abcdef";
  StartAndFetch(Options());
  Hold(p.name, p.bytes.substr(0, 1000));
  EXPECT_EQ(Download(p.url)["code"], 0);
  std::optional<Progress> last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 5);
  WaitEnded();
  EXPECT_FALSE(fs::exists(Folder() / p.name));
  EXPECT_TRUE(Records().empty());
}

TEST_F(PackageDownloadTest, ABodyLongerThanThePackageGivesMD5CheckFailAndRemovesTheFile) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", 4 * kMiB);
  descs_[3].size = std::to_string(kMiB);
  StartAndFetch(Options());
  EXPECT_EQ(Download(p.url)["code"], 0);
  std::optional<Progress> last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 5);
  WaitEnded();
  EXPECT_FALSE(fs::exists(Folder() / p.name));
  EXPECT_TRUE(Records().empty());
}

TEST_F(PackageDownloadTest, AHostIgnoringTheRangeRestartsFromTheStart) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", 3 * kMiB, {.honourRange = false});
  StartAndFetch(Options());
  Hold(p.name, p.bytes.substr(0, kMiB));
  EXPECT_EQ(Download(p.url)["code"], 0);
  std::optional<Progress> last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 255);
  WaitEnded();
  EXPECT_EQ(Gets(p.name)[0].Header("Range"), fmt::format("bytes={}-", kMiB));
  EXPECT_TRUE(Held(p.name) == p.bytes);
}

TEST_F(PackageDownloadTest, AnErrorPageSavesNothingAndEndsWithNetDisConnect) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", 3 * kMiB, {.errorStatus = 404});
  StartAndFetch(Options());
  const std::string part = p.bytes.substr(0, kMiB);
  Hold(p.name, part);
  EXPECT_EQ(Download(p.url)["code"], 0);
  std::optional<Progress> last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 1);
  WaitEnded();
  EXPECT_TRUE(Held(p.name) == part);
  EXPECT_TRUE(Records().empty());
  EXPECT_THAT(Logged(), HasSubstr("download data length is 0"));
  // Nothing held: nothing is left behind either.
  fs::remove(Folder() / p.name);
  pushes_->Clear();
  EXPECT_EQ(Download(p.url)["code"], 0);
  last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 1);
  WaitEnded();
  EXPECT_FALSE(fs::exists(Folder() / p.name));
}

TEST_F(PackageDownloadTest, AFileThatCannotBeWrittenGivesMD5CheckFailAndNoRecord) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", kMiB);
  StartAndFetch(Options());
  fs::create_directories(Folder() / p.name);  // the package's path is taken by a folder
  EXPECT_EQ(Download(p.url)["code"], 0);
  std::optional<Progress> last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 5);
  WaitEnded();
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(fs::is_directory(Folder() / p.name));
  EXPECT_THAT(Logged(), HasSubstr("Write File " + (Folder() / p.name).string() + " err "));
}

TEST_F(PackageDownloadTest, AUserStopKeepsThePartialFile) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", 3 * kMiB, {.stallAfter = kMiB});
  StartAndFetch(Options());
  EXPECT_EQ(Download(p.url)["code"], 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Folder() / p.name) && fs::file_size(Folder() / p.name) == kMiB; }));
  EXPECT_EQ(json::parse(Call("POST", "/api/v1/pylora/firmware/download/stop").body)["code"], 0);
  std::optional<Progress> last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 3);
  EXPECT_EQ(last->product, "5141");
  WaitEnded();
  EXPECT_TRUE(Held(p.name) == p.bytes.substr(0, kMiB));
  // Until the transfer has ended, the progress pushes carry the stop's state.
  std::vector<Progress> pushes = ProgressPushes();
  EXPECT_TRUE(std::all_of(pushes.begin(), pushes.end(), [](const Progress& x) { return x.state == 0 || x.state == 3; }));
  log_->Clear();
  EXPECT_EQ(json::parse(Call("POST", "/api/v1/pylora/firmware/download/stop").body)["code"], 0);
  EXPECT_THAT(Logged(), HasSubstr("no download task "));
}

TEST_F(PackageDownloadTest, AVerifiedPackagePrunesTheOlderPackagesOfItsModelOnly) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", kMiB);
  for (const char* old : {"Quenby_V0.9.bin", "Quenby_old.bin", "Dravik_V1.0.bin", "notes.txt"}) Hold(old, "old");
  fs::create_directories(Folder() / "Quenby_folder");
  json file = {{"cloudVersionList", nullptr},
               {"downloadPackets", {{{"name", "Quenby_V0.9.bin"}, {"md5", "m1"}}, {{"name", "Dravik_V1.0.bin"}, {"md5", "m2"}}}}};
  testsupport::WriteText(Folder() / "cloudVersion.json", file.dump());
  StartAndFetch(Options());
  EXPECT_EQ(Download(p.url)["code"], 0);
  ASSERT_EQ(FinalPush()->state, 255);
  WaitEnded();
  EXPECT_FALSE(fs::exists(Folder() / "Quenby_V0.9.bin"));
  EXPECT_FALSE(fs::exists(Folder() / "Quenby_old.bin"));
  EXPECT_TRUE(fs::exists(Folder() / "Dravik_V1.0.bin"));
  EXPECT_TRUE(fs::exists(Folder() / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(Folder() / "Quenby_folder"));
  EXPECT_EQ(Records(), (std::vector<std::string>{"Dravik_V1.0.bin m2", p.name + " " + p.md5}));
  json stored = json::parse(testsupport::ReadText(Folder() / "cloudVersion.json"));
  EXPECT_EQ(stored["downloadPackets"].size(), 2u);
}

// A package is named by its address's last path segment without query or
// fragment, and never by the name of the folder's records file.
TEST_F(PackageDownloadTest, APackageNeverTakesTheRecordsFilesName) {
  Package records = Offer("5141", "cloudVersion.json", 1000);
  Package queried = Offer("5377_5378", "get", 1000);
  queried.url += "?file=x/cloudVersion.json#y/cloudVersion.json";
  descs_[2].address = queried.url;
  StartAndFetch(Options());
  const std::string before = testsupport::ReadText(Folder() / "cloudVersion.json");
  ASSERT_FALSE(before.empty());

  json refused = Download(records.url);
  EXPECT_EQ(refused["code"], 1);
  EXPECT_EQ(refused["message"], "cloud don't have addr");
  EXPECT_EQ(testsupport::ReadText(Folder() / "cloudVersion.json"), before);

  EXPECT_EQ(Download(queried.url)["code"], 0);
  ASSERT_EQ(FinalPush()->state, 255);
  WaitEnded();
  EXPECT_EQ(Held("get"), queried.bytes);
  EXPECT_EQ(Records(), std::vector<std::string>{"get " + queried.md5});
  json stored = json::parse(testsupport::ReadText(Folder() / "cloudVersion.json"), nullptr, false);
  ASSERT_FALSE(stored.is_discarded());
  EXPECT_EQ(stored["downloadPackets"][0]["name"], "get");
}

TEST_F(PackageDownloadTest, TheRunningServersPackageIsDeletedAndMissingFilesLoseTheirRecords) {
  descs_[0].address = dl_.Url("/pkg/Tirv ZQK V2.0.0_Windows.zip");
  for (const char* v : {"V1.6.0", "V1.5.0"}) Hold(fmt::format("Tirv ZQK {}_Windows.zip", v), "server");
  json file = {{"cloudVersionList", nullptr},
               {"downloadPackets",
                {{{"name", "Tirv ZQK V1.6.0_Windows.zip"}, {"md5", "a"}},
                 {{"name", "Tirv ZQK V1.5.0_Windows.zip"}, {"md5", "b"}},
                 {{"name", "Quenby_gone.bin"}, {"md5", "c"}}}}};
  testsupport::WriteText(Folder() / "cloudVersion.json", file.dump());
  Serve(descs_);
  Start(Options());
  VersionInfo("V1.6.0");
  EXPECT_FALSE(fs::exists(Folder() / "Tirv ZQK V1.6.0_Windows.zip"));
  EXPECT_TRUE(fs::exists(Folder() / "Tirv ZQK V1.5.0_Windows.zip"));
  EXPECT_EQ(Records(), std::vector<std::string>{"Tirv ZQK V1.5.0_Windows.zip b"});
  EXPECT_THAT(Logged(), HasSubstr("deleteZQKPacket zqkPacketName Tirv ZQK V1.6.0_Windows.zip"));
  // A version that would leave the folder names nothing.
  Hold("x_Windows.zip", "server");
  VersionInfo("../x");
  EXPECT_TRUE(fs::exists(Folder() / "x_Windows.zip"));
  EXPECT_EQ(service_->ServerPackageName("V1").value(), "Tirv ZQK V1_Windows.zip");
}

// A NUL would cut the package's name short and name another file; other
// control characters make names no package has.
TEST_F(PackageDownloadTest, AVersionHoldingANulOrAControlCharacterDeletesNothing) {
  descs_[0].address = dl_.Url("/pkg/Tirv ZQK V2.0.0_Windows.zip");
  const std::vector<std::string> held{"Tirv ZQK abc", "Tirv ZQK abc\n_Windows.zip", "Tirv ZQK abc\x7f_Windows.zip"};
  for (const std::string& name : held) Hold(name, "server");
  Serve(descs_);
  Start(Options());
  for (const std::string& version : {std::string("abc\0", 4), std::string("abc\n"), std::string("abc\x7f")}) {
    EXPECT_EQ(VersionInfo(version)["code"], 0);
  }
  for (const std::string& name : held) EXPECT_TRUE(fs::exists(Folder() / name)) << name;
  EXPECT_THAT(Logged(), ::testing::Not(HasSubstr("deleteZQKPacket zqkPacketName")));
}

TEST_F(PackageDownloadTest, LosingTheCloudDuringADownloadStopsItWithNetDisConnect) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", 3 * kMiB, {.stallAfter = kMiB});
  StartAndFetch(Options());
  EXPECT_EQ(NetCheck(true)["code"], 0);
  ASSERT_TRUE(pushes_->WaitContaining(R"("eventType":"networkStateChange","eventData":{"connectState":true})", 10s));
  EXPECT_EQ(Download(p.url)["code"], 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Folder() / p.name) && fs::file_size(Folder() / p.name) == kMiB; }));
  static_.Stop();
  std::optional<Progress> last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 1);
  WaitEnded();
  // The loss first, then the download's end.
  std::vector<std::string> order;
  for (const std::string& text : pushes_->Pushes()) {
    json d = json::parse(text)["data"];
    if (d["eventType"] == "networkStateChange") order.push_back(fmt::format("net {}", d["eventData"]["connectState"].get<bool>()));
    if (d["eventType"] == "downloadProgressChange" && d["eventData"]["state"] != 0) {
      order.push_back(fmt::format("download {}", d["eventData"]["state"].get<int>()));
    }
  }
  order.erase(std::unique(order.begin(), order.end()), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"net true", "net false", "download 1"}));
  EXPECT_THAT(Logged(), HasSubstr("net disconnect , stop download"));
  EXPECT_TRUE(Held(p.name) == p.bytes.substr(0, kMiB));
  EXPECT_EQ(NetCheck(false)["code"], 0);
}

TEST_F(PackageDownloadTest, AWebClientLeavingStopsTheDownloadAndSwitchesTheCheckOff) {
  Package p = Offer("5141", "Quenby_V1.2.0.bin", 3 * kMiB, {.stallAfter = kMiB});
  StartAndFetch(Options());
  EXPECT_EQ(NetCheck(true)["code"], 0);
  ASSERT_TRUE(pushes_->WaitContaining(R"("connectState":true)", 10s));
  EXPECT_EQ(Download(p.url)["code"], 0);
  ASSERT_TRUE(dl_.WaitSending(1, 10s));
  auto events = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
  ASSERT_FALSE(events->PostEvent(events->AllocEvent(EventWebClientDisconnected, std::any(), "")));
  std::optional<Progress> last = FinalPush();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, 4);
  WaitEnded();
  EXPECT_FALSE(service_->NetCheckEnabled());
  ASSERT_TRUE(WaitFor([&] { return service_->PollingTasks() == 0; }));
  EXPECT_EQ(Pushed("networkStateChange").size(), 1u);
  EXPECT_THAT(Logged(), HasSubstr("webSocket disConnect"));
  // Nothing runs: the event changes nothing and pushes nothing.
  pushes_->Clear();
  ASSERT_FALSE(events->SendEvent(events->AllocEvent(EventWebClientDisconnected, std::any(), "")));
  EXPECT_TRUE(pushes_->Pushes().empty());
}

TEST_F(PackageDownloadTest, TheCheckRunsOnePollingTaskAndPushesOnlyChanges) {
  StartAndFetch(Options());
  EXPECT_EQ(NetCheck(true)["code"], 0);
  EXPECT_EQ(NetCheck(true)["code"], 0);
  EXPECT_THAT(Logged(), HasSubstr("net connect already is true"));
  ASSERT_TRUE(pushes_->WaitContaining(R"("connectState":true)", 10s));
  EXPECT_EQ(service_->PollingTasks(), 1);
  EXPECT_EQ(NetCheck(false)["code"], 0);
  EXPECT_EQ(service_->PollingTasks(), 0);  // ended before the answer
  EXPECT_EQ(NetCheck(true)["code"], 0);
  ASSERT_TRUE(WaitFor([&] { return service_->PollingTasks() == 1; }));
  // Still reachable: the next probes push nothing.
  const size_t probes = static_.Requests().size();
  ASSERT_TRUE(WaitFor([&] { return static_.Requests().size() >= probes + 3; }));
  EXPECT_EQ(Pushed("networkStateChange").size(), 1u);
  static_.Stop();
  ASSERT_TRUE(pushes_->WaitContaining(R"("connectState":false)", 10s));
  EXPECT_EQ(Pushed("networkStateChange").size(), 2u);
  EXPECT_THAT(Logged(), HasSubstr("net connect state change to false"));
  EXPECT_EQ(NetCheck(false)["code"], 0);
  EXPECT_EQ(json::parse(Call("POST", "/api/v1/pylora/net-connect/check", "[]").body)["code"], 1);
}

}  // namespace
}  // namespace pylora::updatecheck::test
