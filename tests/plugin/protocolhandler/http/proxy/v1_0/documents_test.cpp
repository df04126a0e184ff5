// The project-document, hardware and download routes of "V1.1" devices,
// reached through the proxy: imports dissolve a pairing on both devices
// first, the hardware answer is completed, logs and firmware come as files.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <nlohmann/json.hpp>

#include "plugin/servicehandler/updatecheck/update_check_api.h"
#include "plugin/protocolhandler/http/proxy/v1_0/device/documents.h"
#include "plugin/protocolhandler/http/proxy/v1_0/device/download.h"
#include "plugin/protocolhandler/http/web/router.h"
#include "support/raw_device.h"
#include "v1_fixture.h"

namespace pylora::proxy::v1test {
namespace {

using devicesim::Answer;
using nlohmann::json;

// Serves the routes of the device handler that this file is about.
class DocumentsDevice final : public vyx::Component, public v1_0::IDevice {
 public:
  static constexpr const char* kId = "go.test.v1documentsdevice";
  DocumentsDevice() : vyx::Component(kId) {}

  HandlerResult DeleteBackup(web::Ctx&) override { return vyx::Error::New("not served here"); }
  HandlerResult GetBackup(web::Ctx&) override { return vyx::Error::New("not served here"); }
  HandlerResult SetBackup(web::Ctx&) override { return vyx::Error::New("not served here"); }
  HandlerResult GetFirmware(web::Ctx& ctx) override { return Docs().GetFirmware(ctx); }
  HandlerResult GetHw(web::Ctx& ctx) override { return Docs().GetHw(ctx); }
  HandlerResult GetLog(web::Ctx& ctx) override { return Docs().GetLog(ctx); }
  HandlerResult SetBackupDoc(web::Ctx& ctx) override { return Docs().SetBackupDoc(ctx); }
  HandlerResult SetProjectDoc(web::Ctx& ctx) override { return Docs().SetProjectDoc(ctx); }

 private:
  v1_0::DeviceDocuments Docs() {
    return v1_0::DeviceDocuments(
        {dataCenter_.get(), transparent_.get(), events_.get(), updateCheck_.get(), Log(), 2000ms, 900s});
  }
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter"};
  vyx::Inject<ITransparentProxy> transparent_{this, kTransparentObject};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher"};
  vyx::Inject<IUpdateCheck> updateCheck_{this, kUpdateCheckObject};
};

// The update check's stand-in: what it was asked, and one state for all.
class FakeUpdateCheck final : public vyx::Component, public IUpdateCheck {
 public:
  static constexpr const char* kId = "go.test.v1fakeupdatecheck";
  FakeUpdateCheck() : vyx::Component(kId) {}
  model::UpdateState GetDeviceUpdateState(uint16_t modelId, const std::string& hwVersion,
                                          tandrel::device::EDeviceWorkMode workMode) override {
    std::lock_guard lock(mu);
    asked.push_back(fmt::format("{} {} {}", modelId, hwVersion, static_cast<int>(workMode)));
    return model::NotNewestCanUpdateDirectly;
  }
  std::mutex mu;
  std::vector<std::string> asked;
};

constexpr const char* kMasterMac = "02:00:00:00:0a:01";
constexpr const char* kBackupMac = "02:00:00:00:0a:02";
constexpr const char* kImport = "/api/v1/device/projectdoc/update";

class V1DocumentsTest : public V1ProxyTest {
 protected:
  void SetUp() override {
    V1ProxyTest::SetUp();
    static const bool once = [] {
      vyx::PluginInfo p{"go.test.v1documents",
                        "1.0.0",
                        {{DocumentsDevice::kId, "1.0.0", vyx::MakeCreator<DocumentsDevice>(), ""},
                         {FakeUpdateCheck::kId, "1.0.0", vyx::MakeCreator<FakeUpdateCheck>(), ""}}};
      return !vyx::RegisterPlugin(p);
    }();
    (void)once;
  }

