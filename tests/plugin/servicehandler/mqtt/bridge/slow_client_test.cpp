// A web client that does not keep up with what its broker connection
// delivers: it gets every message in order until it is let go with a close
// frame, never a stream with holes, and the other web clients go on.
#include <nlohmann/json.hpp>

#include "plugin/servicehandler/mqtt/bridge/bridge_fixture.h"
#include "plugin/servicehandler/mqtt/bridge/raw_ws.h"
#include "plugin/servicehandler/mqtt/bridge/ws_manager.h"

namespace pylora::mqtt {
namespace {

using mqtttest::PollUntil;
using mqtttest::RawWs;

class SlowClientTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // A client that reads nothing for a while is not dropped for its silence
    // or its stalled writes: only its queue decides when it is let go.
    EndpointTimings patient;
    patient.readDeadline = patient.writeDeadline = 120s;
    patient.pingPeriod = 40s;
    SetEndpointTimings(patient);
    ServerSetup setup;
    setup.connManager = mqtttest::kFakeConnManagerId;
    Start(setup);
    // The relayed messages' Debug lines would set the flood's pace.
    (void)vyx::GetLoggerManager().SetLoggerLevel("", vyx::Level::Info, vyx::Level::Fatal);
    manager_ = std::dynamic_pointer_cast<mqtttest::FakeConnManager>(vyx::FindObject(kConnManagerObject));
    ASSERT_TRUE(manager_);
  }

  void TearDown() override {
    BridgeFixture::TearDown();
    SetEndpointTimings({});
    (void)vyx::GetLoggerManager().SetLoggerLevel("", vyx::Level::Trace, vyx::Level::Fatal);
  }

  static std::string InitCommand(const std::string& id) {
    return fmt::format(R"({{"type":1,"code":100,"clientId":"{0}","requestId":1,)"
                       R"("data":{{"ClientId":"{0}","SN":"SN-{0}","Node":"node-main"}}}})",
                       id);
  }

  // The broker's n-th message, with a kilobyte of padding.
  static std::string Message(int n) {
    return fmt::format(R"({{"topic":"cloud/down","qos":0,"data":{{"n":{},"pad":"{}"}}}})", n, std::string(1024, 'x'));
  }

  // The numbers of the relayed messages a web client received, in order.
  static std::vector<int> Numbers(const std::vector<std::string>& texts) {
    std::vector<int> out;
    for (const std::string& t : texts) {
      auto j = nlohmann::json::parse(t);
      if (j["type"] == 4) out.push_back(j["data"]["data"]["n"].get<int>());
    }
    return out;
  }

  std::shared_ptr<mqtttest::FakeConnManager> manager_;
};

TEST_F(SlowClientTest, AClientPastItsQueueIsLetGoWithACloseFrameAndTheOthersGoOn) {
  // Reads nothing while the broker floods it.
  auto slow = RawWs::Open(port_, "/api/v1/mqtt/ws", 64 * 1024);
  ASSERT_TRUE(slow);
  ASSERT_TRUE(slow->SendText(InitCommand("slow")));
  ASSERT_TRUE(PollUntil({slow.get()}, [&] { return !slow->Texts().empty(); }, 10s));
  auto slowConn = manager_->WaitMade(0, 5s);
  ASSERT_TRUE(slowConn);
  auto& fast = Connect();
  ASSERT_TRUE(fast.Send(InitCommand("fast")));
  ASSERT_TRUE(fast.Next());
  auto fastConn = manager_->WaitMade(1, 5s);
  ASSERT_TRUE(fastConn);

  // Some 20 MB, far more than the connection's queue and the socket buffers
  // hold; meanwhile the other client gets each of its messages at once.
  constexpr int kFlood = 20000;
  int fastSent = 0;
  for (int n = 0; n < kFlood; ++n) {
    slowConn->Deliver(Message(n));
    if (n % 256 != 0) continue;
    fastConn->Deliver(Message(fastSent));
    auto got = fast.Next(5s);
    ASSERT_TRUE(got) << fastSent;
    ASSERT_EQ(Numbers({*got}), std::vector<int>{fastSent});
    ++fastSent;
  }
  ASSERT_TRUE(WaitLog("WARN web client slow at "));
  EXPECT_NE(Log().find("does not keep up (websocket send queue is full), disconnecting"), std::string::npos);

  // Then it reads: every message in order up to the close frame.
  ASSERT_TRUE(PollUntil({slow.get()}, [&] { return slow->Ended(); }, 60s));
  std::vector<int> got = Numbers(slow->Texts());
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), static_cast<size_t>(kFlood));
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<int>(i)) << "a hole before " << got[i];
  ASSERT_FALSE(slow->Frames().empty());
  EXPECT_EQ(slow->Frames().back().opcode, 0x8) << "no close frame";
}

}  // namespace
}  // namespace pylora::mqtt
