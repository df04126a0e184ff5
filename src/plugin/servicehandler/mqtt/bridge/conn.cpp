// A broker connection on the Paho MQTT C library. The cloud requests for its
// credentials run on the cloud I/O loop, and each request to the library
// completes through its callback or through a timer of ours, whichever comes
// first; what follows runs as a short job of the cloud pool: a connection
// holds no thread while it waits, and nothing here runs on the library's
// threads (they serve every connection) or on an I/O thread. The library
// is given only contexts of ours, which outlive its client handle, so no
// object is freed by one side while the other still uses it.
#include <MQTTAsync.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "common/request/device_io.h"
#include "plugin/servicehandler/mqtt/bridge/cloud_auth.h"
#include "plugin/servicehandler/mqtt/bridge/cloud_http.h"
#include "plugin/servicehandler/mqtt/bridge/conn_manager.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/event_loop.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::mqtt {

namespace {

using namespace std::chrono_literals;

// The outcome of a request that the library did not answer in time.
const vyx::Error& ErrNoAnswer = vyx::Error::Sentinel("no answer in time");

vyx::WorkerPool& Pool() { return vyx::WorkerPool::For(vyx::Purpose::Cloud); }

// Runs `job` on the cloud pool after `delay`; the timer only hands it over.
std::shared_ptr<DeviceTimer> After(std::chrono::steady_clock::duration delay, std::function<void()> job) {
  return DeviceIo::Shared()->After(delay, [job = std::move(job)]() mutable { Pool().Submit(std::move(job)); });
}

int64_t UnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string RcText(int rc) {
  const char* text = MQTTAsync_strerror(rc);
  return text != nullptr ? std::string(text) : fmt::format("MQTT error {}", rc);
}

// MQTT 3.1.1 refuses an empty publish topic or one with wildcards by
// dropping the session: such a publication never leaves this side.
bool PublishableTopic(const std::string& topic) {
  return !topic.empty() && topic.find_first_of("+#") == std::string::npos;
}

// Every callback of the library starts here: its threads serve every
// connection, so they never wait for room in the log queue.
void OnLibraryThread() { vyx::MarkEventLoopThread(); }

class Conn;

// What the library's callbacks reach. It outlives the client handle; the
// connection detaches it before the handle goes.
struct Sink {
  // A request in the library's hands; `then` is empty once it completed.
  struct Request {
    Sink* sink = nullptr;
    uint64_t id = 0;
    std::function<void(vyx::Error)> then;
    std::shared_ptr<DeviceTimer> timer;
  };

  vyx::ILogger& Log() const { return logger ? *logger : *vyx::DefaultLogger(); }

  // Waits for a callback that is running; later ones do nothing.
  void Detach() {
    std::unique_lock use(useMu);
    attached = false;
  }

  // Requests stay here until the library answered them (or the handle is
  // gone): a late answer still finds its context.
  std::mutex mu;
  std::map<uint64_t, std::unique_ptr<Request>> requests;
  uint64_t nextId = 0;

