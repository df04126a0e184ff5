// The cabinet packet handler behind the real server: module description
// files, and packing from local packets and from simulated devices that
// serve theirs on the packet route.
#include "plugin/protocolhandler/http/cabinet/cabinet_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cabinetpacket/api/cabinet_packet_manager.h"
#include "cabinetpacket/internal/common/packet_settings.h"
#include "cabinetpacket/plugin.h"
#include "common/json/json.h"
#include "common/model/device_record.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/cabinet/vyx_files.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "support/cabinetpacket/packet_builder.h"
#include "support/capture_writer.h"
#include "support/devicesim/sim_device.h"
#include "support/process_watch.h"
#include "support/program_folder.h"
#include "support/server_config.h"
#include "support/sim_devices.h"
#include "support/temp_dir.h"
#include "support/test_client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxcore/platform.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora::httphandler {
namespace {

namespace fs = std::filesystem;
namespace cp = cabinetpacket;
using namespace std::chrono_literals;
using cabinet::DeviceVyxFileReq;
using testsupport::cabinet::MakeCfg;
using testsupport::cabinet::MakePacket;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

constexpr const char* kDate = "20240102030405";
constexpr const char* kPackPath = "/api/v1/pylora/cabinet/vyxfiles/pack";
constexpr const char* kModulePath = "/api/v1/device/cabinet/modulefile/edit";

struct Answer {
  int64_t code = -1;
  std::string message;
  nlohmann::json data;
};

Answer Post(const char* path, const std::string& body, const std::string& contentType = "application/json") {
  webtest::Response r = webtest::Fetch(gFolder->httpPort, "POST", path, {{"Content-Type", contentType}}, body);
  EXPECT_EQ(r.status, 200) << r.error << r.body;
  Answer a;
  if (r.status != 200) return a;
  nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.body;
  if (j.is_discarded()) return a;
  a.code = j.value("code", -1);
  a.message = j.value("message", "");
  a.data = j["data"];
  return a;
}

// Lists the entries of both layers of a packet with python's zipfile.
constexpr const char* kPythonLister = R"PY(
import io, sys, zipfile
path, outer_pw, inner_pw = sys.argv[1:4]
outer = zipfile.ZipFile(path)
package = outer.read("package", pwd=outer_pw.encode())
inner = zipfile.ZipFile(io.BytesIO(package))
for info in inner.infolist():
    inner.read(info, pwd=inner_pw.encode())
    print(info.filename)
)PY";

class CabinetHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    static const bool once = (RegisterDataCenterPlugin(), RegisterWebServerPlugin(), RegisterCabinetHandlerPlugin(),
                              RegisterCabinetPacketPlugin(), true);
    (void)once;
    vyx::testing::ResetObjects();
    SetDataCenterFiles({dir_ / "runtime.toml", dir_ / "UserConfig"});
    SetCabinetHandlerTimings({});
    auto settings = cp::LoadPacketSettings(cp::DefaultPacketSettingsPath());
    ASSERT_TRUE(settings.ok()) << settings.error().Text();
    settings_ = std::move(settings.value());
  }

  // `cabinetParm`: the handler's parameter; `bodyLimitMiB`: the server's
  // body limit (its own default when 0).
  void Start(std::optional<std::string> cabinetParm = std::nullopt, int bodyLimitMiB = 0) {
    loader_ = testsupport::NewLoader();
    ASSERT_TRUE(loader_);
    vyx::Error e = loader_->Start(Config(cabinetParm, bodyLimitMiB));
    ASSERT_FALSE(e) << e.Text();
    dc_ = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    ASSERT_TRUE(dc_);
    ASSERT_FALSE(dc_->SetData(DataCenterMemDataDeviceAppID, std::string("test-app")).error());
  }

  void TearDown() override {
    devices_.StopAll();
    if (loader_) (void)loader_->Stop();
    SetCabinetHandlerTimings({});
    SetPackBudgetWatch({});
  }

  std::string Config(std::optional<std::string> cabinetParm = std::nullopt, int bodyLimitMiB = 0) const {
    const std::string web =
        bodyLimitMiB == 0 ? testsupport::WebServerObject()
                          : testsupport::ObjectTable("go.pylora.protocolhandler.http.web.webserver",
                                                     "protocolhandler.http.web.webserver",
                                                     fmt::format(R"({{"bodyLimit":{}}})", bodyLimitMiB));
    return testsupport::FrameworkObjects(dir_ / "dumps") + web +
           testsupport::ObjectTable("go.pylora.protocolhandler.http.cabinet.cabinet",
                                    "protocolhandler.http.cabinet.cabinet", cabinetParm);
  }

  // A packet of the configurations, with the deployment's passwords.
  std::string Packet(const std::string& name, const std::vector<std::string>& cfgs,
                     const std::string& date = kDate) const {
    std::vector<testsupport::cabinet::Cfg> list;
    for (const std::string& c : cfgs) list.push_back(MakeCfg(c));
    return MakePacket(name, list, date).Build(settings_.outerPassword.View(), settings_.innerPassword.View());
  }

  // A simulated device serving `packets` (packet name -> bytes) on the
  // packet route, or holding its answer without any, in the device table
  // unless told otherwise.
  devicesim::SimDevice& AddDevice(int host, std::map<std::string, std::string> packets, bool online = true) {
    return AddDevice(host, std::optional(std::move(packets)), online);
  }
  devicesim::SimDevice& AddSilentDevice(int host) { return AddDevice(host, std::nullopt, true); }
  devicesim::SimDevice& AddDevice(int host, std::optional<std::map<std::string, std::string>> served, bool online) {
    devicesim::SimDevice& sim = devices_.Start({fmt::format("127.0.0.{}", host)});
    if (!served) {
      sim.On("GET", cabinet::kVyxFileUnzipPath, devicesim::Answer::Held());
    } else {
      sim.Handle(
          "GET", cabinet::kVyxFileUnzipPath,
          [packets = std::move(*served)](const devicesim::RecordedRequest& r) {
            std::vector<DeviceVyxFileReq> asked;
            if (json::Decode(r.body, &asked)) return devicesim::Answer::Envelope(3, "bad body");
            cabinet::DeviceVyxFileRsp rsp;
            for (const DeviceVyxFileReq& a : asked) {
              auto it = packets.find(a.PackName);
              if (it != packets.end()) rsp.VyxFiles.push_back({a.PackName + ".vyx", {it->second}});
            }
            return devicesim::Answer::Envelope(0, "Success", json::Encode(rsp));
          },
          true);
    }
    if (online) {
      model::Device r;
      r.IP = sim.Ip();
      r.APIPort = std::to_string(sim.Port());
      r.DeviceKey = sim.Key();
      r.OnlineStatus = model::Online;
      r.ProtocolVersion = "V1.1";
      EXPECT_FALSE(dc_->SetData(DataCenterMemDataDeviceInfo, r, {sim.Key()}).error());
    }
    return sim;
  }

  static cp::VyxPackInfo FromDevice(const devicesim::SimDevice& d, const std::string& pack,
                                    const std::vector<std::string>& cfgs, const std::string& time = kDate) {
    cp::VyxPackInfo info;
    info.Source = cp::DeviceLibrary;
    info.DeviceKey = d.Key();
    info.PackName = pack;
    info.CreateTime = time;
    for (const auto& c : cfgs) info.Cfgs.push_back(cp::CabinetFileParam{"Maker", c, "RC-1", "Release", "1.2", 1});
    return info;
  }
  static cp::VyxPackInfo FromFile(const std::string& path, const std::string& pack,
                                  const std::vector<std::string>& cfgs) {
    cp::VyxPackInfo info;
    info.Source = cp::LocalLibrary;
    info.LocalPath = path;
    info.PackName = pack;
    info.CreateTime = kDate;
    for (const auto& c : cfgs) info.Cfgs.push_back(cp::CabinetFileParam{"Maker", c, "RC-1", "Release", "1.2", 1});
    return info;
  }

  std::string Request(int64_t type, std::vector<cp::VyxPackInfo> infos, const std::string& exportPath,
                      const std::string& exportName = "Merged") const {
    cp::PackVyxReq r;
    r.PackType = type;
    r.ExportName = exportName;
    r.ExportPath = exportPath;
    r.VyxInfos = std::move(infos);
    return json::Encode(r);
  }

  // The names of the files in the folder.
  static std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // One pack request before memory is measured: the server's first request
  // warms its threads and buffers.
  void WarmUp() {
    Answer a = Post(kPackPath, Request(2, {FromFile(dir_ / "none.vyx", "N", {"C1"})}, dir_ / "warm"));
    EXPECT_EQ(a.code, 12) << a.message;
  }

  // True when every name starts with one of the prefixes, in that order.
  static void ExpectNames(const std::vector<std::string>& names, const std::vector<std::string>& prefixes) {
    ASSERT_EQ(names.size(), prefixes.size()) << fmt::format("{}", fmt::join(names, ", "));
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i].rfind(prefixes[i], 0), 0u) << names[i];
      EXPECT_TRUE(names[i].ends_with(".vyx")) << names[i];
    }
  }

  testsupport::TempDir dir_;
  cp::PacketSettings settings_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
  std::shared_ptr<DataCenter> dc_;
  testsupport::SimDevices devices_;
};

