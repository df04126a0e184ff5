// The screen, cabinet and preset handlers of protocol "V1.1" devices: a
// backup pair behaving as one, hierarchy moves aimed at their target, and
// the current preset switched over many devices in three phases.
#include <nlohmann/json.hpp>

#include "v1_fixture.h"

namespace pylora::proxy::v1test {
namespace {

using devicesim::Answer;
using nlohmann::json;

class V1HandlersTest : public V1ProxyTest {
 protected:
  void SetUp() override {
    V1ProxyTest::SetUp();
    Start({"screen", "cabinet", "preset"});
    ASSERT_FALSE(events_->RegisterHandler(EventHierarchyUpdate, "recorder"));
    m_ = &Sim("M", "127.0.9.1");
    b_ = &Sim("B", "127.0.9.2");
    AddDevice(m_->Key(), "02:00:00:00:09:01");
    AddDevice(b_->Key(), "02:00:00:00:09:02");
  }
  // Records of a pair whose records name each other.
  void MutualPair() {
    SetPairing(m_->Key(), {model::Master, b_->Key(), "02:00:00:00:09:02"});
    SetPairing(b_->Key(), {model::Backup, m_->Key(), "02:00:00:00:09:01"});
  }
  devicesim::SimDevice *m_ = nullptr, *b_ = nullptr;
};

// ---- screen creation ----

TEST_F(V1HandlersTest, TheMasterOfAMutualPairCreatesTheScreenOnBothWithOneNewId) {
  MutualPair();
  for (auto* sim : {m_, b_}) Record(*sim, "POST", "/api/v1/screen", Answer::Envelope(0, "ok", R"({"screenID":"x"})"));
  webtest::Response r =
      Call("POST", "/api/v1/screen", m_->Key(), R"({"screenID":"old","screenName":"S","unknown":1})");
  EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
  ASSERT_EQ(Journal(), (std::vector<std::string>{"B POST /api/v1/screen", "M POST /api/v1/screen"}));
  const std::vector<Arrival> arrivals = Arrivals();
  EXPECT_EQ(arrivals[0].request.body, arrivals[1].request.body);
  json created = json::parse(arrivals[0].request.body);
  const std::string id = created["screenID"];
  EXPECT_THAT(id, ::testing::MatchesRegex(R"(\{[0-9a-f-]{36}\})"));
  EXPECT_EQ(created["screenName"], "S");
  EXPECT_FALSE(created.contains("unknown"));  // members the record does not know are dropped

  // A failure on the peer stops before the device is touched.
  ClearJournal();
  Record(*b_, "POST", "/api/v1/screen", Answer::Envelope(12, "full"));
  r = Call("POST", "/api/v1/screen", m_->Key(), R"({"screenName":"S"})");
  EXPECT_THAT(r.body, ::testing::StartsWith(R"({"code":4,"data":null,"message":"creatScreen request failed: )"));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"B POST /api/v1/screen"}));
}

TEST_F(V1HandlersTest, TheBackupOfAMutualPairAnswersAfterAWhileAndSendsNothing) {
  MutualPair();
  for (auto* sim : {m_, b_}) Record(*sim, "POST", "/api/v1/screen", Answer::Envelope(0, "ok"));
  const auto start = std::chrono::steady_clock::now();
  webtest::Response r = Call("POST", "/api/v1/screen", b_->Key(), R"({"screenName":"S"})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);  // the master's time to create on both
  EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_TRUE(Journal().empty());
}

TEST_F(V1HandlersTest, ADeviceOutsideAMutualPairCreatesItsOwnScreen) {
  for (auto* sim : {m_, b_}) Record(*sim, "POST", "/api/v1/screen", Answer::Envelope(0, names_[sim->Key()]));
  // No records; then the peer's record points elsewhere; then the device is independent.
  const std::vector<std::vector<std::pair<std::string, model::BackupInfo>>> setups = {
      {},
      {{m_->Key(), {model::Master, b_->Key(), "b"}}, {b_->Key(), {model::Backup, "127.0.9.9:1", "m"}}},
      {{m_->Key(), {model::Independent, b_->Key(), "b"}}, {b_->Key(), {model::Backup, m_->Key(), "m"}}},
  };
  for (const auto& setup : setups) {
    ClearJournal();
    for (const auto& [key, info] : setup) SetPairing(key, info);
    webtest::Response r = Call("POST", "/api/v1/screen", m_->Key(), R"({"screenName":"S"})");
    EXPECT_EQ(r.body, R"({"code":0,"message":"M","data":null})");
    // The creation is mirrored by the general rules when a peer is recorded.
    EXPECT_EQ(Journal().back(), "M POST /api/v1/screen");
  }
}

// ---- hierarchy moves ----

TEST_F(V1HandlersTest, AHierarchyMoveIsAimedAtTheTargetScreensDeviceAndAnnounced) {
  devicesim::SimDevice& owner = Sim("O", "127.0.9.3");
  project_->SetScreen("T", {owner.Key()}, owner.Key());
  Record(*m_, "POST", "/api/v1/screen/hierarchy/update", Answer::Envelope(0, "ok"));
  const std::string move =
      R"({"moveType":1,"operands":{"screenIDs":["S1"]},"destination":{"screen":{"screenID":"T"}},"deviceKey":"x","y":2})";
  webtest::Response r = Call("POST", "/api/v1/screen/hierarchy/update", m_->Key(), move);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
  ASSERT_EQ(Journal().size(), 1u);
  json sent = json::parse(Arrivals()[0].request.body);
  EXPECT_EQ(sent["deviceKey"], owner.Key());
  EXPECT_EQ(sent["moveType"], 1);
  EXPECT_FALSE(sent.contains("y"));
  std::vector<testsupport::RecordedEvent> events = recorder_->Events(EventHierarchyUpdate);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].DataAs<std::string>(), m_->Key());

  // A failed forward keeps its 504; the move is announced and answered all the same.
  m_->Stop();
  r = Call("POST", "/api/v1/screen/hierarchy/update", m_->Key(), move);
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_EQ(recorder_->Events(EventHierarchyUpdate).size(), 2u);

  // A body that is no move is refused before anything happens.
  r = Call("POST", "/api/v1/screen/hierarchy/update", b_->Key(), R"({"moveType":"up"})");
  EXPECT_THAT(r.body, ::testing::StartsWith(R"({"code":4,"data":null,)"));
  EXPECT_EQ(recorder_->Events(EventHierarchyUpdate).size(), 2u);
}

// ---- lists of a pair ----

TEST_F(V1HandlersTest, TheLcdApplicationSeesBothDevicesDisplayParameters) {
  devicesim::SimDevice& lcd = Sim("L", "127.0.0.1");
  AddDevice(lcd.Key(), "02:00:00:00:09:0a");
  SetPairing(fmt::format("{}:{}", kOwnAddress, lcd.Port()), {model::Master, b_->Key(), "b"});
  lcd.On("GET", "/api/v1/screen/displayparams",
         Answer::Envelope(0, "ok",
                          R"({"list":[{"screenId":"X","brightness":59.94,"gamma":2.2},)"
                          R"({"screenId":"Y","brightness":1,"colorTemperature":6500}]})"));
  b_->On("GET", "/api/v1/screen/displayparams",
         Answer::Envelope(0, "ok",
                          R"({"list":[{"screenId":"Y","brightness":9},{"screenId":"Z","gamma":1.8},)"
                          R"({"screenId":"Z","gamma":1.9}]})"));
  webtest::Response r = Call("GET", "/api/v1/screen/displayparams", lcd.Key(), {}, {{"Device-Type", "LCDAPP"}});
  EXPECT_EQ(r.body,
            R"({"code":0,"data":[{"screenId":"X","brightness":59.94,"colorTemperature":0,"gamma":2.2},)"
            R"({"screenId":"Y","brightness":1,"colorTemperature":6500,"gamma":0},)"
            R"({"screenId":"Z","brightness":0,"colorTemperature":0,"gamma":1.8},)"
            R"({"screenId":"Z","brightness":0,"colorTemperature":0,"gamma":1.9}],"message":"Success"})");
  // A web client gets the device's own list.
  r = Call("GET", "/api/v1/screen/displayparams", lcd.Key());
  EXPECT_EQ(json::parse(r.body)["data"].size(), 2u);
  // A peer that fails leaves the own list.
  b_->On("GET", "/api/v1/screen/displayparams", Answer::Envelope(3, "busy"));
  r = Call("GET", "/api/v1/screen/displayparams", lcd.Key(), {}, {{"Device-Type", "LCDAPP"}});
  EXPECT_EQ(json::parse(r.body)["data"].size(), 2u);
  // An own list that cannot be read is the failure.
  lcd.On("GET", "/api/v1/screen/displayparams", Answer::Envelope(0, "ok", R"({"list":{}})"));
  r = Call("GET", "/api/v1/screen/displayparams", lcd.Key(), {}, {{"Device-Type", "LCDAPP"}});
  EXPECT_THAT(r.body, ::testing::StartsWith(R"({"code":3,"data":null,"message":"parseDisplayParamList)"));
}

TEST_F(V1HandlersTest, TheLcdApplicationSeesEmptyCabinetCountsFilledByThePeer) {
  devicesim::SimDevice& lcd = Sim("L", "127.0.0.1");
  AddDevice(lcd.Key(), "02:00:00:00:09:0a");
  SetPairing(fmt::format("{}:{}", kOwnAddress, lcd.Port()), {model::Backup, b_->Key(), "b"});
  lcd.On("GET", "/api/v1/screen/cabinet/count",
         Answer::Envelope(0, "ok", R"({"list":[{"ScreenID":"X","CabinetCount":0},{"ScreenID":"Y","CabinetCount":5}]})"));
  b_->On("GET", "/api/v1/screen/cabinet/count",
         Answer::Envelope(0, "ok",
                          R"({"list":[{"screenid":"X","cabinetcount":7},{"ScreenID":"Y","CabinetCount":9},)"
                          R"({"ScreenID":"W","CabinetCount":3}]})"));
  webtest::Response r = Call("GET", "/api/v1/screen/cabinet/count", lcd.Key(), {}, {{"Device-Type", "LCDAPP"}});
  EXPECT_EQ(r.body, R"({"code":0,"data":[{"ScreenID":"X","CabinetCount":7,"CabinetCountInBlackList":0},)"
                    R"({"ScreenID":"Y","CabinetCount":5,"CabinetCountInBlackList":0}],"message":"Success"})");
  r = Call("GET", "/api/v1/screen/cabinet/count", lcd.Key());
  EXPECT_EQ(r.body, R"({"code":0,"data":[{"ScreenID":"X","CabinetCount":0,"CabinetCountInBlackList":0},)"
                    R"({"ScreenID":"Y","CabinetCount":5,"CabinetCountInBlackList":0}],"message":"Success"})");
}

// ---- cabinet colours ----

TEST_F(V1HandlersTest, ColourChangesOnAMutualPairTellThePeer) {
  for (const char* path : {"/api/v1/device/cabinet/colortemperature", "/api/v1/device/cabinet/gamma"}) {
    ClearJournal();
    MutualPair();
    for (auto* sim : {m_, b_}) {
      Record(*sim, "PUT", path, Answer::Envelope(6, "device says"));
      Record(*sim, "PUT", "/api/v1/device/timestamp", Answer::Envelope(0, "ok"));
    }
    webtest::Response r = Call("PUT", path, b_->Key(), R"({"value":1})");
    EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
    ASSERT_EQ(Journal(), (std::vector<std::string>{fmt::format("B PUT {}", path), "M PUT /api/v1/device/timestamp"}));
    EXPECT_EQ(Arrivals()[0].request.body, R"({"value":1})");
    EXPECT_EQ(Arrivals()[1].request.body, "");

    // Not mutual: the device only, still answered with code 0.
    ClearJournal();
    SetPairing(m_->Key(), {model::Master, "127.0.9.9:1", "x"});
    r = Call("PUT", path, b_->Key(), R"({"value":2})");
    EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
    EXPECT_EQ(Journal(), (std::vector<std::string>{fmt::format("B PUT {}", path)}));
  }
  // A failed forward keeps its 504 status.
  b_->Stop();
  webtest::Response r = Call("PUT", "/api/v1/device/cabinet/gamma", b_->Key(), "{}");
  EXPECT_EQ(r.status, 504);
  EXPECT_THAT(r.body, ::testing::StartsWith(R"({"code":3,"data":null,)"));
}

// ---- preset phases ----

class V1PresetTest : public V1HandlersTest {
 protected:
  // Scripts the three phase routes on a device; `open` answers its open.
  void Phases(devicesim::SimDevice& sim, Answer open, std::chrono::milliseconds openDelay = 0ms) {
    const std::string name = names_[sim.Key()];
    sim.Handle(
        "POST", "/api/v1/preset/opendisplayeffect",
        [this, name, open, openDelay](const devicesim::RecordedRequest& r) {
          Note(name + " open", r);
          if (openDelay > 0ms) std::this_thread::sleep_for(openDelay);  // a slow device
          Note(name + " opened", r);
          return open;
        },
        true);
    for (const char* path : {"/api/v1/preset/current/screens/update", "/api/v1/preset/closedisplayeffect"}) {
      const std::string what = std::string(path).find("close") != std::string::npos ? " close" : " set";
      sim.Handle(
          "POST", path,
          [this, name, what](const devicesim::RecordedRequest& r) {
            Note(name + what, r);
            return Answer::Envelope(0, "ok");
          },
          true);
    }
  }
  void Note(const std::string& what, const devicesim::RecordedRequest& r) {
    std::lock_guard lock(journalMu_);
    journal_.push_back({what, r});
  }
  // The journal's steps in arrival order: "<device> <step>".
  std::vector<std::string> Steps() {
    std::lock_guard lock(journalMu_);
    std::vector<std::string> out;
    for (const Arrival& a : journal_) out.push_back(a.device);
    return out;
  }
  std::vector<devicesim::RecordedRequest> Of(const std::string& step) {
    std::lock_guard lock(journalMu_);
    std::vector<devicesim::RecordedRequest> out;
    for (const Arrival& a : journal_) {
      if (a.device == step) out.push_back(a.request);
    }
    return out;
  }
  static size_t IndexOf(const std::vector<std::string>& steps, const std::string& step, bool last = false) {
    size_t found = steps.size();
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i] == step) {
        found = i;
        if (!last) break;
      }
    }
    return found;
  }
};

