// A broker connection on paho-mqtt-cpp. Paho runs its callbacks on its own
// threads: they never wait on a token; the on-connect handling, which does,
// runs on a thread of the connection's own.
#include <mqtt/async_client.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "mqtt/cloud_auth.h"
#include "mqtt/cloud_http.h"
#include "mqtt/conn_manager.h"
#include "vyxcbb/vyxcore/core.h"

namespace paho = ::mqtt;

namespace pylora::mqtt {

namespace {

using namespace std::chrono_literals;

int64_t UnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// MQTT 3.1.1 refuses an empty publish topic or one with wildcards by
// dropping the session: such a publication never leaves this side.
bool PublishableTopic(const std::string& topic) {
  return !topic.empty() && topic.find_first_of("+#") == std::string::npos;
}

class Conn;

// What paho's callbacks reach: the connection until it lets go of them.
struct CallbackSink {
  std::shared_mutex mu;
  Conn* conn = nullptr;
};

class Conn final : public IConn {
 public:
  Conn(std::string authURL, ConnTimings timings) : authURL_(std::move(authURL)), timings_(timings) {}

  ~Conn() override {
    std::lock_guard lifecycle(lifecycleMu_);
    TearDown();
  }

  vyx::Error Init(const InitOptions& options, std::shared_ptr<TextQueue> queue, StateFunc state) override {
    if (options.Client.SN.empty()) return vyx::Error::New("SN cannot be empty");
    if (options.Bind.Node.empty()) return vyx::Error::New("node cannot be empty");
    auto logger = vyx::GetLoggerManager().GetDefaultLogger();
    if (!logger.ok()) return vyx::Error::Wrap(logger.error(), fmt::format("getLogger failed, err: {}", logger.error()));
    logger_ = logger.value();
    clientInfo_ = options.Client;
    node_ = options.Bind.Node;
    subscribes_ = options.Subscribe;
    rev_ = std::move(queue);
    connStatusChangeFunc_ = std::move(state);
    return {};
  }

  vyx::Error Connect() override {
    std::lock_guard lifecycle(lifecycleMu_);
    if (vyx::Error e = ConnectBroken()) {
      Log().Error("mqtt connectBroken err {}", e);
      return vyx::Error::Wrap(e, fmt::format("mqtt connectBroken err {}", e));
    }
    Log().Info("Conn Connect success  connectedNode {}", node_);
    return {};
  }

  bool ConnectStatus() override {
    std::lock_guard lock(mu_);
    return connectState_;
  }

  void Disconnect() override {
    Log().Info("Conn Disconnect");
    handover_.request_stop();  // before the lock: a connect in progress may wait on a delivery
    std::lock_guard lifecycle(lifecycleMu_);
    StopOnConnect();
    std::shared_ptr<paho::async_client> client;
    {
      std::lock_guard lock(mu_);
      client = client_;
    }
    if (client) {
      const PresetMessage& will = subscribes_.WillMessage;
      if (!will.Topic.empty()) (void)Publish(will.Topic, static_cast<uint8_t>(will.QoS), false, will.Text);
      try {
        client->disconnect(static_cast<int>(timings_.disconnectQuiesce.count()))
            ->wait_for(timings_.disconnectQuiesce + 1s);
      } catch (const std::exception& e) {
        Log().Warn("mqtt disconnect: {}", e.what());
      }
      std::lock_guard lock(mu_);
      client_.reset();
    }
    TearDown();
    std::lock_guard lock(mu_);
    connectState_ = false;
  }