TEST_F(CabinetHandlerTest, InvalidPackRequestsAnswerTheirBodyAndMakeNoFolder) {
  Start();
  testsupport::WriteText(dir_ / "p1.vyx", Packet("P1", {"C1"}));
  const std::string out = dir_ / "out";
  const std::vector<std::string> bodies = {
      Request(3, {FromFile(dir_ / "p1.vyx", "P1", {"C1"})}, out),
      Request(0, {FromFile(dir_ / "p1.vyx", "P1", {"C1"})}, out),
      Request(1, {}, out),
      Request(2, {FromFile(dir_ / "p1.vyx", "P1", {"C1"})}, ""),
      R"({"packType":1,"exportPath":")" + out + R"("})",
  };
  for (const std::string& body : bodies) {
    Answer a = Post(kPackPath, body);
    EXPECT_EQ(a.code, 1) << body;
    EXPECT_EQ(a.message, "InvalidParam") << body;
    EXPECT_EQ(a.data, body);
    EXPECT_FALSE(fs::exists(out)) << body;
  }
  // A body that is no JSON: code 15 with the body and the decoder's text.
  Answer a = Post(kPackPath, "{\"packType\":", "text/plain");
  EXPECT_EQ(a.code, 15);
  EXPECT_EQ(a.data, "{\"packType\":");
  EXPECT_NE(a.message, "Success");
  EXPECT_FALSE(a.message.empty());
}

TEST_F(CabinetHandlerTest, AnotherSourceAnswersCode12WithItsBlankAndAsksNoDevice) {
  Start();
  devicesim::SimDevice& d = AddDevice(31, {{"P1", Packet("P1", {"C1"})}});
  cp::VyxPackInfo zero = FromDevice(d, "P2", {"C1"});
  zero.Source = 0;
  const std::string out = dir_ / "out";
  Answer a = Post(kPackPath, Request(1, {FromDevice(d, "P1", {"C1"}), zero}, out));
  EXPECT_EQ(a.code, 12);
  EXPECT_EQ(a.message, "invalid vyx Source 0 ");
  EXPECT_TRUE(a.data.is_null());
  EXPECT_TRUE(d.Requests().empty());
  EXPECT_TRUE(fs::is_directory(out));  // made before the sources were looked at
  EXPECT_TRUE(Files(out).empty());
}

