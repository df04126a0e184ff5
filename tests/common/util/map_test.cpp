#include "common/util/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>

namespace pylora {
namespace {

TEST(MapTest, InsertAndReplaceKeepTheMapUnchangedOnFailure) {
  Map<std::string, int> m;
  EXPECT_FALSE(m.Insert("a", 1));
  vyx::Error again = m.Insert("a", 2);
  EXPECT_TRUE(again.Is(ErrKeyAlreadyExists));
  EXPECT_EQ(again.Text(), "The key value already exists");
  EXPECT_EQ(m.Find("a"), 1);

  vyx::Error missing = m.Replace("b", 3);
  EXPECT_EQ(missing.Text(), "cannot find value by key");
  EXPECT_FALSE(m.Contain("b"));
  EXPECT_FALSE(m.Replace("a", 4));
  EXPECT_EQ(m.Find("a"), 4);
}

TEST(MapTest, ForceReplaceAddsAndClearIgnoresMissingKeys) {
  Map<int, std::string> m;
  m.ForceReplace(1, "one");
  m.ForceReplace(1, "uno");
  m.Clear(2);
  EXPECT_EQ(m.Count(), 1u);
  EXPECT_EQ(m.Find(1), "uno");
  EXPECT_EQ(m.Find(2), std::nullopt);
  m.Clear(1);
  EXPECT_FALSE(m.Contain(1));
}

TEST(MapTest, FindOrInsertMakesOnlyForMissingKeys) {
  Map<std::string, int> m;
  int made = 0;
  auto maker = [&](const std::string& key) {
    ++made;
    return static_cast<int>(key.size());
  };
  EXPECT_EQ(m.FindOrInsert("abc", maker), std::make_pair(3, false));
  EXPECT_EQ(m.FindOrInsert("abc", maker), std::make_pair(3, true));
  EXPECT_EQ(made, 1);
}

TEST(MapTest, MakerThatUsesTheMapThrowsInsteadOfDeadlocking) {
  Map<int, int> m;
  EXPECT_THROW(m.FindOrInsert(1, [&](int) { return m.Count() > 0 ? 1 : 0; }), std::logic_error);
  EXPECT_FALSE(m.Contain(1));
  EXPECT_FALSE(m.Insert(1, 5));  // the lock was released
}

TEST(MapTest, ConcurrentFindOrInsertMakesOneValuePerKey) {
  Map<int, std::shared_ptr<int>> m;
  std::atomic<int> made{0};
  constexpr int kThreads = 8;
  constexpr int kKeys = 50;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  std::vector<std::vector<int*>> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int k = 0; k < kKeys; ++k) {
        auto [value, found] = m.FindOrInsert(k, [&](int key) {
          ++made;
          return std::make_shared<int>(key);
        });
        seen[t].push_back(value.get());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(made.load(), kKeys);
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}

TEST(MapTest, ForeachStopsOnFalseAndLetsTheCallbackUseTheMap) {
  Map<int, int> m;
  int calls = 0;
  m.Foreach([&](int, int) {
    ++calls;
    return true;
  });
  EXPECT_EQ(calls, 0);

  for (int i = 0; i < 5; ++i) m.ForceReplace(i, i * 10);
  m.Foreach([&](int, int) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);

  // Re-entering would deadlock under the lock; the walk runs without it.
  m.Foreach([&](int k, int v) {
    m.ForceReplace(k + 100, v);
    return true;
  });
  EXPECT_EQ(m.Count(), 10u);

  std::function<bool(const int&, const int&)> none;
  m.Foreach(none);
}

TEST(MapTest, ClearAllEmptiesKeysAndValues) {
  Map<std::string, int> m;
  m.ForceReplace("a", 1);
  m.ForceReplace("b", 2);
  auto keys = m.Keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  auto values = m.Values();
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<int>{1, 2}));
  m.ClearAll();
  EXPECT_EQ(m.Count(), 0u);
  EXPECT_TRUE(m.Keys().empty());
  EXPECT_TRUE(m.Values().empty());
}

}  // namespace
}  // namespace pylora
