#include "common/model/appid.h"

#include <gtest/gtest.h>

#include <memory>

#include "plugin/datacenter/datacenter.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::model {
namespace {

class FakeDataCenter : public vyx::Object, public DataCenter {
 public:
  vyx::Error DeleteData(DataTag, const DataKeys&) override { return {}; }
  vyx::Result<Value> GetData(DataTag tag, const DataKeys& keys) override {
    lastTag = tag;
    lastKeys = keys;
    if (readError) return readError;
    return stored;
  }
  vyx::Result<Value> SetData(DataTag, const Value& value, const DataKeys&) override {
    stored = value;
    return Value();
  }
  Value stored;
  vyx::Error readError;
  DataTag lastTag = 0;
  DataKeys lastKeys{"unset"};
};

class GetAPPIDTest : public ::testing::Test {
 protected:
  void SetUp() override { vyx::testing::ResetObjects(); }
  void TearDown() override { vyx::testing::ResetObjects(); }
  std::shared_ptr<FakeDataCenter> Install() {
    auto dc = std::make_shared<FakeDataCenter>();
    EXPECT_FALSE(vyx::GetObjectManager().RegisterObject("datacenter", dc));
    return dc;
  }
};

TEST_F(GetAPPIDTest, ReadsTheTextOfTagTwoWithoutKeys) {
  auto dc = Install();
  dc->stored = std::string("Launcher_0b8e6a4e-1f0c-4c43-9a51-3e5b2f1d7c11");
  auto id = GetAPPID();
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(id.value(), "Launcher_0b8e6a4e-1f0c-4c43-9a51-3e5b2f1d7c11");
  EXPECT_EQ(dc->lastTag, DataCenterMemDataDeviceAppID);
  EXPECT_TRUE(dc->lastKeys.empty());
}

TEST_F(GetAPPIDTest, Failures) {
  EXPECT_EQ(GetAPPID().error().Text(), "find  datacenter failed") << "no object";

  // An object of that name that is no data center.
  ASSERT_FALSE(vyx::GetObjectManager().RegisterObject("datacenter", std::make_shared<vyx::Object>()));
  EXPECT_EQ(GetAPPID().error().Text(), "find  datacenter failed");
  vyx::testing::ResetObjects();

  auto dc = Install();
  const vyx::Error notStored = vyx::Error::New("data tag 2 has no value");
  dc->readError = notStored;
  EXPECT_TRUE(GetAPPID().error().SameAs(notStored)) << "the read error comes back as it is";

  dc->readError = {};
  dc->stored = 42;
  EXPECT_EQ(GetAPPID().error().Text(), "get datacenter appid failed");
  dc->stored = Value();
  EXPECT_EQ(GetAPPID().error().Text(), "get datacenter appid failed");
}

}  // namespace
}  // namespace pylora::model