  vyx::Error Publish(const std::string& topic, uint8_t qos, bool retained, const std::string& payload) override {
    std::shared_ptr<paho::async_client> client;
    {
      std::lock_guard lock(mu_);
      if (!connectState_ || !client_) return vyx::Error::New("invalid MQTT Client, not Connect");
      client = client_;
    }
    if (!PublishableTopic(topic)) {
      vyx::Error e = vyx::Error::New(fmt::format("invalid publish topic [{}]", topic));
      Log().Error("Publish failed for topic {}: {}", topic, e);
      return e;
    }
    Log().Info("publish topic[{}] msg:[{}]", topic, BlankPasswords(payload));
    try {
      auto token = client->publish(topic, payload.data(), payload.size(), qos, retained);
      if (!token->wait_for(timings_.publishWait)) {
        Log().Warn("Publish timeout after 3s for topic: {}", topic);
        return vyx::Error::New(fmt::format("publish timeout for topic {}", topic));
      }
    } catch (const std::exception& e) {
      Log().Error("Publish failed for topic {}: {}", topic, e.what());
      return vyx::Error::New(e.what());
    }
    return {};
  }

  // Offered; nothing in the bridge calls them.
  bool IsConnected() {
    std::lock_guard lock(mu_);
    return client_ && client_->is_connected();
  }
  void Unsubscribe(const std::string& topic) {
    std::shared_ptr<paho::async_client> client;
    {
      std::lock_guard lock(mu_);
      client = client_;
    }
    try {
      if (client) (void)client->unsubscribe(topic);
    } catch (const std::exception&) {
    }
  }

  // ---- paho's callbacks (its threads) --------------------------------------

  void OnConnected() {
    {
      std::lock_guard lock(eventMu_);
      ++pendingConnects_;
    }
    eventCv_.notify_all();
  }

  void OnConnectionLost(const std::string& cause) {
    // Paho gives no reason for most losses.
    const std::string why = cause.empty() ? "connection lost" : cause;
    Log().Error("Conn client connect lost {}", why);
    if (connStatusChangeFunc_) connStatusChangeFunc_(false, why);
  }

  void HandleMqttMsg(const paho::const_message_ptr& msg) {
    // QoS 1 was acknowledged by paho on receipt.
    const std::string& payload = msg->get_payload_str();
    // paho-mqtt-cpp 1.2 does not show a received message's id.
    Log().Info("receive message  qos:{} messageId: {} topic: {} data: {}", msg->get_qos(), 0, msg->get_topic(),
               BlankPasswords(payload));
    auto text = json::TryEncode(MQTTMessage{msg->get_topic(), msg->get_qos(), {payload}});
    if (!text.ok()) {
      Log().Error("receive message from topic {} is not JSON, dropped: {}", msg->get_topic(), text.error());
      return;
    }
    if (rev_ && !rev_->Push(std::move(text.value()), handover_.get_token())) {
      Log().Warn("receive message from topic {} dropped: the connection is closed", msg->get_topic());
    }
  }

 private:
  vyx::ILogger& Log() const { return logger_ ? *logger_ : *vyx::DefaultLogger(); }

  vyx::Error ConnectBroken() {
    auto nodeKey = GetAuthKey();
    if (!nodeKey.ok()) {
      Log().Error("getAuthKey err {}", nodeKey.error());
      return nodeKey.error();
    }
    auto credentials = GetAuthInfo(nodeKey.value());
    if (!credentials.ok()) {
      Log().Error("getAuthInfo err {}", credentials.error());
      return credentials.error();
    }
    ConnectInfo info;
    if (vyx::Error e = json::Decode(credentials.value(), &info)) {
      Log().Error("Unmarshal err {}", e);
      return e;
    }
    Log().Info("ConnectInfo get mqtt success host is:{}", info.Url);
    return ConnectBroker(info);
  }

  vyx::Result<AuthPublicKeyInfo> GetAuthKey() {
    auto body = CloudRequest("GET", authURL_, "", "", timings_.requestTimeout);
    AuthRsp keys;
    vyx::Error e = body.ok() ? json::Decode(body.value(), &keys) : body.error();
    if (e) {
      Log().Error("getAuthKey request failed: {}", e);
      return e;
    }
    Log().Debug("Auth key retrieved successfully");
    return ChooseNode(keys, node_);
  }

