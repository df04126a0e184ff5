// A broker connection against a simulated cloud and a real mosquitto broker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "common/algorithms/log_capture.h"
#include "plugin/servicehandler/mqtt/bridge/cloud_sim.h"
#include "plugin/servicehandler/mqtt/bridge/conn_manager.h"
#include "support/child_process.h"
#include "support/mqtt_broker.h"
#include "support/silent_server.h"
#include "vyxcbb/vyxcore/event_loop.h"

namespace pylora::mqtt {
namespace {

using namespace std::chrono_literals;
using mqtttest::AuthMode;
using mqtttest::SimNode;
using mqtttest::TestKey;

// The state changes a connection reports, in order.
class States {
 public:
  StateFunc Func() {
    return [this](bool up, const std::string& text) {
      std::lock_guard lock(mu_);
      seen_.emplace_back(up, text);
      cv_.notify_all();
    };
  }
  std::vector<std::pair<bool, std::string>> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Waits until `n` changes were reported.
  bool WaitCount(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<bool, std::string>> seen_;
};

// What a connection hands on, in arrival order.
class Received {
 public:
  MessageSink Sink() {
    return [this](std::string message) {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(message));
      cv_.notify_all();
    };
  }
  std::optional<std::string> Pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    std::string item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> items_;
};

// The connection's steps, waited for: each ends within its own bounds.
vyx::Error ConnectNow(IConn& conn) {
  auto outcome = std::make_shared<std::promise<vyx::Error>>();
  auto future = outcome->get_future();
  conn.Connect([outcome](vyx::Error e) { outcome->set_value(std::move(e)); });
  if (future.wait_for(60s) != std::future_status::ready) return vyx::Error::New("connect never ended");
  return future.get();
}

vyx::Error PublishNow(IConn& conn, const std::string& topic, uint8_t qos, const std::string& payload) {
  auto outcome = std::make_shared<std::promise<vyx::Error>>();
  auto future = outcome->get_future();
  conn.Publish(topic, qos, false, payload, [outcome](vyx::Error e) { outcome->set_value(std::move(e)); });
  if (future.wait_for(10s) != std::future_status::ready) return vyx::Error::New("publish never ended");
  return future.get();
}

bool DisconnectNow(IConn& conn) {
  auto over = std::make_shared<std::promise<void>>();
  auto future = over->get_future();
  conn.Disconnect([over] { over->set_value(); });
  return future.wait_for(10s) == std::future_status::ready;
}

class ConnTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cloud_.Started()); }

  void TearDown() override {
    if (conn_) {
      EXPECT_TRUE(DisconnectNow(*conn_));
    }
  }

  SimNode Node(std::string identity, std::shared_ptr<TestKey> key, AuthMode mode = AuthMode::kGood) {
    SimNode n;
    n.identity = std::move(identity);
    n.key = std::move(key);
    n.mode = mode;
    n.username = broker_.User();
    n.password = broker_.Password();
    n.url = broker_.Running() ? broker_.Url() : "tcp://127.0.0.1:1";
    return n;
  }

  InitOptions Options(const std::string& node = "node-main") {
    InitOptions o;
    o.Client = {"web-1", "SN-0001", 42};
    o.Bind = {"operator", "operator-password", node};
    o.Subscribe.Topics = std::vector<TopicInfo>{{"cloud/SN-0001/down", 1}, {"cloud/all", 0}};
    o.Subscribe.OnConnectMessage = {"cloud/SN-0001/online", 1, R"({"online":true})"};
    o.Subscribe.WillMessage = {"cloud/SN-0001/will", 1, R"({"online":false})"};
    return o;
  }

  std::shared_ptr<IConn> MakeConn(const InitOptions& options, ConnTimings timings = {}) {
    conn_ = NewConn(cloud_.KeysUrl(), timings);
    vyx::Error e = conn_->Init(options, received_.Sink(), states_.Func());
    EXPECT_FALSE(e) << e.Text();
    return conn_;
  }

  static ConnTimings Quick() {
    ConnTimings t;
    t.onConnectDelay = 200ms;
    return t;
  }

  std::string Log() { return log_.Text(); }

  testsupport::DefaultLogCapture log_;
  testsupport::MosquittoBroker broker_;
  mqtttest::CloudSim cloud_;
  std::shared_ptr<TestKey> mainKey_ = TestKey::Rsa();
  Received received_;
  States states_;
  std::shared_ptr<IConn> conn_;
};

TEST_F(ConnTest, InitNeedsSerialNumberAndNode) {
  auto conn = NewConn(cloud_.KeysUrl());
  InitOptions o = Options();
  o.Client.SN.clear();
  EXPECT_EQ(conn->Init(o, received_.Sink(), {}).Text(), "SN cannot be empty");
  o = Options("");
  EXPECT_EQ(conn->Init(o, received_.Sink(), {}).Text(), "node cannot be empty");
}

