// The progress record: percentages, resets, the device key list and the
// JSON a push carries.
#include "common/model/correction/progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pylora::correction {
namespace {

TEST(ProgressTest, CalProgressScalesToNinetyWhileDoingAndToAHundredOtherwise) {
  struct Row {
    uint32_t total, processed;
    Status status;
    int64_t want;
  } rows[] = {
      {0, 0, Doing, 0},     {0, 7, End, 0},      {100, 45, Doing, 40}, {100, 45, End, 45},
      {100, 100, Doing, 90}, {100, 100, End, 100}, {100, 45, Fail, 45}, {3, 1, Doing, 30},
  };
  for (const Row& r : rows) {
    Progress p;
    p.Reset(Upload);
    p.SetTotalPixelNum(r.total);
    p.Add(r.processed);
    p.SetStatus(r.status);
    EXPECT_EQ(p.CalProgress(), r.want) << r.total << " " << r.processed << " " << int(r.status);
  }
}

TEST(ProgressTest, CalCurrentProgressCountsFinishedFilesAndTheCurrentFilesWholeShare) {
  struct Row {
    int64_t files, completed;
    double single;
    Status status;
    int64_t want;
  } rows[] = {
      {3, 1, 0.5, Doing, 49},  // 33 + (100 / 3 = 33) * 0.5 = 16
      {4, 2, 0.9, Doing, 72},  // 50 + 22
      {4, 2, 0.9, End, 50},   {4, 2, 0.9, Fail, 0}, {2, 2, 0, End, 100},
      {0, 0, 0.5, Doing, 0},  {0, 0, 0.5, End, 0},  {0, 0, 0.5, Free, 0}, {0, 0, 0.5, Fail, 0},
  };
  for (const Row& r : rows) {
    Progress p;
    p.BatchUploadReset(Upload);
    p.SetTotalDBFileNum(r.files);
    p.SetCompletedFileNum(r.completed);
    p.SetSingleFileProgress(r.single);
    p.SetStatus(r.status);
    EXPECT_EQ(p.CalCurrentProgress(), r.want) << r.files << " " << r.completed << " " << int(r.status);
  }
}

TEST(ProgressTest, UploadCalProgressIsTheShareOfProcessedUnits) {
  Progress p;
  EXPECT_EQ(p.UploadCalProgress(), 0.0);
  p.SetTotalPixelNum(8);
  p.Add(2);
  EXPECT_DOUBLE_EQ(p.UploadCalProgress(), 0.25);
}

TEST(ProgressTest, AddWrapsModuloTwoToTheThirtyTwoAndIsSafeFromManyTasks) {
  Progress p;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) p.Add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(p.ProcessedPixelNum(), 80000u);
  p.Add(UINT32_MAX);
  EXPECT_EQ(p.ProcessedPixelNum(), 79999u);
}

TEST(ProgressTest, ResetKeepsScreenCompletedTypeAndSingleFileFields) {
  Progress p;
  p.SetScreenID("S1");
  p.SetCompletedType(2);
  p.SetSingleFileProgress(0.5);
  p.SetSingleFileStatus(End);
  p.SetTotalDBFileNum(3);
  p.SetCompletedFileNum(1);
  p.SetTotalPixelNum(10);
  p.Add(4);
  p.SetPercent(70);
  p.SetStatus(Fail);
  p.SetFileDeviceKeyList({"a"});

  p.Reset(Export);
  EXPECT_EQ(p.TotalPixelNum(), 0u);
  EXPECT_EQ(p.ProcessedPixelNum(), 0u);
  EXPECT_EQ(p.Status(), Doing);
  EXPECT_EQ(p.Percent(), 0);
  EXPECT_EQ(p.OperationType(), Export);
  EXPECT_EQ(p.ScreenID(), "S1");
  EXPECT_EQ(p.CompletedType(), 2);
  EXPECT_EQ(p.SingleFileProgress(), 0.5);
  EXPECT_EQ(p.SingleFileStatus(), End);
  EXPECT_EQ(p.TotalDBFileNum(), 3);
  EXPECT_EQ(p.CompletedFileNum(), 1);
  EXPECT_EQ(json::Encode(p.Snapshot()),
            R"({"screenID":"S1","CompletedType":2,"operationType":1,"status":1,"percent":0,"deviceKeyList":[]})");
}

TEST(ProgressTest, BatchUploadResetClearsTheFileCountersButKeepsThePixelCounters) {
  Progress p;
  p.SetTotalPixelNum(10);
  p.Add(4);
  p.SetTotalDBFileNum(3);
  p.SetCompletedFileNum(2);
  p.SetStatus(Fail);
  p.BatchUploadReset(Upload);
  EXPECT_EQ(p.TotalDBFileNum(), 0);
  EXPECT_EQ(p.CompletedFileNum(), 0);
  EXPECT_EQ(p.TotalPixelNum(), 10u);
  EXPECT_EQ(p.ProcessedPixelNum(), 4u);
  EXPECT_EQ(p.Status(), Doing);
  EXPECT_EQ(p.FileDeviceKeyList(), std::vector<std::string>{});
}

TEST(ProgressTest, ANewRecordPushesANullKeyListAndExactlySixKeys) {
  Progress p;
  p.SetTotalPixelNum(99);  // counters are not pushed
  EXPECT_EQ(json::Encode(p.Snapshot()),
            R"({"screenID":"","CompletedType":0,"operationType":0,"status":0,"percent":0,"deviceKeyList":null})");
}

TEST(ProgressTest, RemoveSuccessDeviceKeyRemovesEveryEqualEntryInPlace) {
  struct Row {
    std::vector<std::string> before;
    std::string key;
    std::vector<std::string> after;
  } rows[] = {
      {{"a", "b", "c"}, "b", {"a", "c"}},
      {{"a", "b"}, "x", {"a", "b"}},
      {{"a", "a"}, "a", {}},
      {{"b", "a", "b", "c"}, "b", {"a", "c"}},
  };
  for (const Row& r : rows) {
    Progress p;
    p.SetFileDeviceKeyList(r.before);
    EXPECT_EQ(p.RemoveSuccessDeviceKey(r.key), r.after);
    EXPECT_EQ(p.FileDeviceKeyList(), r.after);
  }
}

TEST(ProgressTest, StepPercentClimbsOnlyWhileBelowTheLimit) {
  Progress p;
  p.SetPercent(88);
  EXPECT_TRUE(p.StepPercent(ExportPercentStep, DoingPercent));
  EXPECT_EQ(p.Percent(), 90);
  EXPECT_FALSE(p.StepPercent(ExportPercentStep, DoingPercent));
  EXPECT_EQ(p.Percent(), 90);
}

}  // namespace
}  // namespace pylora::correction
