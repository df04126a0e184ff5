#include <gtest/gtest.h>

#include "vyxcbb/vyxcore/core.h"

namespace vyx {
namespace {

TEST(MessageTest, NewMessageRendersZeroFields) {
  FastMessage m;
  EXPECT_EQ(m.String(), "dstID=[0]  srcID=[0] type=[0] code=[0] targets=[[]] source=[] data=[<nil>]");
}

TEST(MessageTest, RendersFilledFields) {
  FastMessage m;
  m.SetType(CommandMessage);
  m.SetCode(5);
  m.SetTargets({"a", "b"});
  m.SetSource("src");
  m.SetData(std::string("hello"));
  EXPECT_EQ(m.String(), "dstID=[0]  srcID=[0] type=[4026531841] code=[5] targets=[[a b]] source=[src] data=[hello]");
}

TEST(MessageTest, PooledMessageComesBackClean) {
  FastMessagePtr m = AllocMessage();
  m->SetType(EventMessage);
  m->SetCode(7);
  m->SetTargets({"x"});
  m->SetData(42);
  FreeMessage(std::move(m));
  FastMessagePtr again = AllocMessage();
  EXPECT_EQ(again->GetType(), 0u);
  EXPECT_EQ(again->GetCode(), 0u);
  EXPECT_TRUE(again->GetTargets().empty());
  EXPECT_FALSE(again->GetData().has_value());
}

TEST(MessageTest, MessageHeldElsewhereIsNotRecycled) {
  FastMessagePtr m = AllocMessage();
  m->SetCode(9);
  MessagePtr held = m;
  FreeMessage(std::move(m));
  EXPECT_EQ(held->GetCode(), 9u);
  FastMessagePtr other = AllocMessage();
  EXPECT_NE(other.get(), held.get());
}

TEST(MessageTest, TargetsAreCopiedNotShared) {
  std::vector<std::string> targets{"a"};
  FastMessage m;
  m.SetTargets(targets);
  targets.push_back("b");
  EXPECT_EQ(m.GetTargets().size(), 1u);
}

TEST(MessageTest, FormatsPayloads) {
  EXPECT_EQ(FormatAny(std::any()), "<nil>");
  EXPECT_EQ(FormatAny(std::any(std::vector<std::string>{"a", "b"})), "[a b]");
  EXPECT_EQ(FormatAny(std::any(uint32_t{7})), "7");
  struct Custom {
    int v;
  };
  RegisterAnyFormatter<Custom>([](const Custom& c) { return "custom" + std::to_string(c.v); });
  EXPECT_EQ(FormatAny(std::any(Custom{3})), "custom3");
}

}  // namespace
}  // namespace vyx
