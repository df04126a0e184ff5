// Forwarded requests that also reach a device's backup peer, the devices of
// the LCD application's screens, or a whole screen once; simulated devices
// record what arrives in one journal.
#include "v1_0/v1_fixture.h"

namespace pylora::proxy::v1test {
namespace {

using devicesim::Answer;

class MirroringTest : public V1ProxyTest {
 protected:
  void SetUp() override {
    V1ProxyTest::SetUp();
    Start({});  // no handler objects: every request is forwarded
    a_ = &Sim("A", "127.0.7.1");
    b_ = &Sim("B", "127.0.7.2");
    c_ = &Sim("C", "127.0.7.3");
    d_ = &Sim("D", "127.0.7.4");
    for (auto* sim : {a_, b_, c_, d_}) AddDevice(sim->Key(), "02:00:00:00:07:0" + names_[sim->Key()]);
  }

  // Every simulated device answers `method` `path` with its own name.
  void AllAnswer(const std::string& method, const std::string& path) {
    for (auto* sim : {a_, b_, c_, d_}) Record(*sim, method, path, Answer::Json("\"" + names_[sim->Key()] + "\""));
  }

  devicesim::SimDevice *a_ = nullptr, *b_ = nullptr, *c_ = nullptr, *d_ = nullptr;
};

TEST_F(MirroringTest, AStateChangeGoesToTheBackupPeerFirstAndTheClientGetsTheDevicesAnswer) {
  SetPairing(a_->Key(), {model::Master, b_->Key(), "m"});
  AllAnswer("PUT", "/api/v1/screen/brightness");
  webtest::Response r = Call("PUT", "/api/v1/screen/brightness", a_->Key(), R"({"brightness":50})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\"A\"");
  ASSERT_EQ(Journal(), (std::vector<std::string>{"B PUT /api/v1/screen/brightness", "A PUT /api/v1/screen/brightness"}));
  const std::vector<Arrival> arrivals = Arrivals();
  EXPECT_EQ(arrivals[0].request.Header("Need-Report-All"), "true");
  EXPECT_EQ(arrivals[1].request.Header("Need-Report-All"), "");
  EXPECT_EQ(arrivals[0].request.body, R"({"brightness":50})");
  EXPECT_EQ(arrivals[1].request.body, R"({"brightness":50})");

  // A read is never mirrored; nor is a request when the pair is independent.
  ClearJournal();
  AllAnswer("GET", "/api/v1/screen/brightness");
  EXPECT_EQ(Call("GET", "/api/v1/screen/brightness", a_->Key()).body, "\"A\"");
  SetPairing(a_->Key(), {model::Independent, b_->Key(), "m"});
  EXPECT_EQ(Call("PUT", "/api/v1/screen/brightness", a_->Key()).body, "\"A\"");
  EXPECT_EQ(Journal(), (std::vector<std::string>{"A GET /api/v1/screen/brightness", "A PUT /api/v1/screen/brightness"}));
}

TEST_F(MirroringTest, TheBackupCheckGoesToTheDeviceFirstAndTheClientGetsThePeersAnswer) {
  SetPairing(a_->Key(), {model::Backup, b_->Key(), "m"});
  AllAnswer("POST", "/api/v1/device/backup/verify");
  webtest::Response r = Call("POST", "/api/v1/device/backup/verify", a_->Key(), "{}");
  EXPECT_EQ(r.body, "\"B\"");
  EXPECT_EQ(Journal(),
            (std::vector<std::string>{"A POST /api/v1/device/backup/verify", "B POST /api/v1/device/backup/verify"}));

  // A peer that cannot be reached leaves an empty answer.
  devicesim::SimDevice& gone = Sim("G", "127.0.7.9");
  AddDevice(gone.Key(), "02:00:00:00:07:09");
  gone.Stop();
  SetPairing(a_->Key(), {model::Backup, gone.Key(), "m"});
  r = Call("POST", "/api/v1/device/backup/verify", a_->Key(), "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
}

TEST_F(MirroringTest, ExcludedRequestsReachOnlyTheNamedDevice) {
  SetPairing(a_->Key(), {model::Master, b_->Key(), "m"});
  const std::pair<const char*, const char*> excluded[] = {
      {"PUT", "/api/v1/device/hw/reboot"},        {"PUT", "/api/v1/device/cabinet/abc"},
      {"PUT", "/api/v1/device/backup"},           {"PUT", "/api/v1/device/backupdata"},
      {"PUT", "/api/v1/device/hw/customname"},    {"POST", "/api/v1/device/position/update"},
      {"POST", "/api/v1/device/projectdoc/update"}, {"PUT", "/api/v1/device/correctionop/x"},
  };
  for (const auto& [method, path] : excluded) {
    ClearJournal();
    AllAnswer(method, path);
    EXPECT_EQ(Call(method, path, a_->Key()).body, "\"A\"") << path;
    EXPECT_EQ(Journal(), (std::vector<std::string>{fmt::format("A {} {}", method, path)})) << path;
  }
  // Their neighbours are mirrored.
  for (const auto& [method, path] :
       {std::pair<const char*, const char*>{"PUT", "/api/v1/device/cabinet/custom/params"},
        {"PUT", "/api/v1/device/position/update"}}) {
    ClearJournal();
    AllAnswer(method, path);
    (void)Call(method, path, a_->Key());
    EXPECT_EQ(Journal(), (std::vector<std::string>{fmt::format("B {} {}", method, path),
                                                   fmt::format("A {} {}", method, path)}));
  }
}

TEST_F(MirroringTest, APeerThatLeftOrSharesTheAddressGetsNoCopy) {
  AllAnswer("PUT", "/api/v1/screen/x");
  // The peer is no longer in the device table.
  SetPairing(a_->Key(), {model::Master, "127.0.7.8:8001", "m"});
  (void)Call("PUT", "/api/v1/screen/x", a_->Key());
  EXPECT_THAT(Logged(), ::testing::HasSubstr("deviceKey=127.0.7.8:8001 deleted"));
  // The peer answers on the requesting device's own address.
  devicesim::SimDevice& twin = Sim("T", "127.0.7.1");
  AddDevice(twin.Key(), "02:00:00:00:07:0T");
  Record(twin, "PUT", "/api/v1/screen/x", Answer::Json("\"T\""));
  SetPairing(a_->Key(), {model::Master, twin.Key(), "m"});
  (void)Call("PUT", "/api/v1/screen/x", a_->Key());
  EXPECT_EQ(Journal(), (std::vector<std::string>{"A PUT /api/v1/screen/x", "A PUT /api/v1/screen/x"}));
}

TEST_F(MirroringTest, TheLcdApplicationReachesEveryDeviceOfItsScreensOnce) {
  devicesim::SimDevice& lcd = Sim("L", "127.0.0.1");
  AddDevice(lcd.Key(), "02:00:00:00:07:0L");
  AllAnswer("PUT", "/api/v1/screen/brightness");
  Record(lcd, "PUT", "/api/v1/screen/brightness", Answer::Json("\"L\""));
  project_->SetScreen("S1", {c_->Key(), d_->Key()});
  project_->SetScreen("S2", {d_->Key(), a_->Key()});
  const std::string body = R"({"screenIdList":["S1","S2"],"brightness":10})";
  webtest::Response r =
      Call("PUT", "/api/v1/screen/brightness", lcd.Key(), body, {{"Device-Type", "LCDAPP"}});
  EXPECT_EQ(r.body, "\"A\"");  // the last copy's answer
  EXPECT_EQ(Journal(), (std::vector<std::string>{"C PUT /api/v1/screen/brightness", "D PUT /api/v1/screen/brightness",
                                                 "A PUT /api/v1/screen/brightness"}));
  for (const Arrival& a : Arrivals()) {
    EXPECT_EQ(a.request.Header("From-Key"), "tandrel");
    EXPECT_EQ(a.request.body, body);
  }

  // A body that is no JSON object is sent nowhere.
  ClearJournal();
  r = Call("PUT", "/api/v1/screen/brightness", lcd.Key(), "[1]", {{"Device-Type", "LCDAPP"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(Journal().empty());

  // The same headers from another host are an ordinary request: the named device only.
  SetLoopbackPeerCheck([](std::string_view ip) { return ip == "127.0.0.1"; });
  const std::string request = fmt::format(
      "PUT /api/v1/screen/brightness HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\nDevice-Type: LCDAPP\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      lcd.Key(), body.size(), body);
  const std::string answer = SendFrom("127.0.0.2", port_, request);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(answer, ::testing::EndsWith("\"L\""));
  ASSERT_EQ(Journal(), (std::vector<std::string>{"L PUT /api/v1/screen/brightness"}));
  EXPECT_EQ(Arrivals()[0].request.Header("From-Key"), std::nullopt);
}

TEST_F(MirroringTest, TheLcdApplicationsOtherRequestsAlsoReachItsDevicesPeer) {
  devicesim::SimDevice& lcd = Sim("L", "127.0.0.1");
  AddDevice(lcd.Key(), "02:00:00:00:07:0L");
  Record(lcd, "PUT", "/api/v1/screen/rotation", Answer::Json("\"L\""));
  AllAnswer("PUT", "/api/v1/screen/rotation");
  // The local device's record is kept under this host's address.
  SetPairing(fmt::format("{}:{}", kOwnAddress, lcd.Port()), {model::Master, b_->Key(), "m"});
  webtest::Response r = Call("PUT", "/api/v1/screen/rotation", lcd.Key(), "{}", {{"Device-Type", "LCDAPP"}});
  EXPECT_EQ(r.body, "\"L\"");
  ASSERT_EQ(Journal(), (std::vector<std::string>{"B PUT /api/v1/screen/rotation", "L PUT /api/v1/screen/rotation"}));
  EXPECT_EQ(Arrivals()[0].request.Header("From-Key"), "tandrel");
  EXPECT_EQ(Arrivals()[1].request.Header("From-Key"), "tandrel");  // set for the copy, it stays
  EXPECT_EQ(Arrivals()[1].request.Header("Need-Report-All"), "");
}

TEST_F(MirroringTest, AScreenWideRequestRunsOnceAndStopsAtTheFirstFailure) {
  devicesim::SimDevice& gone = Sim("G", "127.0.7.9");
  gone.Stop();
  project_->SetScreen("S3", {c_->Key(), gone.Key(), d_->Key()}, c_->Key());
  AllAnswer("GET", "/api/v1/screen/info");
  // Copies addressed to the screen's other devices are answered at once.
  webtest::Response r = Call("GET", "/api/v1/screen/info", a_->Key(), {}, {{"Check-Minsn-Screenid-Key", "S3"}});
  EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_TRUE(Journal().empty());
  // The smallest-serial device's copy goes to the screen's devices in turn.
  r = Call("GET", "/api/v1/screen/info", c_->Key(), {}, {{"Check-Minsn-Screenid-Key", "S3"}});
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.body, "");
  ASSERT_EQ(Journal(), (std::vector<std::string>{"C GET /api/v1/screen/info"}));
  EXPECT_EQ(Arrivals()[0].request.Header("From-Key"), "pylora");

  ClearJournal();
  project_->SetScreen("S3", {c_->Key(), d_->Key()}, c_->Key());
  r = Call("GET", "/api/v1/screen/info", c_->Key(), {}, {{"Check-Minsn-Screenid-Key", "S3"}});
  EXPECT_EQ(r.body, "\"D\"");
  EXPECT_EQ(Journal(), (std::vector<std::string>{"C GET /api/v1/screen/info", "D GET /api/v1/screen/info"}));
  // A screen without devices: every copy is answered at once.
  ClearJournal();
  r = Call("GET", "/api/v1/screen/info", c_->Key(), {}, {{"Check-Minsn-Screenid-Key", "S9"}});
  EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_TRUE(Journal().empty());
}

}  // namespace
}  // namespace pylora::proxy::v1test
