// Bridge clients whose logins wait on a cloud that never answers: they hold
// up no other client. The web clients are read by the test's own thread.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>

#include "plugin/servicehandler/mqtt/bridge/bridge_fixture.h"
#include "plugin/servicehandler/mqtt/bridge/raw_ws.h"
#include "support/silent_server.h"

namespace pylora::mqtt {
namespace {

using mqtttest::PollUntil;
using mqtttest::RawWs;
using Clock = std::chrono::steady_clock;

class SilentCloudTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    ServerSetup setup;
    setup.authURL = fmt::format("http://127.0.0.1:{}/mqtt/control/v2/", cloud_->Port());
    // Longer than the test: the logins still wait when the last command is answered.
    setup.requestTimeout = 120;
    Start(setup);
  }

  static std::string Command(int code, const std::string& id, int64_t requestId, const std::string& data = "") {
    return fmt::format(R"({{"type":1,"code":{},"clientId":"{}","requestId":{}{}}})", code, id, requestId,
                       data.empty() ? "" : ",\"data\":" + data);
  }

  static std::string InitCommand(const std::string& id) {
    return Command(100, id, 1,
                   fmt::format(R"({{"ClientId":"{0}","SN":"SN-{0}","ModelID":42,"Node":"node-main"}})", id));
  }

  // Replies of `code` among a client's text messages.
  static std::vector<nlohmann::json> Replies(const RawWs& ws, int code) {
    std::vector<nlohmann::json> out;
    for (const std::string& text : ws.Texts()) {
      auto j = nlohmann::json::parse(text);
      if (j["type"] == 2 && j["code"] == code) out.push_back(std::move(j));
    }
    return out;
  }

  std::unique_ptr<testsupport::SilentServer> cloud_ = std::make_unique<testsupport::SilentServer>();
};

TEST_F(SilentCloudTest, LoginsWaitingOnASilentCloudDelayNoOtherClientsCommand) {
  constexpr size_t kWaiting = 64;
  std::vector<std::unique_ptr<RawWs>> waiting;
  std::vector<RawWs*> all;
  for (size_t i = 0; i < kWaiting; ++i) {
    waiting.push_back(RawWs::Open(port_, "/api/v1/mqtt/ws"));
    ASSERT_TRUE(waiting.back()) << "client " << i;
    all.push_back(waiting.back().get());
    ASSERT_TRUE(waiting.back()->SendText(InitCommand(fmt::format("login-{}", i))));
  }
  // Each login's first step is short: all of them wait on the cloud soon.
  EXPECT_TRUE(PollUntil(all, [&] { return LogCount("Initializing MQTT connection for client: login-") >= kWaiting; },
                        30s))
      << LogCount("Initializing MQTT connection for client: login-") << " logins began";

  // A web client keeps a window of status commands in flight, as a busy page
  // does; each is answered within a second of its sending.
  constexpr int64_t kCommands = 300;
  constexpr int64_t kWindow = 32;
  auto other = RawWs::Open(port_, "/api/v1/mqtt/ws");
  ASSERT_TRUE(other);
  all.push_back(other.get());
  std::map<int64_t, Clock::time_point> sentAt;
  std::map<int64_t, Clock::duration> took;
  int64_t next = 1;
  size_t read = 0;
  Clock::duration slowest{};
  while (static_cast<int64_t>(took.size()) < kCommands) {
    while (next <= kCommands && next - 1 - static_cast<int64_t>(took.size()) < kWindow) {
      sentAt[next] = Clock::now();
      ASSERT_TRUE(other->SendText(Command(101, "other", next)));
      ++next;
    }
    ASSERT_TRUE(PollUntil(all, [&] { return other->Frames().size() > read; }, 10s))
        << took.size() << " of " << kCommands << " status commands answered";
    const auto now = Clock::now();
    for (; read < other->Frames().size(); ++read) {
      const RawWs::Frame& frame = other->Frames()[read];
      ASSERT_EQ(frame.opcode, 1) << frame.payload;
      auto reply = nlohmann::json::parse(frame.payload);
      ASSERT_EQ(reply["code"], 101) << frame.payload;
      const int64_t id = reply["requestId"].get<int64_t>();
      ASSERT_TRUE(sentAt.count(id)) << frame.payload;
      EXPECT_TRUE(took.emplace(id, now - sentAt[id]).second) << "answered twice: " << id;
      slowest = std::max(slowest, now - sentAt[id]);
    }
  }
  EXPECT_LE(slowest, 1s) << "slowest status answer "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
  EXPECT_EQ(LogCount("Client message queue is full"), 0u);
  EXPECT_EQ(Replies(*other, 101).size(), static_cast<size_t>(kCommands));
  for (const auto& ws : waiting) EXPECT_TRUE(Replies(*ws, 100).empty()) << "a login ended early";

  // The cloud goes: every waiting login fails, and its client answers.
  cloud_.reset();
  const auto allEnded = [&] {
    return std::all_of(waiting.begin(), waiting.end(), [](const auto& ws) { return !Replies(*ws, 100).empty(); });
  };
  ASSERT_TRUE(PollUntil(all, allEnded, 60s));
  for (const auto& ws : waiting) EXPECT_EQ(Replies(*ws, 100)[0]["data"]["ErrorCode"], ErrCodeConnectionFailed);
}

}  // namespace
}  // namespace pylora::mqtt