TEST_F(V1PresetTest, AMasterListedAloneTakesItsBackupThroughTheThreePhases) {
  MutualPair();
  Phases(*m_, Answer::Envelope(0, "ok", R"({"effect":{"b":1,"a":2}})"));
  Phases(*b_, Answer::Envelope(0, "ok"), 300ms);  // a slow open with null data
  const std::string body = fmt::format(R"({{"deviceList":["{}"],"sequenceNumber":3,"screenIdList":["S"]}})", m_->Key());
  webtest::Response r = Call("POST", "/api/v1/preset/current/screens/update", m_->Key(), body);
  EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");

  const std::vector<std::string> steps = Steps();
  ASSERT_EQ(steps.size(), 8u) << ::testing::PrintToString(steps);
  // No set before every open ended, no close before every set.
  EXPECT_LT(IndexOf(steps, "B opened"), IndexOf(steps, "M set"));
  EXPECT_LT(IndexOf(steps, "B opened"), IndexOf(steps, "B set"));
  EXPECT_LT(std::max(IndexOf(steps, "M set"), IndexOf(steps, "B set")),
            std::min(IndexOf(steps, "M close"), IndexOf(steps, "B close")));
  const std::string extended =
      fmt::format(R"({{"deviceList":["{}","{}"],"sequenceNumber":3,"screenIdList":["S"]}})", m_->Key(), b_->Key());
  EXPECT_EQ(Of("M open")[0].body, extended);
  EXPECT_EQ(Of("B set")[0].body, extended);
  EXPECT_EQ(Of("M close")[0].body, R"({"effect":{"a":2,"b":1}})");
  EXPECT_EQ(Of("B close")[0].body, "null");  // what the open answered
}

