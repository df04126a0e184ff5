// The waits for a peer that is not online yet, over an in-memory data
// center: one wait per pairing record, and a wait never undone by the store
// that started it.
#include "plugin/protocolhandler/http/proxy/v1_0/device/pairing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "support/wait.h"

namespace pylora::model {
inline void PrintTo(const BackupInfo& b, std::ostream* os) { *os << b.String(); }
}  // namespace pylora::model

namespace pylora::proxy::v1_0 {
namespace {

using namespace std::chrono_literals;

// The device table and pairing records as plain maps.
class MemoryDataCenter final : public DataCenter {
 public:
  vyx::Error DeleteData(DataTag tag, const DataKeys& keys) override {
    std::lock_guard lock(mu_);
    if (!keys.empty()) tags_[tag].erase(keys.front());
    return {};
  }
  vyx::Result<Value> GetData(DataTag tag, const DataKeys& keys) override {
    std::lock_guard lock(mu_);
    const auto& entries = tags_[tag];
    if (keys.empty()) return Value(KeyMap{entries});
    auto it = entries.find(keys.front());
    if (it == entries.end()) return vyx::Error::New("key not found");
    return it->second;
  }
  vyx::Result<Value> SetData(DataTag tag, const Value& value, const DataKeys& keys) override {
    std::lock_guard lock(mu_);
    tags_[tag][keys.empty() ? std::string() : keys.front()] = value;
    return value;
  }

 private:
  std::mutex mu_;
  std::map<DataTag, std::map<std::string, Value>> tags_;
};

class Silent final : public vyx::ILogger {
 public:
  bool Enabled(vyx::Level) const override { return false; }
  void Write(vyx::Level, const vyx::SourceLocation&, std::string) override {}
};

using testsupport::WaitFor;

class PeerWaitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    waits_.StopAll();
    for (std::thread& t : threads_) t.join();
  }

  void Online(const std::string& key, const std::string& mac) {
    model::Device d;
    d.DeviceKey = key;
    d.Mac = mac;
    ASSERT_TRUE(dataCenter_->SetData(DataCenterMemDataDeviceInfo, d, {key}).ok());
  }
  std::optional<model::BackupInfo> Pairing(const std::string& key) {
    vyx::Result<Value> v = dataCenter_->GetData(DataCenterMemDataDeviceBackupInfo, {key});
    if (!v.ok() || v->As<model::BackupInfo>() == nullptr) return std::nullopt;
    return *v->As<model::BackupInfo>();
  }

  std::shared_ptr<MemoryDataCenter> dataCenter_ = std::make_shared<MemoryDataCenter>();
  std::shared_ptr<PairingRecords> records_ = std::make_shared<PairingRecords>(dataCenter_, std::make_shared<Silent>());
  std::vector<std::thread> threads_;
  std::atomic<int> ended_{0};
  PeerWaits waits_{records_, 5ms, [this](std::function<void()> task) {
                     threads_.emplace_back([this, task = std::move(task)] {
                       task();
                       ++ended_;
                     });
                   }};
};

TEST_F(PeerWaitTest, ANewerWaitForARecordEndsTheOlderOne) {
  const std::string first = "127.0.9.2:8001", second = "127.0.9.3:8001";
  waits_.Start({"02:00:00:00:09:01", first, model::Backup});
  waits_.Start({"02:00:00:00:09:01", first, model::Backup});
  EXPECT_EQ(waits_.Count(), 1u);
  waits_.Start({"02:00:00:00:09:04", second, model::Master});
  EXPECT_EQ(waits_.Count(), 2u);

  // Stopping one record's wait leaves the other's running.
  waits_.Stop(first);
  EXPECT_EQ(waits_.Count(), 1u);

  // The remaining wait completes its record once the peer is online, and ends.
  ASSERT_FALSE(records_->Store(second, {model::Master, "", "02:00:00:00:09:04"}));
  Online("127.0.9.4:8001", "02:00:00:00:09:04");
  EXPECT_TRUE(WaitFor([&] { return waits_.Count() == 0; }));
  EXPECT_EQ(Pairing(second), (model::BackupInfo{model::Master, "127.0.9.4:8001", "02:00:00:00:09:04"}));
  EXPECT_FALSE(Pairing(first));
  // One task served every wait, and it ends with the last.
  EXPECT_TRUE(WaitFor([&] { return ended_ == 1; }));
  EXPECT_EQ(threads_.size(), 1u);
}

TEST_F(PeerWaitTest, ManyWaitsShareOneTask) {
  for (int i = 0; i < 200; ++i) {
    waits_.Start({"02:00:00:00:0a:01", fmt::format("127.0.10.{}:8001", i + 1), model::Backup});
  }
  EXPECT_EQ(waits_.Count(), 200u);
  EXPECT_EQ(threads_.size(), 1u);
  waits_.StopAll();
  EXPECT_TRUE(WaitFor([&] { return ended_ == 1; }));
}

TEST_F(PeerWaitTest, APeerFoundAtTheWaitsFirstLookIsNotLostToTheRecordsOwnStore) {
  const std::string device = "127.0.9.2:8001";
  const BackupData pair{"02:00:00:00:09:01", "02:00:00:00:09:02", "m", "b"};
  bool resolved = false;
  // The master comes online just as the wait begins, and the wait finds it at once.
  (void)records_->Write(pair, device, "02:00:00:00:09:02", false, [&](const PeerWait& wait) {
    Online("127.0.9.1:8001", "02:00:00:00:09:01");
    resolved = records_->Resolve(wait);
  });
  EXPECT_TRUE(resolved);
  EXPECT_EQ(Pairing(device), (model::BackupInfo{model::Backup, "127.0.9.1:8001", "02:00:00:00:09:01"}));
}

}  // namespace
}  // namespace pylora::proxy::v1_0