  void StartDocuments(bool withUpdateCheck = false) {
    std::string extra = fmt::format(
        "[[objects.object]]\ncomponentID = \"{}\"\nobjectName = \"protocolhandler.http.proxy.v1_0.device\"\n",
        DocumentsDevice::kId);
    if (withUpdateCheck) {
      extra += fmt::format("[[objects.object]]\ncomponentID = \"{}\"\nobjectName = \"{}\"\n", FakeUpdateCheck::kId,
                           kUpdateCheckObject);
    }
    Start({}, extra);
    for (uint32_t code : {EventImportProjectDoc, EventBackupDocChange}) {
      ASSERT_FALSE(events_->RegisterHandler(code, "recorder"));
    }
    m_ = &Sim("M", "127.0.10.1");
    b_ = &Sim("B", "127.0.10.2");
  }

  // The pairing description both devices give.
  void Paired(devicesim::SimDevice& sim) {
    Record(sim, "GET", "/api/v1/device/backup",
           Answer::Envelope(0, "ok", fmt::format(R"({{"master":"{}","backup":"{}"}})", kMasterMac, kBackupMac)));
  }
  std::vector<std::string> Announced(uint32_t code) {
    std::vector<std::string> keys;
    for (const testsupport::RecordedEvent& e : recorder_->Events(code)) keys.push_back(*e.DataAs<std::string>());
    return keys;
  }