  std::shared_mutex useMu;  // shared by a running callback
  bool attached = true;
  std::weak_ptr<Conn> conn;
  vyx::LoggerPtr logger;
  MessageSink deliver;
  StateFunc state;
};

// A request answered by the library (its threads).
void Answered(void* context, vyx::Error result) {
  OnLibraryThread();
  auto* request = static_cast<Sink::Request*>(context);
  Sink& sink = *request->sink;
  std::function<void(vyx::Error)> then;
  std::shared_ptr<DeviceTimer> timer;
  {
    std::lock_guard lock(sink.mu);
    then = std::move(request->then);
    timer = std::move(request->timer);
    sink.requests.erase(request->id);  // the library never names it again
  }
  if (timer) timer->Cancel();
  if (then) Pool().Submit([then = std::move(then), result = std::move(result)] { then(result); });
}

void OnRequestSuccess(void* context, MQTTAsync_successData*) { Answered(context, {}); }

void OnRequestFailure(void* context, MQTTAsync_failureData* data) {
  std::string why;
  if (data != nullptr && data->message != nullptr) {
    why = data->message;
  } else {
    why = RcText(data != nullptr ? data->code : MQTTASYNC_FAILURE);
  }
  Answered(context, vyx::Error::New(std::move(why)));
}

// A request the library did not answer in time (cloud pool).
void Expired(const std::weak_ptr<Sink>& weak, uint64_t id, const std::string& why) {
  auto sink = weak.lock();
  if (!sink) return;
  std::function<void(vyx::Error)> then;
  {
    std::lock_guard lock(sink->mu);
    auto it = sink->requests.find(id);
    if (it == sink->requests.end()) return;
    then = std::move(it->second->then);
    it->second->timer.reset();
  }
  if (then) then(vyx::Error::Wrap(ErrNoAnswer, why));
}

template <class F>
void Guarded(const Sink& sink, const char* what, F&& f) {
  try {
    f();
  } catch (...) {
    sink.Log().Error("{} failed: {}", what, vyx::PanicValue(std::current_exception()));
  }
}

// Receive handling: the message is handed on without waiting (these threads
// serve every connection). QoS 1 was acknowledged by the library on receipt.
int OnMessageArrived(void* context, char* topicName, int topicLen, MQTTAsync_message* message) {
  OnLibraryThread();
  auto* sink = static_cast<Sink*>(context);
  Guarded(*sink, "receive message", [&] {
    std::shared_lock use(sink->useMu);
    if (!sink->attached) return;
    std::string topic = topicLen > 0 ? std::string(topicName, static_cast<size_t>(topicLen)) : std::string(topicName);
    std::string payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    sink->Log().Info("receive message  qos:{} messageId: {} topic: {} data: {}", message->qos, message->msgid,
                     vyx::Quote(topic), vyx::Quote(BlankPasswords(payload)));
    auto text = json::TryEncode(MQTTMessage{topic, message->qos, {std::move(payload)}});
    if (!text.ok()) {
      sink->Log().Error("receive message from topic {} is not JSON, dropped: {}", topic, text.error());
      return;
    }
    if (sink->deliver) sink->deliver(std::move(text.value()));
  });
  MQTTAsync_freeMessage(&message);
  MQTTAsync_free(topicName);
  return 1;
}

void OnConnectionLost(void* context, char* cause) {
  OnLibraryThread();
  auto* sink = static_cast<Sink*>(context);
  Guarded(*sink, "connection lost", [&] {
    std::shared_lock use(sink->useMu);
    if (!sink->attached) return;
    // The library gives no reason for most losses.
    const std::string why = cause != nullptr && *cause != '\0' ? std::string(cause) : "connection lost";
    sink->Log().Error("Conn client connect lost {}", why);
    if (sink->state) sink->state(false, why);
  });
}

void OnConnected(void* context, char*);

class Conn final : public IConn, public std::enable_shared_from_this<Conn> {
 public:
  Conn(std::string authURL, ConnTimings timings)
      : authURL_(std::move(authURL)), timings_(timings), sink_(std::make_shared<Sink>()) {}

  // The handle goes on the cloud pool: this may run wherever the last owner lets go.
  ~Conn() override {
    MQTTAsync handle = nullptr;
    {
      std::lock_guard paho(pahoMu_);
      handle = std::exchange(handle_, nullptr);
    }
    if (handle != nullptr) {
      Pool().Submit([handle, sink = sink_]() mutable {
        sink->Detach();
        MQTTAsync_destroy(&handle);
      });
    }
  }

  void Attach() { sink_->conn = weak_from_this(); }

  vyx::Error Init(const InitOptions& options, MessageSink sink, StateFunc state) override {
    if (options.Client.SN.empty()) return vyx::Error::New("SN cannot be empty");
    if (options.Bind.Node.empty()) return vyx::Error::New("node cannot be empty");
    auto logger = vyx::GetLoggerManager().GetDefaultLogger();
    if (!logger.ok()) return vyx::Error::Wrap(logger.error(), fmt::format("getLogger failed, err: {}", logger.error()));
    clientInfo_ = options.Client;
    node_ = options.Bind.Node;
    subscribes_ = options.Subscribe;
    std::unique_lock use(sink_->useMu);
    sink_->logger = logger.value();
    sink_->deliver = std::move(sink);
    sink_->state = std::move(state);
    return {};
  }

  void Connect(Done done) override {
    auto finish = [self = shared_from_this(), done = std::move(done)](vyx::Error e) {
      if (e) {
        self->Log().Error("mqtt connectBroken err {}", e);
        done(vyx::Error::Wrap(e, fmt::format("mqtt connectBroken err {}", e)));
        return;
      }
      self->Log().Info("Conn Connect success  connectedNode {}", self->node_);
      done({});
    };
    FetchCredentials([self = shared_from_this(), finish](vyx::Result<ConnectInfo> credentials) {
      if (!credentials.ok()) return finish(credentials.error());
      self->ConnectBroker(std::move(credentials.value()), finish);
    });
  }