TEST_F(CabinetHandlerTest, InfosOfOneDeviceAreAskedInOneRequestAndPythonOpensTheNewPackets) {
  Start();
  const std::string t2 = "20240203040506";
  devicesim::SimDevice& d =
      AddDevice(32, {{"P1", Packet("P1", {"C1"})}, {"P2", Packet("P2", {"C2", "C3"}, t2)}});
  const std::string out = dir_ / "new/out";  // parents made too
  Answer a = Post(kPackPath, Request(1, {FromDevice(d, "P1", {"C1"}), FromDevice(d, "P2", {"C3"}, t2)}, out));
  EXPECT_EQ(a.code, 0) << a.message;
  EXPECT_EQ(a.message, "Success");
  EXPECT_EQ(a.data, "");

  std::vector<devicesim::RecordedRequest> requests = d.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, cabinet::kVyxFileUnzipPath);
  EXPECT_EQ(requests[0].Header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(requests[0].body,
            R"([{"creatTime":"20240102030405","packName":"P1"},{"creatTime":"20240203040506","packName":"P2"}])");

  std::vector<std::string> names = Files(out);
  ExpectNames(names, {"Maker_C1_", "Maker_C3_"});
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
  for (const std::string& name : names) {
    ASSERT_EQ(::stat((out + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask) << name;
    auto run = vyx::platform::RunProcess(
        "/usr/bin/python3", {"-c", kPythonLister, out + "/" + name, std::string(settings_.outerPassword.View()),
                             std::string(settings_.innerPassword.View())});
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.value().status, 0) << run.value().output;
    const std::string cfg = name.rfind("Maker_C1_", 0) == 0 ? "C1.cfg" : "C3.cfg";
    EXPECT_NE(run.value().output.find(cfg), std::string::npos) << run.value().output;
    EXPECT_NE(run.value().output.find("manifest.json"), std::string::npos) << run.value().output;
  }
}

// A split packs what arrived; the manager then names the packet that did not
// (code 4), so the missing device is not answered as a success.
TEST_F(CabinetHandlerTest, ASilentDeviceFailsOnlyItsOwnPacketsOfASplitAndTheWholeMerge) {
  SetCabinetHandlerTimings({.deviceRequest = 500ms});
  Start();
  devicesim::SimDevice& good = AddDevice(33, {{"P1", Packet("P1", {"C1"})}});
  devicesim::SimDevice& silent = AddSilentDevice(34);
  testsupport::WriteText(dir_ / "l.vyx", Packet("L", {"C5"}));
  auto infos = [&] {
    return std::vector<cp::VyxPackInfo>{FromDevice(good, "P1", {"C1"}), FromDevice(silent, "P2", {"C2"}),
                                        FromFile(dir_ / "l.vyx", "L", {"C5"})};
  };

  const std::string split = dir_ / "split";
  Answer a = Post(kPackPath, Request(1, infos(), split));
  EXPECT_EQ(a.code, 4);
  EXPECT_EQ(a.message, std::string("P2@") + kDate + " not found");
  ExpectNames(Files(split), {"Maker_C1_", "Maker_C5_"});

  const std::string merge = dir_ / "merge";
  a = Post(kPackPath, Request(2, infos(), merge));
  EXPECT_EQ(a.code, 12);
  EXPECT_EQ(a.message.rfind("get vyx Param failed" + silent.Key(), 0), 0u) << a.message;
  EXPECT_TRUE(a.data.is_null());
  EXPECT_TRUE(fs::is_directory(merge));
  EXPECT_TRUE(Files(merge).empty());
  silent.ReleaseHeld();
}

TEST_F(CabinetHandlerTest, AMergeOfLocalAndDevicePacketsWritesOnePacketOrFailsOnAMissingFile) {
  Start();
  devicesim::SimDevice& d = AddDevice(35, {{"P1", Packet("P1", {"C1"})}});
  testsupport::WriteText(dir_ / "l.vyx", Packet("L", {"C5"}));
  const std::string out = dir_ / "out";
  Answer a = Post(kPackPath,
                  Request(2, {FromDevice(d, "P1", {"C1"}), FromFile(dir_ / "l.vyx", "L", {"C5"})}, out, "Both"));
  EXPECT_EQ(a.code, 0) << a.message;
  EXPECT_EQ(Files(out), std::vector<std::string>{"Both.vyx"});

  // A name that climbs out of the folder still lands in it.
  a = Post(kPackPath, Request(2, {FromFile(dir_ / "l.vyx", "L", {"C5"})}, out, "../up/Both"));
  EXPECT_EQ(a.code, 0) << a.message;
  EXPECT_EQ(Files(out), (std::vector<std::string>{".._up_Both.vyx", "Both.vyx"}));
  EXPECT_FALSE(fs::exists(dir_ / "up"));

  // A packet that cannot be written: code 17, nothing left half written.
  const std::string blocked = dir_ / "blocked";
  testsupport::WriteText(fs::path(blocked) / "Both.vyx" / "keep", "x");
  a = Post(kPackPath, Request(2, {FromFile(dir_ / "l.vyx", "L", {"C5"})}, blocked, "Both"));
  EXPECT_EQ(a.code, 17);
  EXPECT_TRUE(a.data.is_null());
  EXPECT_EQ(Files(blocked), std::vector<std::string>{"Both.vyx"});
  EXPECT_EQ(testsupport::ReadText(fs::path(blocked) / "Both.vyx" / "keep"), "x");

  const std::string missing = dir_ / "gone.vyx";
  const std::string out2 = dir_ / "out2";
  a = Post(kPackPath, Request(2, {FromDevice(d, "P1", {"C1"}), FromFile(missing, "G", {"C9"})}, out2, "Both"));
  EXPECT_EQ(a.code, 12);
  EXPECT_EQ(a.message.rfind("open local vyx failed:" + missing, 0), 0u) << a.message;
  EXPECT_TRUE(Files(out2).empty());
}

TEST_F(CabinetHandlerTest, AManagerErrorAnswersCode4AndLeavesThePacketsWritten) {
  Start();
  testsupport::WriteText(dir_ / "p1.vyx", Packet("P1", {"C1"}));
  const std::string out = dir_ / "out";
  Answer a = Post(kPackPath, Request(1, {FromFile(dir_ / "p1.vyx", "P1", {"C1", "C9"})}, out));
  EXPECT_EQ(a.code, 4);
  EXPECT_EQ(a.message, "C9.cfg not found");
  EXPECT_TRUE(a.data.is_null());
  ExpectNames(Files(out), {"Maker_C1_"});
}

TEST_F(CabinetHandlerTest, ADeviceOutsideTheDeviceTableIsNeverConnected) {
  Start();
  devicesim::SimDevice& stranger = AddDevice(36, {{"P1", Packet("P1", {"C1"})}}, false);
  testsupport::WriteText(dir_ / "l.vyx", Packet("L", {"C5"}));
  const std::string split = dir_ / "split";
  Answer a = Post(kPackPath,
                  Request(1, {FromDevice(stranger, "P1", {"C1"}), FromFile(dir_ / "l.vyx", "L", {"C5"})}, split));
  EXPECT_EQ(a.code, 4);
  EXPECT_EQ(a.message, std::string("P1@") + kDate + " not found");
  ExpectNames(Files(split), {"Maker_C5_"});

  a = Post(kPackPath,
           Request(2, {FromDevice(stranger, "P1", {"C1"}), FromFile(dir_ / "l.vyx", "L", {"C5"})}, dir_ / "merge"));
  EXPECT_EQ(a.code, 12);
  EXPECT_NE(a.message.find("invalid deviceKey :" + stranger.Key()), std::string::npos) << a.message;
  EXPECT_TRUE(stranger.Requests().empty());
}

// A local packet is taken only as a regular file within the packer's cap,
// looked at on the opened file before a byte is read: an endless device, a
// pipe nobody writes and a file over the cap fail as reads, at once and
// without taking memory.
TEST_F(CabinetHandlerTest, LocalPathsOtherThanARegularFileWithinTheCapFailAsReadsWithoutReading) {
  Start();
  const std::string fifo = dir_ / "pipe.vyx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir_ / "huge.vyx";  // sparse: takes no disk
  {
    int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(settings_.limits.maxTotalBytes + 1)), 0);
    ::close(fd);
  }
  const std::string folder = dir_ / "folder.vyx";
  fs::create_directories(folder);
  WarmUp();
  for (const std::string& path : {std::string("/dev/zero"), fifo, huge, folder}) {
    SCOPED_TRACE(path);
    const std::string out = dir_ / "out";
    testsupport::ProcessWatch watch;
    Answer a = Post(kPackPath, Request(2, {FromFile(path, "L", {"C5"})}, out));
    watch.Stop();
    EXPECT_EQ(a.code, 12);
    EXPECT_EQ(a.message.rfind("open local vyx failed:" + path, 0), 0u) << a.message;
    EXPECT_TRUE(a.data.is_null());
    EXPECT_LT(watch.PeakRss() - watch.StartRss(), 16u << 20);
    EXPECT_TRUE(Files(out).empty());
  }
}