  devicesim::SimDevice *m_ = nullptr, *b_ = nullptr;
};

// ---- project documents ----

TEST_F(V1DocumentsTest, AnImportIntoAnUnpairedDeviceIsForwardedAndAnnounced) {
  StartDocuments();
  AddDevice(m_->Key(), kMasterMac);
  Record(*m_, "GET", "/api/v1/device/backup", Answer::Envelope(0, "ok", R"({"master":"","backup":""})"));
  Record(*m_, "POST", kImport, Answer::Envelope(0, "imported"));
  webtest::Response r = Call("POST", kImport, m_->Key(), R"({"doc":1})");
  EXPECT_EQ(r.body, R"({"code":0,"message":"imported","data":null})");  // the device's own answer
  EXPECT_EQ(Journal(), (std::vector<std::string>{"M GET /api/v1/device/backup", fmt::format("M POST {}", kImport)}));
  EXPECT_EQ(Announced(EventImportProjectDoc), std::vector<std::string>{m_->Key()});
}

TEST_F(V1DocumentsTest, AnImportIntoAPairedMasterDissolvesThePairingOnTheDevicesOnline) {
  StartDocuments();
  AddDevice(m_->Key(), kMasterMac);
  SetPairing(m_->Key(), {model::Master, b_->Key(), kBackupMac});
  for (auto* sim : {m_, b_}) {
    Paired(*sim);
    Record(*sim, "DELETE", "/api/v1/device/backup", Answer::Envelope(0, "ok"));
    Record(*sim, "POST", kImport, Answer::Envelope(0, "imported"));
  }
  // The backup is offline: not in the device table.
  webtest::Response r = Call("POST", kImport, m_->Key(), "{}");
  EXPECT_EQ(r.body, R"({"code":0,"message":"imported","data":null})");
  ASSERT_EQ(Journal(), (std::vector<std::string>{"M GET /api/v1/device/backup", "M GET /api/v1/device/backup",
                                                 "M DELETE /api/v1/device/backup", fmt::format("M POST {}", kImport)}));
  EXPECT_EQ(Arrivals()[2].request.Header("Need-Report-All"), "Need-Report-All");
  EXPECT_EQ(Announced(EventImportProjectDoc), std::vector<std::string>{m_->Key()});

  // Both online: the device, then its peer.
  ClearJournal();
  AddDevice(b_->Key(), kBackupMac);
  r = Call("POST", kImport, m_->Key(), "{}");
  EXPECT_EQ(Journal(), (std::vector<std::string>{"M GET /api/v1/device/backup", "M GET /api/v1/device/backup",
                                                 "M DELETE /api/v1/device/backup", "B GET /api/v1/device/backup",
                                                 "B DELETE /api/v1/device/backup", fmt::format("M POST {}", kImport)}));
}

TEST_F(V1DocumentsTest, APairingTheDeviceCallsGoneEndsTheDissolvingAndOtherRefusalsEndTheImport) {
  StartDocuments();
  AddDevice(m_->Key(), kMasterMac);
  AddDevice(b_->Key(), kBackupMac);
  SetPairing(m_->Key(), {model::Master, b_->Key(), kBackupMac});
  for (auto* sim : {m_, b_}) {
    Paired(*sim);
    Record(*sim, "POST", kImport, Answer::Envelope(0, "imported"));
  }
  Record(*b_, "DELETE", "/api/v1/device/backup", Answer::Envelope(0, "ok"));

  Record(*m_, "DELETE", "/api/v1/device/backup", Answer::Envelope(42, "no backup"));
  webtest::Response r = Call("POST", kImport, m_->Key(), "{}");
  EXPECT_EQ(r.body, R"({"code":0,"message":"imported","data":null})");
  EXPECT_EQ(Journal(), (std::vector<std::string>{"M GET /api/v1/device/backup", "M GET /api/v1/device/backup",
                                                 "M DELETE /api/v1/device/backup", fmt::format("M POST {}", kImport)}));
  EXPECT_EQ(Announced(EventImportProjectDoc).size(), 1u);

  // Another refusal is the answer: no import, no announcement.
  ClearJournal();
  Record(*m_, "DELETE", "/api/v1/device/backup", Answer::Envelope(7, "busy"));
  r = Call("POST", kImport, m_->Key(), "{}");
  EXPECT_EQ(json::parse(r.body)["code"], 7);
  EXPECT_EQ(Journal().back(), "M DELETE /api/v1/device/backup");
  EXPECT_EQ(Announced(EventImportProjectDoc).size(), 1u);
}

TEST_F(V1DocumentsTest, AFailedForwardAnnouncesNothing) {
  transparentParm_ = R"({"forwardTimeout":1})";
  StartDocuments();
  AddDevice(m_->Key(), kMasterMac);
  Record(*m_, "GET", "/api/v1/device/backup", Answer::Envelope(0, "ok", R"({"master":""})"));
  Record(*m_, "PUT", "/api/v1/device/backupdata", Answer::Envelope(0, "stored"));

  // Stored backup data is announced.
  webtest::Response r = Call("PUT", "/api/v1/device/backupdata", m_->Key(), "{}");
  EXPECT_EQ(r.body, R"({"code":0,"message":"stored","data":null})");
  EXPECT_EQ(Announced(EventBackupDocChange), std::vector<std::string>{m_->Key()});

  // An import the device never answers.
  m_->On("POST", kImport, Answer::Held());
  r = Call("POST", kImport, m_->Key(), "{}");
  EXPECT_EQ(r.status, 504);
  EXPECT_THAT(r.body, ::testing::StartsWith(R"({"code":3,"data":null,)"));
  m_->ReleaseHeld();
  m_->Stop();
  r = Call("PUT", "/api/v1/device/backupdata", m_->Key(), "{}");
  EXPECT_EQ(r.status, 504);
  EXPECT_TRUE(Announced(EventImportProjectDoc).empty());
  EXPECT_EQ(Announced(EventBackupDocChange).size(), 1u);
}

// ---- hardware ----

TEST_F(V1DocumentsTest, TheHardwareAnswerAssumesMaintenanceWhereTheDeviceDoesNotSay) {
  StartDocuments(true);
  AddDevice(m_->Key(), kMasterMac);
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"modelID":4097,"hwVersion":"2.1","mac":"m"})", true},
      {R"({"capability":{"controllerMaintenance":null},"mac":"m"})", true},
      {R"({"capability":{"controllerMaintenance":false},"mac":"m"})", false},
      {R"({"capability":{"controllerMaintenance":true}})", true},  // no MAC: only logged
  };
  for (const auto& [hw, maintenance] : cases) {
    m_->On("GET", "/api/v1/device/hw", Answer::Envelope(0, "ok", hw));
    webtest::Response r = Call("GET", "/api/v1/device/hw", m_->Key());
    json answer = json::parse(r.body);
    EXPECT_EQ(answer["code"], 0) << hw;
    EXPECT_EQ(answer["data"]["capability"]["controllerMaintenance"], maintenance) << hw;
    EXPECT_EQ(answer["data"]["updateState"], 1) << hw;
  }
  auto check = std::dynamic_pointer_cast<FakeUpdateCheck>(vyx::FindObject(kUpdateCheckObject));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->asked.front(), "4097 2.1 0");

  m_->On("GET", "/api/v1/device/hw", Answer::Envelope(0, "ok", R"({"modelID":"x"})"));
  webtest::Response r = Call("GET", "/api/v1/device/hw", m_->Key());
  EXPECT_THAT(r.body, ::testing::StartsWith(R"({"code":3,"data":null,"message":"GetHw err:getHw)"));
}

// ---- downloads ----

