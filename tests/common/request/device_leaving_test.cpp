// Exchanges watched by device key end once, when their device leaves, and
// a watch whose handle is gone ends nothing.
#include "common/request/device_leaving.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pylora {
namespace {

TEST(DeviceLeavingTest, OnlyTheLeavingDevicesLiveWatchesEndAndEachOnce) {
  std::vector<std::string> ended;
  auto watch = [&](const std::string& key, const std::string& name) {
    return WatchDeviceLeaving(key, [&ended, name] { ended.push_back(name); });
  };
  std::shared_ptr<void> a1 = watch("127.0.97.1:80", "a1");
  std::shared_ptr<void> a2 = watch("127.0.97.1:80", "a2");
  std::shared_ptr<void> dropped = watch("127.0.97.1:80", "dropped");
  std::shared_ptr<void> b = watch("127.0.97.2:80", "b");
  std::shared_ptr<void> otherPort = watch("127.0.97.1:81", "other port");
  dropped.reset();

  EndDeviceExchanges("127.0.97.1:80");
  EXPECT_EQ(ended, (std::vector<std::string>{"a1", "a2"}));
  // The device comes back and leaves again: what ended is not told twice.
  EndDeviceExchanges("127.0.97.1:80");
  EXPECT_EQ(ended.size(), 2u);
  // Handles of watches that ended may still go, in any order.
  a1.reset();
  EndDeviceExchanges("127.0.97.2:80");
  EXPECT_EQ(ended, (std::vector<std::string>{"a1", "a2", "b"}));
  a2.reset();
  b.reset();
  std::shared_ptr<void> again = watch("127.0.97.1:80", "again");
  EndDeviceExchanges("127.0.97.1:80");
  EXPECT_EQ(ended.back(), "again");
  EXPECT_EQ(ended.size(), 4u);
}

}  // namespace
}  // namespace pylora