TEST_F(ConnTest, BadCredentialRepliesFailTheConnectWithoutBroker) {
  auto other = TestKey::Rsa();
  struct Case {
    const char* name;
    std::function<void(SimNode&)> shape;
    std::string node;
    std::string error;  // of Connect
    std::string log;    // a line the failure logs
  } cases[] = {
      {"unknown node", {}, "node-x", "mqtt connectBroken err not found node node-x", "getAuthKey err not found node node-x"},
      {"non-RSA key", [](SimNode& n) { n.publicKeyText = TestKey::Ec()->PkixBase64(); }, "node-main",
       "mqtt connectBroken err public key type err", "ParsePKCS1PublicKey err public key type err"},
      {"key text not base64", [](SimNode& n) { n.publicKeyText = "not a key!"; }, "node-main",
       "mqtt connectBroken err public key type err", "getAuthInfo err public key type err"},
      {"broken key", [](SimNode& n) { n.publicKeyText = "AAECAwQF"; }, "node-main",
       "mqtt connectBroken err x509: failed to parse public key", "ParsePKCS1PublicKey err x509: failed to parse"},
      {"wrong signature", [](SimNode& n) { n.mode = AuthMode::kWrongSignature; }, "node-main",
       "mqtt connectBroken err VerifyPKCS1v15  err", "VerifyPKCS1v15 err crypto/rsa: verification error"},
      {"info not whole blocks", [](SimNode& n) { n.mode = AuthMode::kInfoNotMultiple; }, "node-main",
       "mqtt connectBroken err crypto/rsa: decryption error", "PubKeyDECRYPT err crypto/rsa: decryption error"},
      {"block above the modulus", [](SimNode& n) { n.mode = AuthMode::kBlockAboveModulus; }, "node-main",
       "mqtt connectBroken err crypto/rsa: decryption error", "PubKeyDECRYPT err crypto/rsa: decryption error"},
      {"credentials of another key", [&](SimNode& n) { n.key = other; n.publicKeyText = mainKey_->PkixBase64(); },
       "node-main", "mqtt connectBroken err crypto/rsa: decryption error", "getAuthInfo err crypto/rsa: decryption error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    SimNode main = Node("node-main", mainKey_);
    if (c.shape) c.shape(main);
    cloud_.SetNodes(main, {Node("node-slave", TestKey::Rsa())});
    auto conn = MakeConn(Options(c.node));
    vyx::Error e = ConnectNow(*conn);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.Text().starts_with(c.error)) << e.Text();
    EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
    EXPECT_NE(Log().find("mqtt connectBroken err "), std::string::npos);
    EXPECT_FALSE(conn->ConnectStatus());
    EXPECT_EQ(PublishNow(*conn, "cloud/x", 0, "{}").Text(), "invalid MQTT Client, not Connect");
  }
}

TEST_F(ConnTest, TheMainIdentityUsesTheMainKeyEvenWhenASlaveSharesIt) {
  auto slaveKey = TestKey::Rsa();
  cloud_.SetNodes(Node("node-main", mainKey_), {Node("node-b", slaveKey), Node("node-main", slaveKey)});
  auto conn = MakeConn(Options("node-main"));
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  vyx::Error e = ConnectNow(*conn);
  // The credentials are good; only the broker address leads nowhere.
  EXPECT_TRUE(e.Text().starts_with("mqtt connectBroken err failed to connect to MQTT broker at tcp://127.0.0.1:1: "))
      << e.Text();
  auto requests = cloud_.AuthRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].first, "node-main");
  // The main node decrypted the identity with its own key.
  const std::string prefix = "42||SN-0001||";
  ASSERT_EQ(requests[0].second.substr(0, prefix.size()), prefix);
  const int64_t millis = std::stoll(requests[0].second.substr(prefix.size()));
  EXPECT_GE(millis, before - 1000);
  EXPECT_LE(millis, before + 60000);
  EXPECT_NE(Log().find("authText [" + requests[0].second + "] "), std::string::npos);
  EXPECT_NE(Log().find("MQTT client connect to tcp://127.0.0.1:1 failed: "), std::string::npos);

  auto second = MakeConn(Options("node-b"));
  (void)ConnectNow(*second);
  requests = cloud_.AuthRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].first, "node-b");
  EXPECT_EQ(requests[1].second.substr(0, prefix.size()), prefix);
}