  bool ConnectStatus() override {
    std::lock_guard lock(mu_);
    return connectState_;
  }

  void Disconnect(std::function<void()> done) override {
    Log().Info("Conn Disconnect");
    bool hadClient = false;
    Done waitingConnect;
    std::shared_ptr<cloudhttp::Exchange> cloud;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      hadClient = client_;
      waitingConnect = std::move(connectDone_);
      cloud = std::move(cloud_);
    }
    if (cloud) cloud->Cancel();
    if (waitingConnect) waitingConnect(vyx::Error::New("disconnected while connecting"));
    auto finish = [self = shared_from_this(), done = std::move(done)] {
      self->TearDown();
      {
        std::lock_guard lock(self->mu_);
        self->client_ = false;
        self->connectState_ = false;
      }
      if (done) done();
    };
    if (!hadClient) return finish();
    auto disconnect = [self = shared_from_this(), finish = std::move(finish)](const vyx::Error&) {
      const int quiesce = static_cast<int>(self->timings_.disconnectQuiesce.count());
      self->Start(
          self->timings_.disconnectQuiesce + 1s, "disconnect timed out",
          [quiesce](MQTTAsync handle, void* context) {
            MQTTAsync_disconnectOptions o = MQTTAsync_disconnectOptions_initializer;
            o.timeout = quiesce;
            o.onSuccess = &OnRequestSuccess;
            o.onFailure = &OnRequestFailure;
            o.context = context;
            return MQTTAsync_disconnect(handle, &o);
          },
          [self, finish](const vyx::Error& e) {
            if (e) self->Log().Warn("mqtt disconnect: {}", e);
            finish();
          });
    };
    const PresetMessage& will = subscribes_.WillMessage;
    if (will.Topic.empty()) return disconnect({});
    Publish(will.Topic, static_cast<uint8_t>(will.QoS), false, will.Text, std::move(disconnect));
  }

  void Publish(const std::string& topic, uint8_t qos, bool retained, const std::string& payload, Done done) override {
    bool connected = false;
    {
      std::lock_guard lock(mu_);
      connected = connectState_ && client_;
    }
    if (!connected) return done(vyx::Error::New("invalid MQTT Client, not Connect"));
    if (!PublishableTopic(topic)) {
      vyx::Error e = vyx::Error::New(fmt::format("invalid publish topic [{}]", topic));
      Log().Error("Publish failed for topic {}: {}", topic, e);
      return done(e);
    }
    Log().Info("publish topic[{}] msg:[{}]", vyx::Quote(topic), vyx::Quote(BlankPasswords(payload)));
    Start(
        timings_.publishWait, "publish",
        [&](MQTTAsync handle, void* context) {
          MQTTAsync_message m = MQTTAsync_message_initializer;
          m.payload = const_cast<char*>(payload.data());  // copied by the library
          m.payloadlen = static_cast<int>(payload.size());
          m.qos = qos;
          m.retained = retained ? 1 : 0;
          MQTTAsync_responseOptions o = MQTTAsync_responseOptions_initializer;
          o.onSuccess = &OnRequestSuccess;
          o.onFailure = &OnRequestFailure;
          o.context = context;
          return MQTTAsync_sendMessage(handle, topic.c_str(), &m, &o);
        },
        [self = shared_from_this(), topic, done = std::move(done)](const vyx::Error& e) {
          if (e.Is(ErrNoAnswer)) {
            self->Log().Warn("Publish timeout after 3s for topic: {}", topic);
            return done(vyx::Error::New(fmt::format("publish timeout for topic {}", topic)));
          }
          if (e) self->Log().Error("Publish failed for topic {}: {}", topic, e);
          done(e);
        });
  }

  // Offered; nothing in the bridge calls them.
  bool IsConnected() {
    std::lock_guard paho(pahoMu_);
    std::lock_guard lock(mu_);
    return client_ && handle_ != nullptr && MQTTAsync_isConnected(handle_) != 0;
  }
  void Unsubscribe(const std::string& topic) {
    std::lock_guard paho(pahoMu_);
    if (handle_ != nullptr) (void)MQTTAsync_unsubscribe(handle_, topic.c_str(), nullptr);
  }

