// Many web clients on the real bridge, each with its own broker connection:
// what they cost in threads. The web clients are read by the test's own
// thread, so every thread the process gains is the server's.
#include <dirent.h>

#include <algorithm>

#include "plugin/servicehandler/mqtt/bridge/client_fixture.h"
#include "plugin/servicehandler/mqtt/bridge/raw_ws.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::mqtt {
namespace {

using mqtttest::PollUntil;
using mqtttest::RawWs;

size_t ProcessThreads() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(d);
  }
  return n;
}

size_t PoolThreads() {
  size_t n = 0;
  for (size_t p = 0; p < vyx::kPurposes; ++p) n += vyx::WorkerPool::For(static_cast<vyx::Purpose>(p)).Threads();
  return n;
}

struct Threads {
  size_t all = 0;
  size_t pools = 0;  // workers of the pools, each pool within its bound
  size_t Others() const { return all - std::min(all, pools); }
};

// A pool worker that starts while the process is counted is taken as a pool worker.
Threads CountThreads() {
  Threads t;
  const size_t before = PoolThreads();
  t.all = ProcessThreads();
  t.pools = std::max(before, PoolThreads());
  return t;
}

class CrowdTest : public ClientFixture {
 protected:
  static std::string InitCommand(const std::string& id) {
    return Command(100, id, 1,
                   fmt::format(R"({{"ClientId":"{0}","SN":"SN-{0}","ModelID":42,"Node":"node-main",)"
                               R"("Topics":[{{"Topic":"crowd/all","QoS":0}}]}})",
                               id));
  }

  static bool Has(const RawWs& ws, const std::string& part) {
    for (const std::string& text : ws.Texts()) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(CrowdTest, TwoHundredWebClientsWithBrokerConnectionsAddNoThread) {
  constexpr size_t kClients = 200;
  // One client first: the MQTT library's and the timers' threads start once
  // for the process, and the pools get going.
  auto first = RawWs::Open(port_, "/api/v1/mqtt/ws");
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->SendText(InitCommand("crowd-first")));
  ASSERT_TRUE(PollUntil({first.get()}, [&] { return Has(*first, R"("type":2,"code":100)"); }, 60s));
  ASSERT_TRUE(Has(*first, R"("ErrorCode":0)")) << first->Texts().back();
  const Threads before = CountThreads();

  std::vector<std::unique_ptr<RawWs>> crowd;
  std::vector<RawWs*> all{first.get()};
  for (size_t i = 0; i < kClients; ++i) {
    crowd.push_back(RawWs::Open(port_, "/api/v1/mqtt/ws"));
    ASSERT_TRUE(crowd.back()) << "client " << i;
    all.push_back(crowd.back().get());
    ASSERT_TRUE(crowd.back()->SendText(InitCommand(fmt::format("crowd-{}", i))));
    // The clients already open answer their pings meanwhile.
    for (RawWs* c : all) c->ReadAvailable();
  }
  const auto answered = [&] {
    return std::all_of(crowd.begin(), crowd.end(), [](const auto& c) { return Has(*c, R"("type":2,"code":100)"); });
  };
  ASSERT_TRUE(PollUntil(all, answered, 180s));
  for (size_t i = 0; i < kClients; ++i) {
    EXPECT_TRUE(Has(*crowd[i], R"({"Message":"","ErrorCode":0,"Data":{"status":"initialized"}})")) << "client " << i;
  }
  ASSERT_TRUE(testsupport::MqttPublish(broker_, "crowd/all", R"({"hello":1})"));
  const auto relayed = [&] {
    return std::all_of(all.begin(), all.end(), [](RawWs* c) { return Has(*c, R"("data":{"hello":1})"); });
  };
  ASSERT_TRUE(PollUntil(all, relayed, 60s));
  const Threads after = CountThreads();

  std::cout << fmt::format("threads before {} ({} pool workers), after {} web clients {} ({} pool workers)\n",
                           before.all, before.pools, kClients, after.all, after.pools);
  // Pool workers come and go within their pools' bounds; every other thread
  // was there before, give or take a worker that ends idle while counted.
  EXPECT_LE(after.Others(), before.Others() + 2);
}

}  // namespace
}  // namespace pylora::mqtt