  vyx::Result<std::string> GetAuthInfo(const AuthPublicKeyInfo& key) {
    const std::string text = IdentityText(clientInfo_.ModelID, clientInfo_.SN, UnixMillis());
    auto cipher = EncryptIdentity(key.PublicKey, text, Log());
    if (!cipher.ok()) return cipher.error();
    Log().Info("authText [{}] ", text);
    auto body = CloudRequest("POST", key.MqttAuthUrl, json::Encode(AuthReq{cipher.value()}), "application/json",
                             timings_.requestTimeout);
    if (!body.ok()) return body.error();
    AuthInfo info;
    if (vyx::Error e = json::Decode(body.value(), &info)) return e;
    return RecoverCredentials(key.PublicKey, info, Log());
  }

  vyx::Error ConnectBroker(const ConnectInfo& info) {
    auto sink = std::make_shared<CallbackSink>();
    sink->conn = this;
    std::shared_ptr<paho::async_client> client;
    try {
      client = std::make_shared<paho::async_client>(info.Url, clientInfo_.SN, nullptr);
    } catch (const std::exception& e) {
      return BrokerFailed(info.Url, e.what());
    }
    client->set_connected_handler([sink](const std::string&) {
      std::shared_lock lock(sink->mu);
      if (sink->conn) sink->conn->OnConnected();
    });
    client->set_connection_lost_handler([sink](const std::string& cause) {
      std::shared_lock lock(sink->mu);
      if (sink->conn) sink->conn->OnConnectionLost(cause);
    });
    client->set_message_callback([sink](paho::const_message_ptr msg) {
      std::shared_lock lock(sink->mu);
      if (sink->conn) sink->conn->HandleMqttMsg(msg);
    });
    paho::connect_options options;
    options.set_mqtt_version(MQTTVERSION_3_1_1);
    options.set_user_name(info.Username);
    options.set_password(info.Password);
    options.set_keep_alive_interval(timings_.keepAlive);
    options.set_connect_timeout(timings_.connectTimeout);
    options.set_automatic_reconnect(1s, timings_.maxReconnectInterval);
    options.set_clean_session(true);
    const PresetMessage& will = subscribes_.WillMessage;
    if (!will.Topic.empty()) {
      options.set_will(paho::will_options(will.Topic, will.Text, static_cast<int>(static_cast<uint8_t>(will.QoS)), false));
    }
    if (info.Url.rfind("ssl://", 0) == 0 || info.Url.rfind("wss://", 0) == 0) {
      paho::ssl_options ssl;
      ssl.set_enable_server_cert_auth(true);
      ssl.set_verify(true);
      options.set_ssl(ssl);
    }
    {
      std::lock_guard lock(mu_);
      paho_ = client;
      sink_ = sink;
    }
    StartOnConnect();
    try {
      auto token = client->connect(options);
      if (!token->wait_for(timings_.connectTimeout + 5s)) {
        TearDown();
        return BrokerFailed(info.Url, "connect timed out");
      }
    } catch (const std::exception& e) {
      TearDown();
      return BrokerFailed(info.Url, e.what());
    }
    // The on-connect handling ends within its own bounded waits.
    const auto bound = timings_.subscribeWait * (subscribes_.Topics ? subscribes_.Topics->size() : 0) +
                       timings_.onConnectDelay + timings_.publishWait + timings_.connectTimeout;
    std::unique_lock lock(signalMu_);
    if (!signalCv_.wait_for(lock, bound, [&] { return connectedSignal_; })) {
      lock.unlock();
      TearDown();
      return vyx::Error::New("no connected signal from the MQTT client");
    }
    connectedSignal_ = false;  // taken
    return {};
  }

  vyx::Error BrokerFailed(const std::string& url, const std::string& why) {
    Log().Error("MQTT client connect to {} failed: {}", url, why);
    return vyx::Error::New(fmt::format("failed to connect to MQTT broker at {}: {}", url, why));
  }

  void StartOnConnect() {
    onConnect_ = std::jthread([this](std::stop_token st) {
      for (;;) {
        {
          std::unique_lock lock(eventMu_);
          eventCv_.wait(lock, st, [&] { return pendingConnects_ > 0; });
          if (st.stop_requested()) return;
          pendingConnects_ = 0;  // one handling serves connects that came together
        }
        HandleConnected(st);
      }
    });
  }

