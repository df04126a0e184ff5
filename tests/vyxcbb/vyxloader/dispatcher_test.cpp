#include "vyxcbb/messagedispatcher/dispatchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/recorder.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"

namespace vyx {
namespace {

using testsupport::Journal;
using testsupport::MakeRecorder;
using ::testing::ElementsAre;

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFrameworkPlugins();
    vyx::testing::ResetObjects();
    Journal::Get().Clear();
    commands_ = std::dynamic_pointer_cast<CommandDispatcher>(CreateNamedObject(kCommandDispatcherId, "commandDispatcher"));
    events_ = std::dynamic_pointer_cast<EventDispatcher>(CreateNamedObject(kEventDispatcherId, "eventDispatcher"));
    ASSERT_TRUE(commands_ && events_);
  }
  std::shared_ptr<CommandDispatcher> commands_;
  std::shared_ptr<EventDispatcher> events_;
};

TEST_F(DispatcherTest, CommandReachesItsOneHandlerWithReplyAndError) {
  auto svc = MakeRecorder("svc");
  svc->AddCommandHandler(5, [](const MessagePtr& m) -> HandleResult {
    FastMessagePtr reply = AllocMessage();
    reply->SetCode(3);
    reply->SetData(*m->DataAs<std::string>() + "!");
    return {MessagePtr(reply), Error::New("handler failed")};
  });
  ASSERT_FALSE(commands_->RegisterHandler(5, "svc"));
  EXPECT_TRUE(commands_->RegisterHandler(5, "other").Is(ErrCommandExists));
  EXPECT_TRUE(commands_->RegisterHandler(6, "").Is(ErrObjectEmpty));

  HandleResult r = commands_->SendCommand(commands_->AllocCommand(5, std::string("hi"), "caller"));
  EXPECT_EQ(r.error().Text(), "handler failed");
  ASSERT_TRUE(r.value());
  EXPECT_EQ(r.value()->GetCode(), 3u);
  EXPECT_EQ(*r.value()->DataAs<std::string>(), "hi!");
}

TEST_F(DispatcherTest, CommandWithoutHandlerNamesItsCode) {
  HandleResult r = commands_->SendCommand(commands_->AllocCommand(999, {}, ""));
  EXPECT_FALSE(r.value());
  EXPECT_EQ(r.error().Text(), "command not exists error : Code=999");
  EXPECT_TRUE(r.error().Is(ErrCommandNotExists));
  EXPECT_TRUE(commands_->SendCommand(nullptr).error().Is(ErrCommandMessageIsNil));
  EXPECT_TRUE(commands_->SendCommand(events_->AllocEvent(1, {}, "")).error().Is(ErrCommandTypeInvalid));
}

TEST_F(DispatcherTest, UnregisterChecksTheOwner) {
  MakeRecorder("svc");
  ASSERT_FALSE(commands_->RegisterHandler(7, "svc"));
  EXPECT_TRUE(commands_->UnregisterHandler(7, "else").Is(ErrUnregisterNameNotMatch));
  EXPECT_FALSE(commands_->UnregisterHandler(7, "svc"));
  EXPECT_TRUE(events_->UnregisterHandler(7, "svc").Is(ErrEventNotExists));
}

TEST_F(DispatcherTest, EventReachesEverySubscriberInOrder) {
  auto a = MakeRecorder("a");
  auto b = MakeRecorder("b");
  for (auto& r : {a, b}) r->AddEventHandler(20003, [](const MessagePtr&) { return HandleResult(); });
  ASSERT_FALSE(events_->RegisterHandler(20003, "a"));
  ASSERT_FALSE(events_->RegisterHandler(20003, "b"));
  EXPECT_TRUE(events_->RegisterHandler(20003, "a").Is(ErrObjectExists));
  EXPECT_TRUE(events_->RegisterHandler(20003, "").Is(ErrEventObjectEmpty));
  EXPECT_EQ(ErrEventObjectEmpty.Text(), "command objectName empty");

  ASSERT_FALSE(events_->SendEvent(events_->AllocEvent(20003, 1, "src"), DefaultMsgPolicy));
  ASSERT_FALSE(events_->SendEvent(events_->AllocEvent(20003, 2, "src"), ReverseOrder));
  EXPECT_THAT(Journal::Get().Lines(), ElementsAre("a evt 20003", "b evt 20003", "b evt 20003", "a evt 20003"));

  // Nobody subscribed: delivered to nobody, no failure.
  EXPECT_FALSE(events_->SendEvent(events_->AllocEvent(42, {}, ""), DefaultMsgPolicy));
  EXPECT_EQ(Journal::Get().Lines().size(), 4u);
}

TEST_F(DispatcherTest, PostedEventArrivesOnAnotherTask) {
  auto a = MakeRecorder("a");
  std::promise<std::thread::id> seen;
  a->AddEventHandler(20002, [&](const MessagePtr&) {
    seen.set_value(std::this_thread::get_id());
    return HandleResult();
  });
  ASSERT_FALSE(events_->RegisterHandler(20002, "a"));
  ASSERT_FALSE(events_->PostEvent(events_->AllocEvent(20002, {}, "")));
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, SubscriberErrorsDoNotReachTheRaiserByDefault) {
  auto a = MakeRecorder("a");
  a->AnswerWith(Error::New("boom"));
  ASSERT_FALSE(events_->RegisterHandler(9, "a"));
  EXPECT_FALSE(events_->SendEvent(events_->AllocEvent(9, {}, ""), DefaultMsgPolicy));
  EXPECT_EQ(events_->SendEvent(events_->AllocEvent(9, {}, ""), BreakOnError).Text(), "boom");
}

}  // namespace
}  // namespace vyx
