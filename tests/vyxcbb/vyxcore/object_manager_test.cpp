#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/capture_writer.h"
#include "support/recorder.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxcore/core.h"

namespace vyx {
namespace {

using testsupport::Journal;
using testsupport::MakeRecorder;
using ::testing::ElementsAre;

class ObjectManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::testing::ResetObjects();
    Journal::Get().Clear();
  }

  static FastMessagePtr Message(uint32_t type, uint32_t code, std::vector<std::string> targets = {}) {
    FastMessagePtr m = AllocMessage();
    m->SetType(type);
    m->SetCode(code);
    m->SetTargets(std::move(targets));
    return m;
  }
};

TEST_F(ObjectManagerTest, PluginRegistersOnceAndItsComponentsMakeObjects) {
  PluginInfo p{"go.test.om.plugin", "1.0.0", {{"go.test.om.widget", "1.0.0", MakeCreator<testsupport::Recorder>(), ""}}};
  ASSERT_FALSE(RegisterPlugin(p));
  Error again = RegisterPlugin(p);
  EXPECT_TRUE(again.Is(ErrVYXPluginAdyExist));
  EXPECT_EQ(again.Text(), "code:-402, msg:The plugin is already exist");

  PluginInfo clash{"go.test.om.other", "1.0.0", {{"go.test.om.widget", "1.0.0", MakeCreator<testsupport::Recorder>(), ""}}};
  EXPECT_TRUE(RegisterPlugin(clash).Is(ErrVYXComponentAdyExist));
  EXPECT_TRUE(RegisterPlugin(PluginInfo{"", "1.0.0", {}}).Is(ErrVYXPluginInvalid));

  EXPECT_TRUE(CreateNamedObject("go.test.om.widget", "widget"));
  EXPECT_FALSE(CreateNamedObject("go.test.om.unknown", "nothing"));
  EXPECT_EQ(FindObject("nothing"), nullptr);
}

TEST_F(ObjectManagerTest, NamedObjectsAreFoundAndATakenNameIsRefused) {
  auto first = MakeRecorder("alpha");
  ASSERT_TRUE(first);
  EXPECT_EQ(FindObject("alpha"), first);
  EXPECT_EQ(GetObjectName(first.get()).value(), "alpha");

  EXPECT_EQ(MakeRecorder("alpha"), nullptr);
  EXPECT_EQ(FindObject("alpha"), first);
  EXPECT_TRUE(GetObjectManager().RegisterObject("alpha", std::make_shared<testsupport::Recorder>()).Is(ErrVYXObjectAdyExist));
  EXPECT_EQ(FindObject(""), nullptr);
}