  // ---- the on-connect handling, after every connect (cloud pool) -------------

  void OnConnectedStep() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      // One handling serves connects that come while it runs.
      if (handling_) {
        handleAgain_ = true;
        return;
      }
      handling_ = true;
      client_ = true;
      connectState_ = true;
    }
    Log().Info("Conn connected");
    Log().Info("start Subscribe");
    SubscribeFrom(0);
  }

 private:
  vyx::ILogger& Log() const { return sink_->Log(); }

  bool Stopping() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  // Starts a request of the library; `then` gets its outcome once: the
  // library's, or `what` wrapped as no answer after `limit`.
  template <class Issue>
  void Start(std::chrono::milliseconds limit, std::string what, Issue&& issue, std::function<void(vyx::Error)> then) {
    auto owned = std::make_unique<Sink::Request>();
    Sink::Request* request = owned.get();
    uint64_t id = 0;
    {
      std::lock_guard lock(sink_->mu);
      id = ++sink_->nextId;
      request->sink = sink_.get();
      request->id = id;
      request->then = std::move(then);
      request->timer = After(limit, [weak = std::weak_ptr<Sink>(sink_), id, what = std::move(what)] {
        Expired(weak, id, what);
      });
      sink_->requests.emplace(id, std::move(owned));
    }
    int rc = MQTTASYNC_DISCONNECTED;
    {
      std::lock_guard paho(pahoMu_);
      if (handle_ != nullptr) rc = issue(handle_, static_cast<void*>(request));
    }
    if (rc == MQTTASYNC_SUCCESS) return;
    // Refused: the library will not answer it.
    std::function<void(vyx::Error)> refused;
    std::shared_ptr<DeviceTimer> timer;
    {
      std::lock_guard lock(sink_->mu);
      if (auto it = sink_->requests.find(id); it != sink_->requests.end()) {
        refused = std::move(it->second->then);
        timer = std::move(it->second->timer);
        sink_->requests.erase(it);
      }
    }
    if (timer) timer->Cancel();
    if (refused) refused(vyx::Error::New(RcText(rc)));
  }

  template <class T>
  using Then = std::function<void(vyx::Result<T>)>;

  // Each step goes on as a job of the cloud pool once its answer is in.
  void FetchCredentials(Then<ConnectInfo> then) {
    GetAuthKey([self = shared_from_this(), then](vyx::Result<AuthPublicKeyInfo> nodeKey) {
      if (!nodeKey.ok()) {
        self->Log().Error("getAuthKey err {}", nodeKey.error());
        return then(nodeKey.error());
      }
      self->GetAuthInfo(nodeKey.value(), [self, then](vyx::Result<std::string> credentials) {
        if (!credentials.ok()) {
          self->Log().Error("getAuthInfo err {}", credentials.error());
          return then(credentials.error());
        }
        ConnectInfo info;
        if (vyx::Error e = json::Decode(credentials.value(), &info)) {
          self->Log().Error("Unmarshal err {}", e);
          return then(e);
        }
        self->Log().Info("ConnectInfo get mqtt success host is:{}", info.Url);
        then(std::move(info));
      });
    });
  }

  void GetAuthKey(Then<AuthPublicKeyInfo> then) {
    Track(CloudRequest("GET", authURL_, "", "", timings_.requestTimeout,
                       [self = shared_from_this(), then](vyx::Result<std::string> body) {
                         AuthRsp keys;
                         vyx::Error e = body.ok() ? json::Decode(body.value(), &keys) : body.error();
                         if (e) {
                           self->Log().Error("getAuthKey request failed: {}", e);
                           return then(e);
                         }
                         self->Log().Debug("Auth key retrieved successfully");
                         then(ChooseNode(keys, self->node_));
                       }));
  }

  void GetAuthInfo(const AuthPublicKeyInfo& key, Then<std::string> then) {
    const std::string text = IdentityText(clientInfo_.ModelID, clientInfo_.SN, UnixMillis());
    auto cipher = EncryptIdentity(key.PublicKey, text, Log());
    if (!cipher.ok()) return then(cipher.error());
    Log().Info("authText [{}] ", text);
    Track(CloudRequest("POST", key.MqttAuthUrl, json::Encode(AuthReq{cipher.value()}), "application/json",
                       timings_.requestTimeout,
                       [self = shared_from_this(), publicKey = key.PublicKey, then](vyx::Result<std::string> body) {
                         if (!body.ok()) return then(body.error());
                         AuthInfo info;
                         if (vyx::Error e = json::Decode(body.value(), &info)) return then(e);
                         then(RecoverCredentials(publicKey, info, self->Log()));
                       }));
  }

  // Keeps the cloud request in flight for a disconnect to cancel.
  void Track(std::shared_ptr<cloudhttp::Exchange> exchange) {
    bool stopping = false;
    {
      std::lock_guard lock(mu_);
      stopping = stopping_;
      if (!stopping) cloud_ = exchange;
    }
    if (stopping && exchange) exchange->Cancel();
  }

  void ConnectBroker(ConnectInfo info, std::function<void(vyx::Error)> finish) {
    if (Stopping()) return finish(vyx::Error::New("disconnected while connecting"));
    credentials_ = std::move(info);
    const std::string url = credentials_.Url;
    MQTTAsync handle = nullptr;
    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    int rc = MQTTAsync_createWithOptions(&handle, url.c_str(), clientInfo_.SN.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                                         nullptr, &create);
    if (rc == MQTTASYNC_SUCCESS) {
      rc = MQTTAsync_setCallbacks(handle, sink_.get(), &OnConnectionLost, &OnMessageArrived, nullptr);
    }
    if (rc == MQTTASYNC_SUCCESS) rc = MQTTAsync_setConnected(handle, sink_.get(), &OnConnected);
    if (rc != MQTTASYNC_SUCCESS) {
      if (handle != nullptr) MQTTAsync_destroy(&handle);
      return finish(BrokerFailed(url, RcText(rc)));
    }
    {
      std::lock_guard paho(pahoMu_);
      handle_ = handle;
    }
    {
      std::lock_guard lock(mu_);
      // Taken by the first on-connect handling, or by a failure below.
      connectDone_ = std::move(finish);
    }
    Start(
        timings_.connectTimeout + 5s, "connect timed out",
        [this](MQTTAsync h, void* context) {
          MQTTAsync_connectOptions o = MQTTAsync_connectOptions_initializer;
          o.MQTTVersion = MQTTVERSION_3_1_1;
          o.username = credentials_.Username.c_str();
          o.password = credentials_.Password.c_str();
          o.keepAliveInterval = static_cast<int>(timings_.keepAlive.count());
          o.connectTimeout = static_cast<int>(timings_.connectTimeout.count());
          o.cleansession = 1;
          o.automaticReconnect = 1;
          o.minRetryInterval = 1;
          o.maxRetryInterval = static_cast<int>(timings_.maxReconnectInterval.count());
          MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
          const PresetMessage& preset = subscribes_.WillMessage;
          if (!preset.Topic.empty()) {
            will.topicName = preset.Topic.c_str();
            will.message = preset.Text.c_str();
            will.qos = static_cast<int>(static_cast<uint8_t>(preset.QoS));
            will.retained = 0;
            o.will = &will;
          }
          MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
          const std::string& u = credentials_.Url;
          if (u.rfind("ssl://", 0) == 0 || u.rfind("wss://", 0) == 0) {
            ssl.enableServerCertAuth = 1;
            ssl.verify = 1;
            o.ssl = &ssl;
          }
          o.onSuccess = &OnRequestSuccess;
          o.onFailure = &OnRequestFailure;
          o.context = context;
          return MQTTAsync_connect(h, &o);
        },
        [self = shared_from_this(), url](const vyx::Error& e) {
          // Success goes on in the on-connect handling.
          if (e) self->ConnectFailed(self->BrokerFailed(url, e.Is(ErrNoAnswer) ? "connect timed out" : e.Text()));
        });
    // The on-connect handling ends within its own waits; a connect that
    // never sees it fails once they have all passed.
    const size_t topics = subscribes_.Topics ? subscribes_.Topics->size() : 0;
    const auto bound = timings_.connectTimeout + 5s + timings_.subscribeWait * topics + timings_.onConnectDelay +
                       timings_.publishWait + 5s;
    (void)After(bound, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->ConnectFailed(vyx::Error::New("no connected signal from the MQTT client"));
    });
  }

  // Fails a Connect that still waits; one that has ended is left alone.
  void ConnectFailed(const vyx::Error& failure) {
    Done done;
    {
      std::lock_guard lock(mu_);
      done = std::move(connectDone_);
    }
    if (!done) return;
    TearDown();
    done(failure);
  }

  vyx::Error BrokerFailed(const std::string& url, const std::string& why) {
    Log().Error("MQTT client connect to {} failed: {}", url, why);
    return vyx::Error::New(fmt::format("failed to connect to MQTT broker at {}: {}", url, why));
  }

  void SubscribeFrom(size_t index) {
    if (Stopping()) return EndHandling();
    if (!subscribes_.Topics || index >= subscribes_.Topics->size()) return WaitBeforeOnline();
    const TopicInfo& topic = (*subscribes_.Topics)[index];
    Log().Info("subscribeTopics  {}", FormatTopic(topic));
    const int qos = static_cast<int>(static_cast<uint8_t>(topic.QoS));
    Start(
        timings_.subscribeWait, "subscribe",
        [&](MQTTAsync handle, void* context) {
          MQTTAsync_responseOptions o = MQTTAsync_responseOptions_initializer;
          o.onSuccess = &OnRequestSuccess;
          o.onFailure = &OnRequestFailure;
          o.context = context;
          return MQTTAsync_subscribe(handle, topic.Topic.c_str(), qos, &o);
        },
        [self = shared_from_this(), index, name = topic.Topic](const vyx::Error& e) {
          if (e.Is(ErrNoAnswer)) {
            self->Log().Warn("subscribe {} not answered within {} ms, the remaining topics are skipped", name,
                             self->timings_.subscribeWait.count());
            return self->WaitBeforeOnline();
          }
          if (e) self->Log().Error("subscribe {} failed: {}", name, e);
          self->SubscribeFrom(index + 1);
        });
  }

  void WaitBeforeOnline() {
    (void)After(timings_.onConnectDelay, [self = shared_from_this()] { self->PublishOnline(); });
  }

  void PublishOnline() {
    if (Stopping()) return EndHandling();
    const PresetMessage& online = subscribes_.OnConnectMessage;
    Publish(online.Topic, static_cast<uint8_t>(online.QoS), false, online.Text,
            [self = shared_from_this()](const vyx::Error&) {
              self->Log().Info("Conn connected send online message");
              if (!self->Stopping()) {
                std::shared_lock use(self->sink_->useMu);
                if (self->sink_->state) self->sink_->state(true, "");
              }
              self->EndHandling();
            });
  }

  // Raises the connected signal: a Connect waiting for it succeeds.
  void EndHandling() {
    Done done;
    bool again = false;
    {
      std::lock_guard lock(mu_);
      done = std::move(connectDone_);
      again = std::exchange(handleAgain_, false) && !stopping_;
      handling_ = false;
    }
    if (done) done({});
    if (again) OnConnectedStep();
  }

  // Lets go of the library: no callback reaches this connection afterwards.
  void TearDown() {
    MQTTAsync handle = nullptr;
    {
      std::lock_guard paho(pahoMu_);
      handle = std::exchange(handle_, nullptr);
    }
    sink_->Detach();
    if (handle != nullptr) MQTTAsync_destroy(&handle);
  }

  const std::string authURL_;
  const ConnTimings timings_;
  ClientInfo clientInfo_;
  std::string node_;
  SubscribeInfo subscribes_;
  ConnectInfo credentials_;  // the texts the library reads while it connects

  std::mutex mu_;
  bool client_ = false;  // the library client, set by every on-connect handling
  bool connectState_ = false;
  bool stopping_ = false;  // Disconnect began
  bool handling_ = false, handleAgain_ = false;
  Done connectDone_;  // a Connect waiting for the connected signal
  std::shared_ptr<cloudhttp::Exchange> cloud_;  // the last credentials request

  std::mutex pahoMu_;  // handle_ and every call into the library with it
  MQTTAsync handle_ = nullptr;
  const std::shared_ptr<Sink> sink_;
};

void OnConnected(void* context, char*) {
  OnLibraryThread();
  auto* sink = static_cast<Sink*>(context);
  Guarded(*sink, "on-connect", [&] {
    std::shared_lock use(sink->useMu);
    if (!sink->attached) return;
    Pool().Submit([weak = sink->conn] {
      if (auto conn = weak.lock()) conn->OnConnectedStep();
    });
  });
}

}  // namespace

std::shared_ptr<IConn> NewConn(std::string authURL, ConnTimings timings) {
  auto conn = std::make_shared<Conn>(std::move(authURL), timings);
  conn->Attach();
  return conn;
}

}  // namespace pylora::mqtt
