#include "common/util/copy.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "common/json/json.h"

namespace pylora {
namespace {

struct Leaf {
  std::string name;
  std::vector<int> values;
  bool operator==(const Leaf&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("name", &Leaf::name), json::Field("values", &Leaf::values));
  }
};

struct Tree {
  Box<Leaf> leaf;
  std::optional<std::vector<int>> absent;
  std::optional<std::vector<int>> empty = std::vector<int>{};
  std::map<std::string, Leaf> byName;
  bool operator==(const Tree&) const = default;
};

// A record that refers to its own type.
struct Node {
  int32_t id = 0;
  Box<Node> next;
  bool operator==(const Node&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("id", &Node::id), json::Field("next", &Node::next)); }
};

struct Named {
  int id = 0;
  bool operator==(const Named&) const = default;
  std::string String() const { return "named#" + std::to_string(id); }
};

struct Opaque {
  int id = 0;
  bool operator==(const Opaque&) const = default;
};

TEST(CopyTest, CopySharesNoStorageWithTheSource) {
  Tree src;
  src.leaf = Box<Leaf>(Leaf{"a", {1}});
  src.byName["k"] = Leaf{"b", {2}};
  Tree copy = Copy(src);
  EXPECT_EQ(copy, src);
  copy.leaf->values.push_back(9);
  copy.byName["k"].name = "changed";
  EXPECT_EQ(src.leaf->values, std::vector<int>{1});
  EXPECT_EQ(src.byName["k"].name, "b");
  EXPECT_FALSE(copy.absent.has_value());
  ASSERT_TRUE(copy.empty.has_value());
  EXPECT_TRUE(copy.empty->empty());
}

TEST(CopyTest, BoxComparesContentsAndNullEqualsNull) {
  EXPECT_EQ(Box<Leaf>(), Box<Leaf>(nullptr));
  EXPECT_NE(Box<Leaf>(), Box<Leaf>(Leaf{}));
  EXPECT_EQ(Box<Leaf>(Leaf{"x", {}}), Box<Leaf>(Leaf{"x", {}}));
  EXPECT_NE(Box<Leaf>(Leaf{"x", {}}), Box<Leaf>(Leaf{"y", {}}));
}

TEST(CopyTest, SelfReferencingRecordCopiesAndCodesAsJson) {
  Node list{1, Box<Node>(Node{2, Box<Node>(Node{3, {}})})};
  Node copy = list;
  copy.next->next->id = 30;
  EXPECT_EQ(list.next->next->id, 3);
  EXPECT_EQ(json::Encode(list), R"({"id":1,"next":{"id":2,"next":{"id":3,"next":null}}})");
  Node back;
  ASSERT_FALSE(json::Decode(json::Encode(list), &back));
  EXPECT_EQ(back, list);
}

TEST(ValueTest, EqualityNeedsSameTypeAndContents) {
  struct Case {
    const char* name;
    Value a;
    Value b;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", Value(), Value(nullptr), true},
      {"empty against value", Value(), Value(0), false},
      {"same int", Value(1), Value(1), true},
      {"int against long", Value(1), Value(1L), false},
      {"records by contents", Value(Leaf{"a", {1}}), Value(Leaf{"a", {1}}), true},
      {"records differ", Value(Leaf{"a", {1}}), Value(Leaf{"a", {2}}), false},
      {"C text kept as string", Value("abc"), Value(std::string("abc")), true},
      {"maps of values", Value(std::map<std::string, Value>{{"k", Value(1)}}),
       Value(std::map<std::string, Value>{{"k", Value(1)}}), true},
      {"maps of values differ", Value(std::map<std::string, Value>{{"k", Value(1)}}),
       Value(std::map<std::string, Value>{{"k", Value(2)}}), false},
      {"lists of values", Value(std::vector<Value>{Value(), Value("a")}), Value(std::vector<Value>{Value(), Value("a")}),
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.name;
}

TEST(ValueTest, CopyIsDeepAndTypedAccessChecksTheType) {
  Value src = Leaf{"a", {1}};
  Value copy = Copy(src);
  ASSERT_NE(copy.As<Leaf>(), nullptr);
  copy.As<Leaf>()->values.push_back(2);
  EXPECT_EQ(src.As<Leaf>()->values, std::vector<int>{1});
  EXPECT_EQ(src.As<std::string>(), nullptr);
  EXPECT_EQ(src.Type(), typeid(Leaf));
  EXPECT_EQ(Value().Type(), typeid(void));
  EXPECT_FALSE(Copy(Value()).HasValue());
}

vyx::Result<Value> PassThrough(vyx::Result<Value> r) { return r; }

TEST(ValueTest, TravelsInsideResults) {
  vyx::Result<Value> r = PassThrough(Value(3));
  EXPECT_EQ(r.value(), Value(3));
}

TEST(ValueTest, StringGivesTheNaturalTextForm) {
  EXPECT_EQ(Value().String(), "<nil>");
  EXPECT_EQ(Value(42).String(), "42");
  EXPECT_EQ(Value(std::string("text")).String(), "text");
  EXPECT_EQ(Value(std::vector<int>{1, 2}).String(), "[1 2]");
  EXPECT_EQ(Value(std::map<std::string, Value>{{"a", Value()}, {"b", Value(2)}}).String(), "map[a:<nil> b:2]");
  EXPECT_EQ(Value(Leaf{"a", {1}}).String(), R"({"name":"a","values":[1]})");
  EXPECT_EQ(Value(Named{7}).String(), "named#7");
  EXPECT_EQ(Value(Opaque{}).String(), "pylora::(anonymous namespace)::Opaque");
}

}  // namespace
}  // namespace pylora
