// The server's own, empty MQTT service component.
#include "plugin/servicehandler/mqtt/mqtt.h"

#include <gtest/gtest.h>

#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::servicehandler::mqtt {
namespace {

vyx::HandleResult Send(vyx::IMessageHandler& h, uint32_t type, uint32_t code) {
  auto m = std::make_shared<vyx::FastMessage>();
  m->SetType(type);
  m->SetCode(code);
  if (code == vyx::SystemObjectInit) m->SetData(std::string("{}"));
  return h.HandleMessage(m);
}

class MqttServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    static const bool once = (RegisterMqttServicePlugin(), true);
    (void)once;
    vyx::testing::ResetObjects();
  }
  void TearDown() override { vyx::testing::ResetObjects(); }
};

TEST_F(MqttServiceTest, EveryMessageIsAnsweredAsUndefined) {
  auto handler = std::dynamic_pointer_cast<vyx::IMessageHandler>(vyx::CreateNamedObject(kComponentId, "servicehandler.mqtt"));
  ASSERT_TRUE(handler);
  for (uint32_t step : {vyx::SystemObjectInit, vyx::SystemReady, vyx::SystemRun, vyx::SystemStop, vyx::SystemShutdown}) {
    EXPECT_FALSE(Send(*handler, vyx::SystemMessage, step).error());
  }
  EXPECT_TRUE(Send(*handler, vyx::CommandMessage, 100).error().Is(vyx::ErrCommandCodeNotDefined));
  EXPECT_EQ(Send(*handler, vyx::CommandMessage, 0).error().Text(), "commandMessage code is not defined");
  EXPECT_EQ(Send(*handler, vyx::EventMessage, 90000).error().Text(), "message type is not defined");
  EXPECT_EQ(Send(*handler, 0x12345678, 1).error().Text(), "message type is not defined");
}

TEST_F(MqttServiceTest, WithoutAnObjectNameReadySucceedsAndRunFails) {
  // Made by the component manager alone: the object manager does not know it.
  auto handler = std::dynamic_pointer_cast<vyx::IMessageHandler>(vyx::GetComponentManager().CreateObject(kComponentId));
  ASSERT_TRUE(handler);
  EXPECT_FALSE(Send(*handler, vyx::SystemMessage, vyx::SystemReady).error());
  vyx::Error run = Send(*handler, vyx::SystemMessage, vyx::SystemRun).error();
  ASSERT_TRUE(run);
  EXPECT_TRUE(run.Text().starts_with("getObjectName failed, err: ")) << run.Text();
}

}  // namespace
}  // namespace pylora::servicehandler::mqtt