TEST_F(V1DocumentsTest, ALogIsTheDevicesBodyAsAFileWhateverItsStatus) {
  StartDocuments();
  AddDevice(m_->Key(), kMasterMac);
  Record(*m_, "GET", "/api/v1/device/hw/log", Answer::Text("partial log", 500));
  webtest::Response r = Call("GET", "/api/v1/device/hw/log", m_->Key());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "partial log");
  EXPECT_THAT(r.Header("Content-Disposition").value_or(""),
              ::testing::MatchesRegex(R"(attachment; filename=arm_log_all_[0-9]{4}-[0-9]{2}-[0-9]{2} )"
                                      R"([0-9]{2}:[0-9]{2}:[0-9]{2}\.tar\.gz)"));
  ASSERT_EQ(Arrivals().size(), 1u);
  for (const char* ours : {"Application-Id", "Need-Report-All", "Content-Type"}) {
    EXPECT_FALSE(Arrivals()[0].request.Header(ours).has_value()) << ours;
  }
  std::tm t{};
  t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 3, t.tm_min = 4, t.tm_sec = 5;
  EXPECT_EQ(v1_0::DeviceDocuments::LogFileName(t), "arm_log_all_2026-01-02 03:04:05.tar.gz");
}

TEST_F(V1DocumentsTest, TheFirmwareComesAsUpgradeImg) {
  StartDocuments();
  AddDevice(m_->Key(), kMasterMac);
  std::string image(1 << 20, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  m_->On("GET", "/api/v1/device/firmware/upgrade.img", Answer{.status = 200, .headers = {}, .body = image});
  webtest::Response r = Call("GET", "/api/v1/device/firmware/upgrade.img", m_->Key());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Disposition"), R"(attachment; filename="upgrade.img")");
  EXPECT_TRUE(r.body == image);

  // A device that cannot be reached: nothing is answered.
  m_->Stop();
  r = Call("GET", "/api/v1/device/firmware/upgrade.img", m_->Key());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.Header("Content-Disposition").has_value());
}

TEST_F(V1DocumentsTest, ADownloadWhoseChainRunsOnAWorkerWaitsThereForTheHead) {
  StartDocuments();
  AddDevice(m_->Key(), kMasterMac);
  m_->On("GET", "/api/v1/device/firmware/upgrade.img", Answer::Text("image"));
  struct Case {
    const char* name;
    std::string body;
  };
  // A request body beyond the stream buffer keeps the chain off the I/O thread.
  const Case cases[] = {{"on the I/O thread", ""}, {"on a worker", std::string(300 * 1024, 'b')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    webtest::Response r = Call("GET", "/api/v1/device/firmware/upgrade.img", m_->Key(), c.body);
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, "image");
    EXPECT_EQ(r.Header("Content-Disposition"), R"(attachment; filename="upgrade.img")");
  }
}

// The device may leave between the dispatcher's look at the table and the
// download's watch of its leaving: the download looks again once it watches.
TEST_F(V1DocumentsTest, ADownloadOfADeviceThatLeftBeforeItsWatchFailsAtOnce) {
  StartDocuments();
  m_->On("GET", "/api/v1/device/hw/log", Answer::Text("log"));
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread loop([&io] { io.run(); });
  struct Join {
    std::function<void()> fn;
    ~Join() { fn(); }
  } join{[&] {
    work.reset();
    loop.join();
  }};
  auto slots = std::make_shared<v1_0::DownloadSlots>(1);
  v1_0::DeviceDocuments docs({dataCenter_, nullptr, nullptr, nullptr, vyx::DefaultLogger(), 2000ms, 900s}, slots);
  auto download = [&] {
    web::Ctx ctx;
    web::detail::CtxAccess::SetRequest(ctx, "GET", "/api/v1/device/hw/log", 11);
    web::detail::CtxAccess::RequestHeaders(ctx).Add("Device-Key", m_->Key());
    web::detail::CtxAccess::SetConnectionIo(ctx, &io, loop.get_id());
    return docs.GetLog(ctx);
  };

  vyx::Error gone = download();
  ASSERT_TRUE(gone);
  EXPECT_THAT(gone.Text(), ::testing::HasSubstr("Error sending request:device left the device table"));
  EXPECT_TRUE(m_->Requests().empty());
  EXPECT_TRUE(slots->Take()) << "the slot is given back";

  AddDevice(m_->Key(), kMasterMac);
  EXPECT_FALSE(download());
  EXPECT_TRUE(m_->WaitForRequest("GET", "/api/v1/device/hw/log", 5s));
  EXPECT_TRUE(slots->Take()) << "the slot is given back";
}