  void StopOnConnect() {
    if (!onConnect_.joinable()) return;
    onConnect_.request_stop();
    if (onConnect_.get_id() == std::this_thread::get_id()) {
      onConnect_.detach();
    } else {
      onConnect_.join();
    }
  }

  void HandleConnected(std::stop_token st) {
    struct Raise {
      Conn* self;
      ~Raise() {
        {
          std::lock_guard lock(self->signalMu_);
          self->connectedSignal_ = true;
        }
        self->signalCv_.notify_all();
      }
    } raise{this};
    Log().Info("Conn connected");
    std::shared_ptr<paho::async_client> client;
    {
      std::lock_guard lock(mu_);
      client_ = paho_;
      client = client_;
      connectState_ = true;
    }
    if (!client) return;
    SubscribeTopics(*client, st);
    {
      std::mutex m;
      std::unique_lock lock(m);
      std::condition_variable_any cv;
      (void)cv.wait_for(lock, st, timings_.onConnectDelay, [] { return false; });
      if (st.stop_requested()) return;
    }
    const PresetMessage& online = subscribes_.OnConnectMessage;
    (void)Publish(online.Topic, static_cast<uint8_t>(online.QoS), false, online.Text);
    Log().Info("Conn connected send online message");
    if (connStatusChangeFunc_) connStatusChangeFunc_(true, "");
  }

  void SubscribeTopics(paho::async_client& client, std::stop_token st) {
    Log().Info("start Subscribe");
    if (!subscribes_.Topics) return;
    for (const TopicInfo& topic : *subscribes_.Topics) {
      if (st.stop_requested()) return;
      Log().Info("subscribeTopics  {}", FormatTopic(topic));
      try {
        auto token = client.subscribe(topic.Topic, static_cast<int>(static_cast<uint8_t>(topic.QoS)));
        if (!token->wait_for(timings_.subscribeWait)) {
          Log().Warn("subscribe {} not answered within {} ms, the remaining topics are skipped", topic.Topic,
                     timings_.subscribeWait.count());
          return;
        }
      } catch (const std::exception& e) {
        Log().Error("subscribe {} failed: {}", topic.Topic, e.what());
      }
    }
  }

  // Lets go of paho: no callback reaches this connection afterwards.
  void TearDown() {
    handover_.request_stop();
    StopOnConnect();
    std::shared_ptr<CallbackSink> sink;
    std::shared_ptr<paho::async_client> paho;
    {
      std::lock_guard lock(mu_);
      sink = std::move(sink_);
      paho = std::move(paho_);
      client_.reset();
    }
    if (sink) {
      std::unique_lock lock(sink->mu);  // waits for a callback that is running
      sink->conn = nullptr;
    }
    paho.reset();
  }

  // Connect, Disconnect and the end of the connection run one at a time: the
  // manager's shutdown may disconnect while the client connects.
  std::mutex lifecycleMu_;
  const std::string authURL_;
  const ConnTimings timings_;
  vyx::LoggerPtr logger_;
  ClientInfo clientInfo_;
  std::string node_;
  SubscribeInfo subscribes_;
  std::shared_ptr<TextQueue> rev_;
  StateFunc connStatusChangeFunc_;

  std::mutex mu_;  // client_, connectState_, paho_, sink_
  std::shared_ptr<paho::async_client> client_;  // the connected client
  bool connectState_ = false;
  std::shared_ptr<paho::async_client> paho_;  // the client being connected or connected
  std::shared_ptr<CallbackSink> sink_;

  std::stop_source handover_;
  std::jthread onConnect_;
  std::mutex eventMu_;
  std::condition_variable_any eventCv_;
  int pendingConnects_ = 0;

  std::mutex signalMu_;
  std::condition_variable signalCv_;
  bool connectedSignal_ = false;
};

}  // namespace

std::shared_ptr<IConn> NewConn(std::string authURL, ConnTimings timings) {
  return std::make_shared<Conn>(std::move(authURL), timings);
}

}  // namespace pylora::mqtt