TEST_F(ObjectManagerTest, UnnamedObjectsAreRecordedWithAnEmptyName) {
  testsupport::RegisterRecorder();
  ObjectPtr obj = CreateObject(testsupport::kRecorderId);
  ASSERT_TRUE(obj);
  bool seen = false;
  for (const auto& info : GetObjectManager().GetObjectInfo()) {
    if (info->GetObject() == obj) {
      seen = true;
      EXPECT_EQ(info->GetName(), "");
      EXPECT_EQ(info->GetComponentID(), testsupport::kRecorderId);
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(GetObjectName(obj.get()).value(), "");
}

TEST_F(ObjectManagerTest, SharedInstanceComponentsAreMadeAgainAsTheSameObject) {
  static auto shared = std::make_shared<testsupport::Recorder>();
  (void)RegisterPlugin(PluginInfo{"go.test.om.single", "1.0.0", {{"go.test.om.single", "1.0.0", [] { return ObjectPtr(shared); }, ""}}});
  ObjectPtr first = CreateNamedObject("go.test.om.single", "single");
  ASSERT_EQ(first, shared);
  EXPECT_EQ(CreateNamedObject("go.test.om.single", "single"), first);
  EXPECT_EQ(CreateObject("go.test.om.single"), first);
  EXPECT_EQ(CreateNamedObject("go.test.om.single", "other"), nullptr);  // one name per object
  EXPECT_EQ(FindObject("single"), first);
}

TEST_F(ObjectManagerTest, ObjectManagerIsFoundByItsName) {
  ObjectPtr om = FindObject("go.vyx.objectManager");
  ASSERT_TRUE(om);
  EXPECT_TRUE(std::dynamic_pointer_cast<IObjectManager>(om));
}

TEST_F(ObjectManagerTest, SendMessageNeedsExactlyOneLocalTarget) {
  MakeRecorder("a");
  MakeRecorder("b");
  auto out = std::make_shared<testsupport::CaptureWriter>();
  GetLoggerManager().AddRule("", Level::Trace, Level::Fatal, out, NewLogFormat("%L %M"));
  HandleResult two = SendMessage(Message(EventMessage, 1, {"a", "b"}));
  EXPECT_TRUE(two.error().Is(ErrVYXTargetsMismatch));
  EXPECT_EQ(two.error().Text(), "code:-608, msg:Targets mismatch");
  EXPECT_TRUE(SendMessage(Message(EventMessage, 1, {})).error().Is(ErrVYXTargetsMismatch));

  FastMessagePtr remote = Message(EventMessage, 1, {"a"});
  remote->SetDstNodeID(3);
  EXPECT_TRUE(SendMessage(remote).error().Is(ErrVYXDstIDMismatch));
  EXPECT_TRUE(SendMessage(Message(EventMessage, 1, {"nobody"})).error().Is(ErrVYXObjectNotFound));
  EXPECT_TRUE(Journal::Get().Lines().empty());
  SyncLogs();
  GetLoggerManager().RemoveRule("");
  GetLoggerManager().AddRule("", Level::Trace, Level::Fatal, NewConsoleLogWriter(), NewLogFormat(LoggerFormat::kDefaultLayout));
  // One line per refused message, two refused.
  EXPECT_EQ(out->All(), "ERROR code:-608, msg:Targets mismatch : message Targets only one\n"
                        "ERROR code:-608, msg:Targets mismatch : message Targets only one\n");
}

TEST_F(ObjectManagerTest, SendMessageToAnObjectWithoutHandlerSaysSo) {
  ASSERT_FALSE(GetObjectManager().RegisterObject("plain", std::make_shared<Object>()));
  EXPECT_TRUE(SendMessage(Message(EventMessage, 1, {"plain"})).error().Is(ErrVYXMessageHandlerNotFound));
}

TEST_F(ObjectManagerTest, BroadcastFollowsItsPolicy) {
  auto one = MakeRecorder("one");
  auto two = MakeRecorder("two");
  auto three = MakeRecorder("three");
  for (uint32_t code = 11; code <= 14; ++code) {
    one->AddEventHandler(code, [](const MessagePtr&) { return HandleResult(); });
    three->AddEventHandler(code, [](const MessagePtr&) { return HandleResult(); });
  }
  two->AnswerWith(ErrVYXNotFound);

  // Receivers' errors do not fail a default broadcast.
  EXPECT_FALSE(BroadcastLocalMessage(Message(EventMessage, 11), DefaultMsgPolicy));
  EXPECT_THAT(Journal::Get().Lines(), ElementsAre("one evt 11", "two evt 11", "three evt 11"));

  Journal::Get().Clear();
  EXPECT_FALSE(BroadcastLocalMessage(Message(EventMessage, 12), ReverseOrder));
  EXPECT_THAT(Journal::Get().Lines(), ElementsAre("three evt 12", "two evt 12", "one evt 12"));

  Journal::Get().Clear();
  EXPECT_TRUE(BroadcastLocalMessage(Message(EventMessage, 13), BreakOnError).Is(ErrVYXNotFound));
  EXPECT_THAT(Journal::Get().Lines(), ElementsAre("one evt 13", "two evt 13"));

  Journal::Get().Clear();
  EXPECT_TRUE(BroadcastLocalMessage(Message(EventMessage, 14), BreakOnError | ReverseOrder).Is(ErrVYXNotFound));
  EXPECT_THAT(Journal::Get().Lines(), ElementsAre("three evt 14", "two evt 14"));
}

TEST_F(ObjectManagerTest, UnhandledEventsInABroadcastStillCountAsSuccess) {
  // Recorders answer unknown event codes with "message type is not defined".
  MakeRecorder("one");
  MakeRecorder("two");
  EXPECT_FALSE(BroadcastLocalMessage(Message(EventMessage, 1)));
  EXPECT_EQ(Journal::Get().Lines().size(), 2u);
}

TEST_F(ObjectManagerTest, MulticastReachesTheNamedTargetsInOrder) {
  MakeRecorder("one");
  MakeRecorder("two")->AddEventHandler(6, [](const MessagePtr&) { return HandleResult(); });
  MakeRecorder("three");
  EXPECT_FALSE(MulticastLocalMessage(Message(EventMessage, 5, {"three", "one", "missing"})));
  EXPECT_THAT(Journal::Get().Lines(), ElementsAre("three evt 5", "one evt 5"));

  // Stopping at a missing target still leaves those before it served.
  Journal::Get().Clear();
  EXPECT_TRUE(
      MulticastLocalMessage(Message(EventMessage, 6, {"two", "missing", "three"}), BreakOnError).Is(ErrVYXTargetNotFound));
  EXPECT_THAT(Journal::Get().Lines(), ElementsAre("two evt 6"));
}

TEST_F(ObjectManagerTest, QueuedDeliveryRunsOnTheDeliveryTask) {
  auto r = MakeRecorder("late");
  std::thread::id caller = std::this_thread::get_id();
  std::promise<std::thread::id> ran;
  r->AddEventHandler(21, [&](const MessagePtr&) -> HandleResult {
    ran.set_value(std::this_thread::get_id());
    return MessagePtr();
  });
  ASSERT_FALSE(GetObjectManager().PostMessage(Message(EventMessage, 21, {"late"})));
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(f.get(), caller);
}

TEST_F(ObjectManagerTest, ComponentAnswersUnknownCodesAndTypes) {
  auto r = MakeRecorder("conv");
  r->AddCommandHandler(5, [](const MessagePtr& m) -> HandleResult {
    FastMessagePtr reply = AllocMessage();
    reply->SetCode(0);
    reply->SetData(m->GetCode());
    return MessagePtr(reply);
  });
  HandleResult ok = SendMessage(Message(CommandMessage, 5, {"conv"}));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok.value()->DataAs<uint32_t>(), 5u);

  EXPECT_EQ(SendMessage(Message(CommandMessage, 6, {"conv"})).error().Text(), "commandMessage code is not defined");
  EXPECT_EQ(SendMessage(Message(EventMessage, 6, {"conv"})).error().Text(), "message type is not defined");
  EXPECT_EQ(SendMessage(Message(0x1234, 6, {"conv"})).error().Text(), "message type is not defined");
}

TEST_F(ObjectManagerTest, RemoteDeliveryWithoutRelayerFails) {
  ::unsetenv("VYX_MESSAGE_RELAY");
  EXPECT_TRUE(GetObjectManager().PostRemoteMessage(Message(EventMessage, 1)).Is(ErrVYXInvalidEnv));
  ::setenv("VYX_MESSAGE_RELAY", "relay", 1);
  EXPECT_TRUE(GetObjectManager().PostRemoteMessage(Message(EventMessage, 1)).Is(ErrVYXMessageRelayerNotFound));
  ::unsetenv("VYX_MESSAGE_RELAY");
}

TEST_F(ObjectManagerTest, SwitchesSetAndClearBits) {
  IObjectManager& om = GetObjectManager();
  EXPECT_EQ(om.GetSwitchState(SwitchMessageRelayerDebug).value(), SwitchOff);
  ASSERT_FALSE(om.Switch(SwitchMessageRelayerDebug, SwitchOn));
  EXPECT_EQ(om.GetSwitchState(SwitchMessageRelayerDebug).value(), SwitchOn);
  ASSERT_FALSE(om.Switch(SwitchAll, SwitchOff));
  EXPECT_EQ(om.GetSwitchState(SwitchMessageRelayerDebug).value(), SwitchOff);
  EXPECT_TRUE(om.Switch(0, SwitchOn).Is(ErrSwitchInputParamInvalid));
}

}  // namespace
}  // namespace vyx