TEST_F(V1PresetTest, APairListedTwiceRunsOverEachDeviceTwice) {
  MutualPair();
  Phases(*m_, Answer::Envelope(0, "ok", "1"));
  Phases(*b_, Answer::Envelope(0, "ok", "2"));
  const std::string body =
      fmt::format(R"({{"deviceList":["{}","{}"],"sequenceNumber":1}})", m_->Key(), b_->Key());
  (void)Call("POST", "/api/v1/preset/current/screens/update", m_->Key(), body);
  EXPECT_EQ(Of("M open").size(), 2u);
  EXPECT_EQ(Of("B open").size(), 2u);
  EXPECT_EQ(Of("M close").size(), 2u);
  EXPECT_EQ(json::parse(Of("M set")[0].body)["deviceList"],
            json::array({m_->Key(), b_->Key(), b_->Key(), m_->Key()}));
}

TEST_F(V1PresetTest, FailedOpensGetNoCloseAndKeysNotOnlineAreSkipped) {
  // B is paired with a peer whose key is not known yet; M's open fails.
  SetPairing(b_->Key(), {model::Backup, "", "m"});
  Phases(*m_, Answer::Envelope(8, "no effect"));
  Phases(*b_, Answer::Envelope(0, "ok", "{}"));
  // A device that answers but is not in the device table.
  devicesim::SimDevice& stranger = Sim("X", "127.0.9.7");
  Phases(stranger, Answer::Envelope(0, "ok", "{}"));
  const std::string body = fmt::format(R"({{"deviceList":["{}","{}","127.0.9.99:1","{}"],"sequenceNumber":1}})",
                                       m_->Key(), b_->Key(), stranger.Key());
  webtest::Response r = Call("POST", "/api/v1/preset/current/screens/update", m_->Key(), body);
  EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_EQ(Of("M set").size(), 1u);
  EXPECT_TRUE(Of("M close").empty());
  EXPECT_EQ(Of("B close").size(), 1u);
  EXPECT_TRUE(Of("X open").empty() && Of("X set").empty() && Of("X close").empty());
  // The bodies keep every listed key, the empty peer key included.
  EXPECT_EQ(json::parse(Of("B set")[0].body)["deviceList"],
            json::array({m_->Key(), b_->Key(), "127.0.9.99:1", stranger.Key(), ""}));

  // Without a list the request goes to its device as it is.
  ClearJournal();
  Record(*m_, "POST", "/api/v1/preset/current/screens/update", Answer::Envelope(5, "device"));
  r = Call("POST", "/api/v1/preset/current/screens/update", m_->Key(), R"({"deviceList":[],"sequenceNumber":1})");
  EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
  EXPECT_EQ(Journal(), (std::vector<std::string>{"M POST /api/v1/preset/current/screens/update"}));
  r = Call("POST", "/api/v1/preset/current/screens/update", m_->Key(), R"({"sequenceNumber":40000})");
  EXPECT_THAT(r.body, ::testing::StartsWith(R"({"code":4,"data":null,)"));
}