TEST_F(ConnTest, ConnectSubscribesAndSendsTheOnConnectMessageThreeSecondsLater) {
  ASSERT_TRUE(broker_.Start());
  testsupport::MqttWitness witness(broker_, "cloud/#");
  ASSERT_TRUE(witness.WaitSubscribed());
  cloud_.SetNodes(Node("node-main", mainKey_));
  auto conn = MakeConn(Options());
  const auto start = std::chrono::steady_clock::now();
  vyx::Error e = ConnectNow(*conn);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(e) << e.Text();
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 15s);
  EXPECT_TRUE(conn->ConnectStatus());
  EXPECT_TRUE(witness.WaitFor(R"(cloud/SN-0001/online {"online":true})"));
  ASSERT_TRUE(states_.WaitCount(1, 1s));
  EXPECT_EQ(states_.Seen()[0], std::make_pair(true, std::string()));

  // Both topics are subscribed; JSON payloads arrive as MQTT messages, others are dropped.
  ASSERT_TRUE(testsupport::MqttPublish(broker_, "cloud/SN-0001/down", "plain word", 1));
  ASSERT_TRUE(testsupport::MqttPublish(broker_, "cloud/SN-0001/down", R"({"cmd": "reboot"})", 1));
  ASSERT_TRUE(testsupport::MqttPublish(broker_, "cloud/all", "[1,2]", 0));
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    auto item = received_.Pop(5s);
    ASSERT_TRUE(item);
    got.push_back(*item);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0], R"({"topic":"cloud/SN-0001/down","qos":1,"data":{"cmd":"reboot"}})");
  EXPECT_EQ(got[1], R"({"topic":"cloud/all","qos":0,"data":[1,2]})");
  EXPECT_FALSE(received_.Pop(300ms));
  const std::string log = Log();
  EXPECT_NE(log.find("subscribeTopics  {Topic:cloud/SN-0001/down QoS:1}"), std::string::npos);
  EXPECT_NE(log.find("subscribeTopics  {Topic:cloud/all QoS:0}"), std::string::npos);
  EXPECT_NE(log.find("ConnectInfo get mqtt success host is:" + broker_.Url()), std::string::npos);
  EXPECT_NE(log.find("Conn Connect success  connectedNode node-main"), std::string::npos);
  // The broker login never shows.
  EXPECT_EQ(log.find(broker_.Password()), std::string::npos);
  EXPECT_EQ(log.find(broker_.User()), std::string::npos);
}

TEST_F(ConnTest, ABrokerRestartIsReportedAndTheTopicsAreSubscribedAgain) {
  ASSERT_TRUE(broker_.Start());
  cloud_.SetNodes(Node("node-main", mainKey_));
  auto conn = MakeConn(Options(), Quick());
  ASSERT_FALSE(ConnectNow(*conn));
  ASSERT_TRUE(states_.WaitCount(1, 1s));

  broker_.Stop();
  ASSERT_TRUE(states_.WaitCount(2, 10s));
  EXPECT_FALSE(states_.Seen()[1].first);
  EXPECT_FALSE(states_.Seen()[1].second.empty());
  EXPECT_TRUE(conn->ConnectStatus());  // the library is reconnecting

  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(states_.WaitCount(3, 30s));
  EXPECT_EQ(states_.Seen()[2], std::make_pair(true, std::string()));
  ASSERT_TRUE(testsupport::MqttPublish(broker_, "cloud/all", R"({"again":1})", 0));
  auto item = received_.Pop(5s);
  ASSERT_TRUE(item);
  EXPECT_EQ(*item, R"({"topic":"cloud/all","qos":0,"data":{"again":1}})");
}

TEST_F(ConnTest, DisconnectPublishesTheWillText) {
  ASSERT_TRUE(broker_.Start());
  testsupport::MqttWitness witness(broker_, "cloud/SN-0001/will");
  ASSERT_TRUE(witness.WaitSubscribed());
  cloud_.SetNodes(Node("node-main", mainKey_));
  auto conn = MakeConn(Options(), Quick());
  ASSERT_FALSE(ConnectNow(*conn));
  ASSERT_TRUE(DisconnectNow(*conn));
  EXPECT_TRUE(witness.WaitFor(R"(cloud/SN-0001/will {"online":false})"));
  EXPECT_FALSE(conn->ConnectStatus());
  EXPECT_EQ(PublishNow(*conn, "cloud/x", 0, "{}").Text(), "invalid MQTT Client, not Connect");
  ASSERT_TRUE(DisconnectNow(*conn));  // a second one only logs
  EXPECT_EQ(witness.Messages().size(), 1u);
}