TEST_F(V1DocumentsTest, AFirmwareCutShortIsNotHandedOnAsTheWholeFile) {
  StartDocuments();
  // A device that promises a megabyte, sends a kilobyte and hangs up once
  // the answer is under way to the client.
  std::atomic<bool> underWay{false};
  testsupport::RawHttpDevice device("127.0.10.3", [&underWay](int fd, const std::string&) {
    (void)testsupport::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(1024, 'f'));
    (void)WaitFor([&] { return underWay.load(); });
    return false;
  });
  ASSERT_TRUE(device.Listening());
  const std::string key = device.Key();
  AddDevice(key, kMasterMac);

  // Read as bytes: the answer may be under way before the cut shows.
  const int fd = testsupport::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  const std::string request =
      fmt::format("GET /api/v1/device/firmware/upgrade.img HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\n\r\n", key);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  std::vector<char> buf(64 << 10);
  bool closed = false;
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) {
      closed = n == 0;
      break;
    }
    answer.append(buf.data(), static_cast<size_t>(n));
    if (answer.find("\r\n\r\n") != std::string::npos) underWay = true;
  }
  underWay = true;
  ::close(fd);

  const size_t end = answer.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const std::string head = answer.substr(0, end);
  const std::string body = answer.substr(end + 4);
  // Handed on as it came: the connection ends before the promised length.
  EXPECT_THAT(head, ::testing::HasSubstr("Content-Length: 1048576"));
  EXPECT_TRUE(closed);
  EXPECT_LE(body.size(), 1024u);
  EXPECT_EQ(body, std::string(body.size(), 'f'));
}

// A device that reads the request, sends `answer` and then nothing, keeping
// the connection until the server closes it.
testsupport::RawHttpDevice::Answer SilentAfter(std::string answer) {
  return [answer = std::move(answer)](int fd, const std::string&) {
    if (!answer.empty()) (void)testsupport::SendAll(fd, answer);
    return true;
  };
}