class V1PresetSilentTest : public V1ProxyTest {
 protected:
  void SetUp() override {
    V1ProxyTest::SetUp();
    handlerParm_ = R"({"requestTimeoutMs":200})";
    Start({"preset"});
  }
};

TEST_F(V1PresetSilentTest, ASilentDeviceCannotHoldAPhase) {
  devicesim::SimDevice& silent = Sim("S", "127.0.9.5");
  devicesim::SimDevice& quick = Sim("Q", "127.0.9.6");
  AddDevice(silent.Key(), "02:00:00:00:09:05");
  AddDevice(quick.Key(), "02:00:00:00:09:06");
  silent.On("POST", "/api/v1/preset/opendisplayeffect", Answer::Held());
  for (auto* sim : {&silent, &quick}) {
    Record(*sim, "POST", "/api/v1/preset/current/screens/update", Answer::Envelope(0, "ok"));
    Record(*sim, "POST", "/api/v1/preset/closedisplayeffect", Answer::Envelope(0, "ok"));
  }
  quick.On("POST", "/api/v1/preset/opendisplayeffect", Answer::Envelope(0, "ok"));
  const std::string body = fmt::format(R"({{"deviceList":["{}","{}"]}})", silent.Key(), quick.Key());
  webtest::Response r = Call("POST", "/api/v1/preset/current/screens/update", quick.Key(), body);
  EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":"Success"})");
  // The silent open was given up on: both were set, only the quick one closed.
  std::vector<std::string> journal = Journal();
  std::sort(journal.begin(), journal.end());
  EXPECT_EQ(journal, (std::vector<std::string>{"Q POST /api/v1/preset/closedisplayeffect",
                                               "Q POST /api/v1/preset/current/screens/update",
                                               "S POST /api/v1/preset/current/screens/update"}));
  silent.ReleaseHeld();
}

}  // namespace
}  // namespace pylora::proxy::v1test