TEST_F(ConnTest, InitWithoutWillOrOnConnectMessageConnects) {
  ASSERT_TRUE(broker_.Start());
  testsupport::MqttWitness witness(broker_, "#");
  ASSERT_TRUE(witness.WaitSubscribed());
  cloud_.SetNodes(Node("node-main", mainKey_));
  InitOptions o = Options();
  o.Subscribe.WillMessage = {};
  o.Subscribe.OnConnectMessage = {};
  auto conn = MakeConn(o, Quick());
  vyx::Error e = ConnectNow(*conn);
  ASSERT_FALSE(e) << e.Text();
  ASSERT_TRUE(states_.WaitCount(1, 1s));
  // The empty on-connect topic was not sent: the broker would have dropped the session.
  EXPECT_FALSE(states_.WaitCount(2, 1500ms));
  EXPECT_NE(Log().find("invalid publish topic []"), std::string::npos);
  ASSERT_TRUE(DisconnectNow(*conn));
  EXPECT_TRUE(witness.Messages().empty());
}

TEST_F(ConnTest, PublishWaitsForTheBrokerAndRefusesWildcardTopics) {
  ASSERT_TRUE(broker_.Start());
  testsupport::MqttWitness witness(broker_, "up/#");
  ASSERT_TRUE(witness.WaitSubscribed());
  cloud_.SetNodes(Node("node-main", mainKey_));
  auto conn = MakeConn(Options(), Quick());
  ASSERT_FALSE(ConnectNow(*conn));
  EXPECT_FALSE(PublishNow(*conn, "up/a", 1, R"({"password":"x","v":1})"));
  EXPECT_TRUE(witness.WaitFor(R"(up/a {"password":"x","v":1})"));
  EXPECT_NE(Log().find(R"(publish topic[up/a] msg:[{"password":"","v":1}])"), std::string::npos);
  EXPECT_EQ(PublishNow(*conn, "up/#", 0, "{}").Text(), "invalid publish topic [up/#]");
  EXPECT_FALSE(PublishNow(*conn, "up/b", 2, "{}"));
  EXPECT_TRUE(witness.WaitFor("up/b {}"));
  EXPECT_EQ(states_.Seen().size(), 1u);  // the session stayed up
}

TEST_F(ConnTest, ASilentCloudHoldsNoThreadAndEndsTheConnectAtItsTimeOutOrAtDisconnect) {
  testsupport::SilentServer silent;
  const std::string authURL = fmt::format("http://127.0.0.1:{}/mqtt/control/v2/", silent.Port());
  ConnTimings brief;
  brief.requestTimeout = 300ms;
  conn_ = NewConn(authURL, brief);
  ASSERT_FALSE(conn_->Init(Options(), received_.Sink(), states_.Func()));
  vyx::Error e = ConnectNow(*conn_);
  EXPECT_TRUE(e.Text().starts_with("mqtt connectBroken err ")) << e.Text();
  EXPECT_NE(Log().find("getAuthKey request failed: "), std::string::npos) << Log();

  ConnTimings patient;
  patient.requestTimeout = 60s;
  conn_ = NewConn(authURL, patient);
  ASSERT_FALSE(conn_->Init(Options(), received_.Sink(), states_.Func()));
  auto outcome = std::make_shared<std::promise<vyx::Error>>();
  auto future = outcome->get_future();
  conn_->Connect([outcome](vyx::Error failure) { outcome->set_value(std::move(failure)); });
  // The calling thread came back while the cloud keeps silent.
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(DisconnectNow(*conn_));
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << "the cloud request outlived the disconnect";
  EXPECT_EQ(future.get().Text(), "mqtt connectBroken err cloud exchange cancelled");
  conn_.reset();
}

TEST_F(ConnTest, TheLibrarysCallbackThreadNeverWaitsForTheLogWriter) {
  ASSERT_TRUE(broker_.Start());
  cloud_.SetNodes(Node("node-main", mainKey_));
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<bool> eventLoop;
  };
  auto seen = std::make_shared<Seen>();
  conn_ = NewConn(cloud_.KeysUrl(), Quick());
  MessageSink sink = [seen](std::string) {
    std::lock_guard lock(seen->mu);
    if (!seen->eventLoop) seen->eventLoop = vyx::OnEventLoopThread();
    seen->cv.notify_all();
  };
  ASSERT_FALSE(conn_->Init(Options(), sink, states_.Func()));
  ASSERT_FALSE(ConnectNow(*conn_));
  ASSERT_TRUE(testsupport::MqttPublish(broker_, "cloud/all", R"({"n":1})", 0));
  std::unique_lock lock(seen->mu);
  ASSERT_TRUE(seen->cv.wait_for(lock, 10s, [&] { return seen->eventLoop.has_value(); }));
  // Marked: a full log queue drops its lines instead of holding every connection's delivery.
  EXPECT_TRUE(*seen->eventLoop);
}

}  // namespace
}  // namespace pylora::mqtt