TEST_F(CabinetHandlerTest, AFileNamedManyTimesIsReadOnce) {
  Start();
  const std::string junk = dir_ / "junk.vyx";
  testsupport::WriteText(junk, testsupport::cabinet::NoiseBytes(8 << 20));
  WarmUp();
  {
    const std::string body = Request(2, std::vector<cp::VyxPackInfo>(64, FromFile(junk, "J", {"C1"})), dir_ / "out");
    testsupport::ProcessWatch watch;
    Answer a = Post(kPackPath, body);
    watch.Stop();
    EXPECT_EQ(a.code, 4);
    EXPECT_EQ(a.message.rfind("parseVYXFile failed", 0), 0u) << a.message;
    // The file read once, and under the thread sanitizer its shadow too
    // (46 MiB was seen); a copy per entry would be 512 MiB and more.
    const uint64_t bound = testsupport::kThreadSanitizer ? uint64_t{96} << 20 : uint64_t{16} << 20;
    EXPECT_LT(watch.PeakRss() - watch.StartRss(), bound);
  }

  // A packet named again, here through a link, packs as when named once.
  testsupport::WriteText(dir_ / "l.vyx", Packet("L", {"C5"}));
  testsupport::WriteText(dir_ / "m.vyx", Packet("M", {"C7"}));
  fs::create_symlink(dir_ / "l.vyx", dir_ / "link.vyx");
  const std::string out = dir_ / "both";
  Answer a = Post(kPackPath, Request(2,
                                     {FromFile(dir_ / "l.vyx", "L", {"C5"}), FromFile(dir_ / "m.vyx", "M", {"C7"}),
                                      FromFile(dir_ / "link.vyx", "L", {"C5"})},
                                     out, "Both"));
  EXPECT_EQ(a.code, 0) << a.message;
  ASSERT_EQ(Files(out), std::vector<std::string>{"Both.vyx"});
  auto run = vyx::platform::RunProcess(
      "/usr/bin/python3", {"-c", kPythonLister, out + "/Both.vyx", std::string(settings_.outerPassword.View()),
                           std::string(settings_.innerPassword.View())});
  ASSERT_TRUE(run.ok());
  EXPECT_NE(run.value().output.find("C5.cfg"), std::string::npos) << run.value().output;
  EXPECT_NE(run.value().output.find("C7.cfg"), std::string::npos) << run.value().output;
}

// A NUL would cut a path short and name another file: such a request is
// refused as one the route cannot use, before a folder or file is made or
// a local packet read.
TEST_F(CabinetHandlerTest, APathHoldingNulIsRefusedBeforeAnythingIsMadeOrRead) {
  Start();
  const std::string nul(1, '\0');
  const std::string module = dir_ / "mod.xml";
  Answer a = Post(kModulePath, R"({"savePath":")" + module + R"(\u0000.txt","Name":"M1"})");
  EXPECT_EQ(a.code, 4);
  EXPECT_EQ(a.data, "Body parse failed");
  EXPECT_EQ(a.message, "savePath holds a NUL byte");
  EXPECT_FALSE(fs::exists(module));

  testsupport::WriteText(dir_ / "l.vyx", Packet("L", {"C5"}));
  const std::string out = dir_ / "out";
  struct Case {
    const char* key;
    std::string body;
  };
  for (const Case& c : {Case{"exportPath", Request(2, {FromFile(dir_ / "l.vyx", "L", {"C5"})}, out + nul + "/x")},
                        Case{"localPath", Request(2, {FromFile(dir_ / "l.vyx", "L", {"C5"}),
                                                      FromFile(dir_ / ("l.vyx" + nul + ".txt"), "L", {"C5"})},
                                                  out)}}) {
    SCOPED_TRACE(c.key);
    a = Post(kPackPath, c.body);
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.message, std::string(c.key) + " holds a NUL byte");
    EXPECT_EQ(a.data, c.body);
    EXPECT_FALSE(fs::exists(out));
  }
}