TEST_F(V1DocumentsTest, AClientThatLeavesEndsTheDevicesTransfer) {
  StartDocuments();
  struct Case {
    const char* name;
    const char* ip;
    std::string answer;  // what the device sends before it falls silent
    std::string seen;    // what the client reads before it leaves
  };
  const Case cases[] = {
      {"before the answer's head", "127.0.10.4", "", ""},
      {"a body without a length", "127.0.10.5", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nlog", ""},
      {"a body with a length", "127.0.10.6", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nimg", "\r\n\r\nimg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RawHttpDevice device(c.ip, SilentAfter(c.answer));
    ASSERT_TRUE(device.Listening());
    AddDevice(device.Key(), kMasterMac);
    const int fd = testsupport::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    const std::string request = fmt::format(
        "GET /api/v1/device/firmware/upgrade.img HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\n\r\n", device.Key());
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(device.WaitHeads(1, 10s));
    if (!c.seen.empty()) {
      EXPECT_THAT(testsupport::ReadUntil(fd, c.seen), ::testing::HasSubstr(c.seen));
    }
    ::close(fd);
    // The download's time-out is 900 s: only the client's leaving ends it this soon.
    EXPECT_TRUE(device.WaitCloses(1, 15s));
  }
}

TEST_F(V1DocumentsTest, ALengthBeyondTheFreeDiskSpaceIsHandedOnAsItComes) {
  StartDocuments();
  // Nothing is stored on the way: a file larger than the disk still passes.
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(std::filesystem::temp_directory_path(), ec);
  ASSERT_FALSE(ec);
  const uint64_t tooLarge = space.available + (uint64_t{1} << 30);
  testsupport::RawHttpDevice device(
      "127.0.10.7", SilentAfter(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\nimg", tooLarge)));
  ASSERT_TRUE(device.Listening());
  AddDevice(device.Key(), kMasterMac);
  const int fd = testsupport::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  const std::string request = fmt::format(
      "GET /api/v1/device/firmware/upgrade.img HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\n\r\n", device.Key());
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const std::string answer = testsupport::ReadUntil(fd, "\r\n\r\nimg");
  ::close(fd);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(answer, ::testing::HasSubstr(fmt::format("Content-Length: {}\r\n", tooLarge)));
  EXPECT_THAT(answer, ::testing::HasSubstr(R"(Content-Disposition: attachment; filename="upgrade.img")"));
  EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\nimg"));
  // The client's leaving ends the device's transfer.
  EXPECT_TRUE(device.WaitCloses(1, 15s));
}

TEST_F(V1DocumentsTest, ADownloadNobodyReadsEndsAtItsTimeOut) {
  StartDocuments();
  // More than the connection holds: the device is kept waiting for a reader that never comes.
  m_->On("GET", "/api/v1/device/firmware/upgrade.img",
         Answer{.status = 200, .headers = {}, .body = std::string(8 << 20, 'i')});
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread loop([&io] { io.run(); });
  struct Join {
    std::function<void()> fn;
    ~Join() { fn(); }
  } join{[&] {
    work.reset();
    loop.join();
  }};
  std::shared_ptr<v1_0::DeviceDownload> download = v1_0::DeviceDownload::Start(
      io, fmt::format("http://{}/api/v1/device/firmware/upgrade.img", m_->Key()), std::chrono::seconds(1), 64 << 10);
  ASSERT_TRUE(download->WaitHead());
  EXPECT_EQ(download->Status(), 200);
  EXPECT_EQ(download->ContentLength(), std::optional<uint64_t>(8 << 20));
  std::this_thread::sleep_for(1500ms);  // the reader stays away past the time-out
  // What was read before the end is still handed on; then the time-out tells.
  vyx::Result<size_t> last = size_t{1};
  size_t got = download->TakeFirst().size();
  for (std::string piece; last.ok() && last.value() > 0; piece.clear()) {
    std::promise<vyx::Result<size_t>> read;
    download->Read(piece, [&read](vyx::Result<size_t> n) { read.set_value(std::move(n)); });
    last = read.get_future().get();
    if (last.ok()) got += last.value();
  }
  ASSERT_FALSE(last.ok());
  EXPECT_THAT(last.error().Text(), ::testing::HasSubstr("time-out"));
  EXPECT_LT(got, size_t{8} << 20);
  download.reset();
}

TEST_F(V1DocumentsTest, ADownloadToASlowReaderCompletes) {
  StartDocuments();
  AddDevice(m_->Key(), kMasterMac);
  const std::string image(8 << 20, 'i');
  m_->On("GET", "/api/v1/device/firmware/upgrade.img", Answer{.status = 200, .headers = {}, .body = image});

  const int fd = testsupport::ConnectLoopback(port_, 5, 64 << 10);
  ASSERT_GE(fd, 0);
  const std::string request = fmt::format(
      "GET /api/v1/device/firmware/upgrade.img HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\nConnection: close\r\n\r\n",
      m_->Key());
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // About 800 KiB a second: some 10 s in all, never a pause near the 3 s write limit.
  std::string answer;
  std::vector<char> buf(32 << 10);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    answer.append(buf.data(), static_cast<size_t>(n));
    std::this_thread::sleep_for(40ms);  // the reader's pace, not a wait for the server
  }
  ::close(fd);
  const auto took = std::chrono::steady_clock::now() - start;
  const size_t head = answer.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_THAT(answer.substr(0, head), ::testing::StartsWith("HTTP/1.1 200"));
  EXPECT_EQ(answer.size() - head - 4, image.size());
  EXPECT_GT(took, 3s);
}


// The image's byte at `at`: a pattern that a shifted or repeated piece breaks.
char ImageByte(uint64_t at) { return static_cast<char>((at * 31 + 7) & 0xff); }

std::string ImagePiece(uint64_t at, size_t size) {
  std::string piece(size, '\0');
  for (size_t i = 0; i < size; ++i) piece[i] = ImageByte(at + i);
  return piece;
}

TEST_F(V1DocumentsTest, ASlowReaderHoldsTheDeviceBackWhateverTheBodysFraming) {
  StartDocuments();
  constexpr uint64_t kImage = uint64_t{64} << 20;
  struct Case {
    const char* name;
    const char* ip;
    std::string framing;  // the device's head line that frames its body
  };
  const Case cases[] = {
      {"a length: moved in the kernel", "127.0.10.8", fmt::format("Content-Length: {}", kImage)},
      {"no length: copied on the event loop", "127.0.10.9", "Connection: close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<uint64_t> sent{0};
    testsupport::RawHttpDevice device(c.ip, [&](int fd, const std::string&) {
      int small = 64 << 10;
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      if (!testsupport::SendAll(fd, "HTTP/1.1 200 OK\r\n" + c.framing + "\r\n\r\n")) return false;
      for (uint64_t at = 0; at < kImage; at += 64 << 10) {
        if (!testsupport::SendAll(fd, ImagePiece(at, 64 << 10))) return false;
        sent = at + (64 << 10);
      }
      return false;
    });
    AddDevice(device.Key(), kMasterMac);
    const int fd = testsupport::ConnectLoopback(port_, 10, 64 << 10);
    ASSERT_GE(fd, 0);
    // HTTP/1.0: an answer without a length ends with the connection, unchunked.
    const std::string request = fmt::format(
        "GET /api/v1/device/firmware/upgrade.img HTTP/1.0\r\nHost: x\r\nDevice-Key: {}\r\n\r\n", device.Key());
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer = testsupport::ReadUntil(fd, "\r\n\r\n");
    const size_t head = answer.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    // The reader stops a while: the device gets no further than the buffers on the way hold.
    std::this_thread::sleep_for(1s);
    EXPECT_LT(sent.load(), kImage / 2) << "the server read ahead of its reader without bound";
    uint64_t body = answer.size() - head - 4;
    bool intact = answer.compare(head + 4, std::string::npos, ImagePiece(0, body)) == 0;
    std::vector<char> buf(256 << 10);
    for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) {
      for (ssize_t i = 0; i < n && intact; ++i) intact = buf[static_cast<size_t>(i)] == ImageByte(body + static_cast<uint64_t>(i));
      body += static_cast<uint64_t>(n);
    }
    ::close(fd);
    EXPECT_EQ(body, kImage);
    EXPECT_TRUE(intact);
  }
}

TEST_F(V1DocumentsTest, ABodyCutShortMidwayEndsTheConnectionBeforeItsEnd) {
  StartDocuments();
  struct Case {
    const char* name;
    const char* ip;
    std::string framing;
    std::string first;  // what comes with the head
    std::string part;   // what comes once the client has the head; then the device hangs up
  };
  const std::string piece = ImagePiece(0, 200 << 10);
  const std::string start = piece.substr(0, 4096), rest = piece.substr(4096);
  const Case cases[] = {
      {"a length: moved in the kernel", "127.0.10.10", "Content-Length: 1048576", start, rest},
      {"chunked: copied on the event loop", "127.0.10.11", "Transfer-Encoding: chunked",
       fmt::format("{:x}\r\n{}\r\n", start.size(), start), fmt::format("{:x}\r\n{}\r\n", rest.size(), rest)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> underWay{false};
    testsupport::RawHttpDevice device(c.ip, [&](int fd, const std::string&) {
      if (!testsupport::SendAll(fd, "HTTP/1.1 200 OK\r\n" + c.framing + "\r\n\r\n" + c.first)) return false;
      (void)WaitFor([&] { return underWay.load(); });
      (void)testsupport::SendAll(fd, c.part);
      return false;
    });
    AddDevice(device.Key(), kMasterMac);
    const int fd = testsupport::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    const std::string request = fmt::format(
        "GET /api/v1/device/firmware/upgrade.img HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\n\r\n", device.Key());
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer = testsupport::ReadUntil(fd, "\r\n\r\n");
    underWay = true;
    char buf[64 << 10];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_EQ(n, 0) << "the connection ends";
    const size_t head = answer.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    const std::string body = answer.substr(head + 4);
    if (c.framing.starts_with("Content-Length")) {
      EXPECT_THAT(answer.substr(0, head), ::testing::HasSubstr("Content-Length: 1048576"));
      EXPECT_TRUE(body == piece) << "what came is handed on, and no more: " << body.size() << " bytes";
    } else {
      EXPECT_THAT(answer.substr(0, head), ::testing::HasSubstr("Transfer-Encoding: chunked"));
      EXPECT_GT(body.size(), piece.size()) << "what came is handed on, in chunks of the server's";
      EXPECT_FALSE(body.ends_with("0\r\n\r\n")) << "no last chunk: the cut shows";
    }
  }
}

}  // namespace
}  // namespace pylora::proxy::v1test
