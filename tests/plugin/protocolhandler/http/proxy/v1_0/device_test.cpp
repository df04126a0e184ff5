// The device handler of protocol "V1.1" devices: pairing records as devices
// come and go, the waits for a peer not yet online, and the pairing routes.
#include "v1_fixture.h"

namespace pylora::proxy::v1test {
namespace {

using devicesim::Answer;

constexpr const char* kMacM = "02:00:00:00:08:01";
constexpr const char* kMacB = "02:00:00:00:08:02";

std::string Pair(const std::string& master, const std::string& backup) {
  return fmt::format(R"({{"master":"{}","backup":"{}","masterName":"mn","backupName":"bn"}})", master, backup);
}

class V1DeviceTest : public V1ProxyTest {
 protected:
  void SetUp() override {
    V1ProxyTest::SetUp();
    Start({"device"});
  }
  // A device that describes its pair as given.
  devicesim::SimDevice& Paired(const std::string& name, const std::string& ip, const std::string& master,
                               const std::string& backup) {
    devicesim::SimDevice& sim = Sim(name, ip);
    sim.On("GET", "/api/v1/device/backup", Answer::Envelope(0, "ok", Pair(master, backup)));
    return sim;
  }
  // The pairing record does not become `info` within a short while.
  bool StaysAway(const std::string& key, const model::BackupInfo& info) {
    return !WaitFor([&] { return Pairing(key) == info; }, 300ms);
  }
};

TEST_F(V1DeviceTest, PairingRecordsFollowDevicesAsTheyComeAndGo) {
  devicesim::SimDevice& b = Paired("B", "127.0.8.2", kMacM, kMacB);
  devicesim::SimDevice& m = Paired("M", "127.0.8.1", kMacM, kMacB);
  AddDevice(b.Key(), kMacB);
  EXPECT_EQ(Pairing(b.Key()), (model::BackupInfo{model::Backup, "", kMacM}));  // the master is not online yet
  AddDevice(m.Key(), kMacM);
  EXPECT_EQ(Pairing(m.Key()), (model::BackupInfo{model::Master, b.Key(), kMacB}));
  // The backup's record points at the master's key now.
  EXPECT_TRUE(WaitFor([&] { return Pairing(b.Key()) == model::BackupInfo{model::Backup, m.Key(), kMacM}; }));

  // A device in neither role, and one whose partner is this host.
  devicesim::SimDevice& i = Paired("I", "127.0.8.3", kMacM, kMacB);
  AddDevice(i.Key(), "02:00:00:00:08:03");
  EXPECT_EQ(Pairing(i.Key()), model::BackupInfo{});
  const std::string marker(model::kNoMacPlaceholder);
  devicesim::SimDevice& p = Paired("P", "127.0.8.4", "02:00:00:00:08:04", marker);
  AddDevice(p.Key(), "02:00:00:00:08:04");
  EXPECT_EQ(Pairing(p.Key()), (model::BackupInfo{model::Master, fmt::format("{}:{}", kOwnAddress, p.Port()), marker}));

  // A device of this host in online work mode is kept under this host's address.
  devicesim::SimDevice& local = Paired("L", "127.0.0.1", kMacM, "02:00:00:00:08:05");
  AddDevice(local.Key(), "02:00:00:00:08:05");
  const std::string localRecord = fmt::format("{}:{}", kOwnAddress, local.Port());
  EXPECT_EQ(Pairing(localRecord), (model::BackupInfo{model::Backup, m.Key(), kMacM}));
  EXPECT_FALSE(Pairing(local.Key()));

  // A "V1.0" device is none of this handler's business.
  devicesim::SimDevice& older = Paired("O", "127.0.8.6", "02:00:00:00:08:06", kMacB);
  AddDevice(older.Key(), "02:00:00:00:08:06", "V1.0");
  EXPECT_FALSE(older.WaitForRequest("GET", "/api/v1/device/backup", 0ms));
  EXPECT_FALSE(Pairing(older.Key()));

  // A changed record of an online device keeps its pairing and asks the device nothing.
  const size_t asked = m.Requests().size();
  ChangeDevice(m.Key());
  EXPECT_EQ(Pairing(m.Key()), (model::BackupInfo{model::Master, b.Key(), kMacB}));
  EXPECT_EQ(m.Requests().size(), asked);

  // Leaving removes the record under the device's own key only.
  RemoveDevice(m.Key());
  EXPECT_FALSE(Pairing(m.Key()));
  RemoveDevice(local.Key());
  EXPECT_TRUE(Pairing(localRecord));
}

TEST_F(V1DeviceTest, AWaitFillsThePeerKeyOnceThePeerComesOnline) {
  devicesim::SimDevice& b = Paired("B", "127.0.8.2", kMacM, kMacB);
  devicesim::SimDevice& m = Sim("M", "127.0.8.1");
  m.On("GET", "/api/v1/device/backup", Answer::Envelope(5, "busy"));  // the master records nothing itself
  AddDevice(b.Key(), kMacB);
  EXPECT_EQ(Pairing(b.Key()), (model::BackupInfo{model::Backup, "", kMacM}));
  AddDevice(m.Key(), kMacM);
  EXPECT_FALSE(Pairing(m.Key()));
  EXPECT_TRUE(WaitFor([&] { return Pairing(b.Key()) == model::BackupInfo{model::Backup, m.Key(), kMacM}; }));
}

TEST_F(V1DeviceTest, AWaitEndsWithItsPairOrItsDevice) {
  devicesim::SimDevice& b = Paired("B", "127.0.8.2", kMacM, kMacB);
  b.On("POST", "/api/v1/device/autodeletebackup/enable", Answer::Envelope(0, "ok"));
  b.On("DELETE", "/api/v1/device/backup", Answer::Envelope(0, "ok"));
  AddDevice(b.Key(), kMacB);
  ASSERT_EQ(Pairing(b.Key()), (model::BackupInfo{model::Backup, "", kMacM}));
  // Dissolved while waiting: the master coming online later pairs nothing again.
  EXPECT_EQ(Call("DELETE", "/api/v1/device/backup", b.Key()).body, R"({"code":0,"message":"ok","data":null})");
  EXPECT_EQ(Pairing(b.Key()), model::BackupInfo{});
  devicesim::SimDevice& m = Sim("M", "127.0.8.1");
  m.On("GET", "/api/v1/device/backup", Answer::Envelope(5, "busy"));
  AddDevice(m.Key(), kMacM);
  EXPECT_TRUE(StaysAway(b.Key(), {model::Backup, m.Key(), kMacM}));

  // A device that left while waiting: its record does not come back.
  devicesim::SimDevice& c = Paired("C", "127.0.8.3", "02:00:00:00:08:09", "02:00:00:00:08:03");
  AddDevice(c.Key(), "02:00:00:00:08:03");
  ASSERT_TRUE(Pairing(c.Key()));
  RemoveDevice(c.Key());
  devicesim::SimDevice& n = Sim("N", "127.0.8.9");
  n.On("GET", "/api/v1/device/backup", Answer::Envelope(5, "busy"));
  AddDevice(n.Key(), "02:00:00:00:08:09");
  EXPECT_TRUE(StaysAway(c.Key(), {model::Master, n.Key(), "02:00:00:00:08:09"}));
  EXPECT_FALSE(Pairing(c.Key()));
}

TEST_F(V1DeviceTest, GetBackupAnswersTheDescriptionAndRecordsIt) {
  devicesim::SimDevice& local = Paired("L", "127.0.0.1", kMacM, kMacB);
  AddDevice(local.Key(), kMacB, "V1.1", tandrel::device::EDeviceWorkModeOffline);  // recorded under its own key
  ASSERT_TRUE(dataCenter_->DeleteData(DataCenterMemDataDeviceBackupInfo, {local.Key()}).IsNil());
  const std::string localRecord = fmt::format("{}:{}", kOwnAddress, local.Port());

  webtest::Response r = Call("GET", "/api/v1/device/backup", local.Key());
  EXPECT_EQ(r.body, R"({"code":0,"data":{"master":"02:00:00:00:08:01","backup":"02:00:00:00:08:02",)"
                    R"("masterName":"mn","backupName":"bn"},"message":"Success"})");
  EXPECT_EQ(Pairing(local.Key()), (model::BackupInfo{model::Backup, "", kMacM}));
  EXPECT_FALSE(Pairing(localRecord));
  // The LCD application's headers from another host do not move it.
  SetLoopbackPeerCheck([](std::string_view ip) { return ip == "127.0.0.1"; });
  const std::string answer = SendFrom(
      "127.0.0.2", port_,
      fmt::format("GET /api/v1/device/backup HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\nDevice-Type: LCDAPP\r\n"
                  "Connection: close\r\n\r\n",
                  local.Key()));
  EXPECT_THAT(answer, ::testing::HasSubstr(R"("code":0)"));
  EXPECT_FALSE(Pairing(localRecord));
  // The LCD application's request keeps it under this host's address.
  (void)Call("GET", "/api/v1/device/backup", local.Key(), {}, {{"Device-Type", "LCDAPP"}});
  EXPECT_EQ(Pairing(localRecord), (model::BackupInfo{model::Backup, "", kMacM}));

  local.On("GET", "/api/v1/device/backup", Answer::Envelope(9, "no"));
  r = Call("GET", "/api/v1/device/backup", local.Key());
  EXPECT_THAT(r.body, ::testing::StartsWith(R"({"code":3,"data":null,"message":"GetBackup request failed: )"));
}

TEST_F(V1DeviceTest, SetBackupForwardsAndRecordsTheRequestedPair) {
  devicesim::SimDevice& m = Paired("M", "127.0.8.1", "", "");
  devicesim::SimDevice& b = Paired("B", "127.0.8.2", "", "");
  AddDevice(m.Key(), kMacM);
  AddDevice(b.Key(), kMacB);
  SetPairing(m.Key(), {model::Master, b.Key(), kMacB});
  for (auto* sim : {&m, &b}) Record(*sim, "PUT", "/api/v1/device/backup", Answer::Envelope(7, "rejected"));
  webtest::Response r = Call("PUT", "/api/v1/device/backup", m.Key(), Pair(kMacM, kMacB));
  // The device's own answer; never copied to the peer.
  EXPECT_EQ(r.body, R"({"code":7,"message":"rejected","data":null})");
  ASSERT_EQ(Journal(), (std::vector<std::string>{"M PUT /api/v1/device/backup"}));
  EXPECT_EQ(Arrivals()[0].request.body, Pair(kMacM, kMacB));
  // The forward went through, so the body is recorded whatever the device said.
  EXPECT_EQ(Pairing(m.Key()), (model::BackupInfo{model::Master, b.Key(), kMacB}));

  r = Call("PUT", "/api/v1/device/backup", m.Key(), "{nope");
  EXPECT_THAT(r.body, ::testing::StartsWith(R"({"code":3,"data":null,"message":)"));
}

TEST_F(V1DeviceTest, DeleteBackupDissolvesThePairOnBothDevicesAndRecords) {
  devicesim::SimDevice& m = Paired("M", "127.0.8.1", "", "");
  devicesim::SimDevice& b = Paired("B", "127.0.8.2", "", "");
  AddDevice(m.Key(), kMacM);
  AddDevice(b.Key(), kMacB);
  SetPairing(m.Key(), {model::Master, b.Key(), kMacB});
  SetPairing(b.Key(), {model::Backup, m.Key(), kMacM});
  for (auto* sim : {&m, &b}) {
    Record(*sim, "POST", "/api/v1/device/autodeletebackup/enable", Answer::Envelope(0, "ok"));
    Record(*sim, "DELETE", "/api/v1/device/backup", Answer::Envelope(0, names_[sim->Key()]));
  }
  webtest::Response r = Call("DELETE", "/api/v1/device/backup", m.Key());
  EXPECT_EQ(r.body, R"({"code":0,"message":"M","data":null})");
  ASSERT_EQ(Journal(), (std::vector<std::string>{"M POST /api/v1/device/autodeletebackup/enable",
                                                 "B DELETE /api/v1/device/backup", "M DELETE /api/v1/device/backup"}));
  EXPECT_EQ(Arrivals()[0].request.body, R"({"enable":false})");
  EXPECT_EQ(Pairing(m.Key()), model::BackupInfo{});
  EXPECT_EQ(Pairing(b.Key()), model::BackupInfo{});

  // A device that keeps deleting its pair on its own is not asked to delete it here.
  ClearJournal();
  m.Handle("POST", "/api/v1/device/autodeletebackup/enable", [](const devicesim::RecordedRequest&) {
    return Answer::Envelope(4, "refused");
  });
  r = Call("DELETE", "/api/v1/device/backup", m.Key());
  EXPECT_THAT(r.body, ::testing::StartsWith(R"({"code":3,"data":null,"message":)"));
  EXPECT_TRUE(Journal().empty());
}

class V1DeviceSilentTest : public V1ProxyTest {
 protected:
  void SetUp() override {
    V1ProxyTest::SetUp();
    handlerParm_ = R"({"requestTimeoutMs":200})";
    Start({"device"});
  }
};

TEST_F(V1DeviceSilentTest, ASilentDeviceDoesNotHoldUpTheDeviceTable) {
  devicesim::SimDevice& silent = Sim("S", "127.0.8.7");
  silent.On("GET", "/api/v1/device/backup", Answer::Held());
  // The change notice runs the pairing read; it gives up at the request time-out.
  AddDevice(silent.Key(), kMacM);
  EXPECT_EQ(silent.Held(), 1);
  EXPECT_FALSE(Pairing(silent.Key()));
  silent.ReleaseHeld();
}

}  // namespace
}  // namespace pylora::proxy::v1test