// The service runs as root: a save path must never replace the server's own
// configuration or data, nor whatever a symlink, FIFO or device stands for.
TEST_F(CabinetHandlerTest, SavePathsInTheServersFoldersOrOverOtherThanAFileAreRefused) {
  Start();
  const fs::path program = gFolder->dir.Path();
  const std::string runtime = (program / "config/server/runtime.toml").string();
  const std::string data = (program / "data/pylora/UserConfig/own.json").string();
  testsupport::WriteText(data, "{}");
  testsupport::WriteText(dir_ / "target.xml", "kept");
  fs::create_symlink(dir_ / "target.xml", dir_ / "link.xml");
  fs::create_symlink(program, dir_ / "program");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.xml").c_str(), 0600), 0);
  std::map<std::string, std::string> before;
  for (const std::string& f : {runtime, data, dir_ / "target.xml"}) before[f] = testsupport::ReadText(f);

  for (const std::string& path : {runtime, data, (program / "new.xml").string(),
                                  dir_ / "program/config/server/runtime.toml", dir_ / "link.xml", dir_ / "fifo.xml"}) {
    SCOPED_TRACE(path);
    Answer a = Post(kModulePath, nlohmann::json{{"savePath", path}, {"Name", "x"}}.dump());
    EXPECT_EQ(a.code, 3);
    EXPECT_EQ(a.data, "Creat file failed");
  }
  for (const auto& [file, text] : before) EXPECT_EQ(testsupport::ReadText(file), text) << file;
  EXPECT_FALSE(fs::exists(program / "new.xml"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.xml"));
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.xml"));

  // The pack's export folder and the packets written into it are held to the same rule.
  testsupport::WriteText(dir_ / "l.vyx", Packet("L", {"C5"}));
  Answer a = Post(kPackPath, Request(2, {FromFile(dir_ / "l.vyx", "L", {"C5"})}, (program / "packs").string(), "P"));
  EXPECT_EQ(a.code, 17) << a.message;
  EXPECT_FALSE(fs::exists(program / "packs"));
  fs::create_directories(dir_ / "out");
  fs::create_symlink(dir_ / "target.xml", dir_ / "out/P.vyx");
  a = Post(kPackPath, Request(2, {FromFile(dir_ / "l.vyx", "L", {"C5"})}, dir_ / "out", "P"));
  EXPECT_EQ(a.code, 17) << a.message;
  EXPECT_TRUE(fs::is_symlink(dir_ / "out/P.vyx"));
  EXPECT_EQ(testsupport::ReadText(dir_ / "target.xml"), "kept");
}

TEST_F(CabinetHandlerTest, ModuleFilesAreWrittenFromAJsonBodyWhateverItsType) {
  Start();
  const std::string file = dir_ / "module.xml";
  const std::string body =
      R"({"savePath":")" + file + R"(","Name":"M1","PixelCols":64,"PixelRows":32,"DriverChipNum":12,"RGBCode":"RGB"})";
  Answer a = Post(kModulePath, body, "text/plain");
  EXPECT_EQ(a.code, 0) << a.message;
  EXPECT_EQ(a.data, "");
  const std::string xml = testsupport::ReadText(file);
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml;
  EXPECT_NE(xml.find("<Config>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Name>M1</Name>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<RGBCode>RGB</RGBCode>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("savePath"), std::string::npos) << xml;

  for (const std::string& bad : {std::string("Name=M1"), std::string(R"({"savePath":"x","DriverChipNum":300})")}) {
    a = Post(kModulePath, bad);
    EXPECT_EQ(a.code, 4) << bad;
    EXPECT_EQ(a.data, "Body parse failed") << bad;
    EXPECT_NE(a.message, "Success") << bad;
  }

  a = Post(kModulePath, R"({"savePath":")" + (dir_ / "no/such/folder/m.xml") + R"(","Name":"M1"})");
  EXPECT_EQ(a.code, 3);
  EXPECT_EQ(a.data, "Creat file failed");
  EXPECT_EQ(a.message, "Success");
}

TEST_F(CabinetHandlerTest, ReadyFailsWhenTheCabinetPacketNameIsTaken) {
  ASSERT_TRUE(vyx::CreateNamedObject(cp::kCabinetPacketComponentId, kCabinetPacketObject));
  loader_ = std::dynamic_pointer_cast<vyx::IVYXApplication>(vyx::CreateObject(vyx::kApplicationId));
  ASSERT_TRUE(loader_);
  vyx::Error e = loader_->Start(Config());
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("creat object failed"), std::string::npos) << e.Text();
}

// What the pack requests took of their budgets, as the handler tells it.
class BudgetWatch {
 public:
  BudgetWatch() {
    SetPackBudgetWatch([this](uint64_t taken, uint64_t total) {
      std::lock_guard lock(mu_);
      seen_.emplace_back(taken, total);
    });
  }
  ~BudgetWatch() { SetPackBudgetWatch({}); }
  std::vector<std::pair<uint64_t, uint64_t>> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<uint64_t, uint64_t>> seen_;
};

// A packet whose firmware inflates to `firmwareBytes` zero bytes while it
// takes a few KiB itself.
std::string InflatingPacket(const cp::PacketSettings& settings, const std::string& name, const std::string& cfg,
                            size_t firmwareBytes) {
  testsupport::cabinet::Packet p = MakePacket(name, {MakeCfg(cfg)}, kDate);
  p.inner.push_back({name + "_fw.zip", std::string(firmwareBytes, '\0')});
  return p.Build(settings.outerPassword.View(), settings.innerPassword.View());
}

// Three packets of a few KiB each that together unpack to 72 MiB, from one
// device: the request fails at its 32 MiB budget, split or merge, having
// admitted no more than that, and writes nothing.
TEST_F(CabinetHandlerTest, DevicePacketsThatInflatePastTheBudgetFailThePackWithinIt) {
  constexpr uint64_t kBudget = uint64_t{32} << 20;
  Start(fmt::format(R"({{"maxPackBytes":{}}})", kBudget));
  std::map<std::string, std::string> packets;
  size_t served = 0;
  for (const char* name : {"P1", "P2", "P3"}) {
    packets[name] = InflatingPacket(settings_, name, std::string("C") + name, 24 << 20);
    served += packets[name].size();
  }
  ASSERT_LT(served, size_t{1} << 20);
  devicesim::SimDevice& d = AddDevice(40, packets);
  WarmUp();
  for (int64_t type : {1, 2}) {
    SCOPED_TRACE(type);
    BudgetWatch budget;
    const std::string out = dir_ / fmt::format("out{}", type);
    testsupport::ProcessWatch watch;
    Answer a = Post(kPackPath, Request(type,
                                       {FromDevice(d, "P1", {"CP1"}), FromDevice(d, "P2", {"CP2"}),
                                        FromDevice(d, "P3", {"CP3"})},
                                       out));
    watch.Stop();
    EXPECT_EQ(a.code, 4);
    EXPECT_EQ(a.message.rfind("parseVYXFile failed", 0), 0u) << a.message;
    EXPECT_NE(a.message.find(fmt::format("the pack request holds more than {} bytes", kBudget)), std::string::npos)
        << a.message;
    EXPECT_TRUE(Files(out).empty());
    std::vector<std::pair<uint64_t, uint64_t>> seen = budget.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, kBudget);
    EXPECT_LE(seen[0].first, kBudget);
    EXPECT_GT(seen[0].first, uint64_t{24} << 20);  // the first packet was unpacked
    // The inflated packets held are within the budget (72 MiB unbounded).
    // The thread sanitizer's shadow adds about one and a half times what is touched.
    const uint64_t scale = testsupport::kThreadSanitizer ? 4 : 1;
    EXPECT_LT(watch.PeakRss() - watch.StartRss(), scale * (kBudget + (uint64_t{24} << 20)));
  }
}

// Local files past the budget: the file that would pass it is not read, and
// the request fails as a read, split or merge.
TEST_F(CabinetHandlerTest, LocalFilesPastTheBudgetFailThePackWithoutBeingRead) {
  constexpr uint64_t kBudget = uint64_t{16} << 20;
  Start(fmt::format(R"({{"maxPackBytes":{}}})", kBudget));
  std::vector<cp::VyxPackInfo> infos;
  for (int i = 0; i < 3; ++i) {
    const std::string path = dir_ / fmt::format("big{}.vyx", i);
    testsupport::WriteText(path, testsupport::cabinet::NoiseBytes(6 << 20, static_cast<uint32_t>(i + 1)));
    infos.push_back(FromFile(path, fmt::format("B{}", i), {"C1"}));
  }
  for (int64_t type : {1, 2}) {
    SCOPED_TRACE(type);
    BudgetWatch budget;
    const std::string out = dir_ / fmt::format("out{}", type);
    Answer a = Post(kPackPath, Request(type, infos, out));
    EXPECT_EQ(a.code, 12);
    EXPECT_EQ(a.message.rfind("open local vyx failed:" + infos[2].LocalPath, 0), 0u) << a.message;
    EXPECT_NE(a.message.find(fmt::format("the pack request holds more than {} bytes", kBudget)), std::string::npos)
        << a.message;
    EXPECT_TRUE(a.data.is_null());
    EXPECT_TRUE(Files(out).empty());
    std::vector<std::pair<uint64_t, uint64_t>> seen = budget.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_LE(seen[0].first, kBudget);
    EXPECT_GE(seen[0].first, uint64_t{12} << 20);  // two files read
  }
}

// A request whose record would take more than its budget when decoded (here
// a long list of empty infos, a few bytes each) is refused before decoding.
TEST_F(CabinetHandlerTest, ABodyThatWouldDecodeIntoTooManyRecordsIsRefusedUndecoded) {
  Start();
  std::string body = R"({"packType":1,"exportPath":")" + (dir_ / "out") + R"(","vyxInfos":[)";
  for (int i = 0; i < 200000; ++i) body += i == 0 ? "{}" : ",{}";
  body += "]}";
  Answer a = Post(kPackPath, body);
  EXPECT_EQ(a.code, 15);
  EXPECT_NE(a.message.find("bytes decoded, more than"), std::string::npos) << a.message;
  ASSERT_TRUE(a.data.is_string());
  EXPECT_LT(a.data.get<std::string>().size(), 8192u);
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// A 99 MiB body is held once, by the server: the route neither copies it
// nor logs or answers it whole, whatever its shape.
TEST_F(CabinetHandlerTest, AHugeBodyCostsLessThanTwiceItsSizeAndIsQuotedShort) {
  Start(std::nullopt, 128);
  // The handler logs in its own group: its lines come here alone.
  auto log = std::make_shared<testsupport::CaptureWriter>();
  vyx::GetLoggerManager().AddRule(kCabinetHandlerId, vyx::Level::Trace, vyx::Level::Fatal, log,
                                  vyx::NewLogFormat("%L %M"));
  constexpr size_t kBody = size_t{99} << 20;
  const std::string out = dir_ / "out";
  struct Case {
    const char* name;
    std::string head;
    std::string tail;
    int64_t code;
  };
  for (const Case& c : {Case{"no JSON", R"({"packType":)", "", 15},
                        Case{"an invalid request with a long name",
                             R"({"packType":3,"exportPath":")" + out + R"(","exportName":")", R"("})", 15}}) {
    SCOPED_TRACE(c.name);
    std::string body = c.head;
    body.append(kBody - c.head.size() - c.tail.size(), 'A');
    body += c.tail;
    log->Clear();
    testsupport::ProcessWatch watch;
    webtest::Response r;
    {
      webtest::HttpClient client(gFolder->httpPort, std::chrono::seconds(120));
      const std::string head = fmt::format(
          "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
          kPackPath, body.size());
      ASSERT_TRUE(client.SendRaw(head));
      ASSERT_TRUE(client.SendRaw(body));
      r = client.ReadResponse();
    }
    watch.Stop();
    ASSERT_EQ(r.status, 200) << r.error;
    // The thread sanitizer's shadow adds about one and a half times what is touched.
    const uint64_t scale = testsupport::kThreadSanitizer ? 4 : 1;
    EXPECT_LT(watch.PeakRss() - watch.StartRss(), scale * 2 * kBody);
    EXPECT_LT(r.body.size(), size_t{16} << 10);
    nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j.value("code", -1), c.code);
    const std::string data = j["data"].get<std::string>();
    EXPECT_EQ(data.rfind(body.substr(0, 100), 0), 0u);
    EXPECT_NE(data.find(fmt::format("({} bytes in all)", kBody)), std::string::npos) << data.substr(data.size() - 64);
    vyx::SyncLogs();
    const std::string logged = log->All();
    EXPECT_NE(logged.find("packVyxFiles"), std::string::npos);
    EXPECT_LT(logged.size(), size_t{64} << 10);
  }
  (void)vyx::GetLoggerManager().RemoveRule(kCabinetHandlerId);
}

// Two packs run at once; a third is refused at once while they run, and
// packs run again once they are done.
TEST_F(CabinetHandlerTest, TwoPacksRunAtOnceAndAThirdIsRefused) {
  Start();
  devicesim::SimDevice& first = AddSilentDevice(41);
  devicesim::SimDevice& second = AddSilentDevice(42);
  testsupport::WriteText(dir_ / "l.vyx", Packet("L", {"C5"}));
  auto held = [&](devicesim::SimDevice& d, const std::string& folder) {
    return std::async(std::launch::async,
                      [this, &d, folder] { return Post(kPackPath, Request(2, {FromDevice(d, "P", {"C1"})}, folder)); });
  };
  std::future<Answer> a1 = held(first, dir_ / "one");
  std::future<Answer> a2 = held(second, dir_ / "two");
  ASSERT_TRUE(first.WaitHeld(1, 10s));
  ASSERT_TRUE(second.WaitHeld(1, 10s));

  const std::string body = Request(2, {FromFile(dir_ / "l.vyx", "L", {"C5"})}, dir_ / "three");
  Answer third = Post(kPackPath, body);
  EXPECT_EQ(third.code, 3);
  EXPECT_EQ(third.message, "2 pack requests are running; try again once one is done");
  EXPECT_TRUE(third.data.is_null());
  EXPECT_FALSE(fs::exists(dir_ / "three"));

  first.ReleaseHeld();
  second.ReleaseHeld();
  EXPECT_EQ(a1.get().code, 12);
  EXPECT_EQ(a2.get().code, 12);
  BudgetWatch budget;
  Answer again = Post(kPackPath, body);
  EXPECT_EQ(again.code, 0) << again.message;
  EXPECT_EQ(Files(dir_ / "three"), std::vector<std::string>{"Merged.vyx"});
  // Without a parameter the budget is the default one.
  ASSERT_EQ(budget.Seen().size(), 1u);
  EXPECT_EQ(budget.Seen()[0].second, kDefaultPackBudget);
}

}  // namespace
}  // namespace pylora::httphandler
