// Coefficient kinds, the request records of commands 84 to 89, the analysis
// record and the cabinet table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/model/correction/cabinet_map.h"
#include "common/model/correction/correction.h"

namespace pylora::correction {
namespace {

TEST(CoefficientKindTest, BytesPerPixelAndDevicePathPerKind) {
  EXPECT_EQ(GetBytesNum(ChromaCoefficientType), 18u);
  EXPECT_EQ(GetBytesNum(MultilayerCoefficientType), 8u);
  EXPECT_EQ(GetBytesNum(LowGrayCoefficientType), 18u);
  EXPECT_EQ(GetBytesNum(AllCoefficientType), 0u);
  EXPECT_EQ(GetBytesNum(static_cast<CoefficientTypeEnum>(500)), 0u);
  EXPECT_EQ(GetCoefficientUrl(ChromaCoefficientType), "/api/v1/device/correctionop/cabinets/chroma/coefficient");
  EXPECT_EQ(GetCoefficientUrl(MultilayerCoefficientType),
            "/api/v1/device/correctionop/cabinets/multilayer/coefficient");
  EXPECT_EQ(GetCoefficientUrl(LowGrayCoefficientType), "/api/v1/device/correctionop/cabinets/lowgray/coefficient");
}

TEST(CoefficientKindTest, UnknownKindGivesNoPathAndANoteOnStandardOutput) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetCoefficientUrl(AllCoefficientType), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "GetCoefficientUrl: unknown coefficient type:3");
}

TEST(CorrectionRequestTest, BodiesDecodeByTheirKeysWithoutRegardToCase) {
  UploadScreenCoefficientReqParam up;
  ASSERT_FALSE(json::Decode(R"({"screenID":"S","PATH":"/d/a.db","coefficientType":[0,1],"objType":3,
      "cabinetModules":[{"deviceKey":"1.2.3.4:8001","cabinetIDs":[18446744073709551615],"moduleIDs":["12/3"]}]})",
                            &up));
  EXPECT_EQ(up, (UploadScreenCoefficientReqParam{"S", "/d/a.db", {ChromaCoefficientType, MultilayerCoefficientType},
                                                 ModulesType, {{"1.2.3.4:8001", {UINT64_MAX}, {"12/3"}}}}));

  BatchUploadCoefficientReqParam batch;
  ASSERT_FALSE(json::Decode(R"({"screenID":"S","correctionMode":2,"coefficientDBInfo":[{"filePath":"f",
      "coefficientType":[2],"idList":[{"deviceKey":"k","cabinetInfos":[{"cabinetID":5,"moduleID":"5/1",
      "originSN":"o","targetSN":"t"}]}]}]})",
                            &batch));
  ASSERT_EQ(batch.CoefficientDBInfos.size(), 1u);
  EXPECT_EQ(batch.CorrectionMode, CabinetType);
  EXPECT_EQ(batch.CoefficientDBInfos[0].IDList[0].SnInfos[0], (CabinetSnInfo{5, "5/1", "o", "t"}));

  CabinetUploadCoefficientParam cab;
  ASSERT_FALSE(json::Decode(R"({"idList":[],"objType":2,"coefficientType":[0],"path":"p"})", &cab));
  EXPECT_EQ(cab.CoefficientDBPath, "p");

  ExportScreenCoefficientReqParam ex;
  ASSERT_FALSE(json::Decode(R"({"screenID":"S","path":"out.db"})", &ex));  // missing keys stay empty
  EXPECT_EQ(ex, (ExportScreenCoefficientReqParam{"S", "out.db", {}}));

  CabinetExportCoefficientParam cex;
  ASSERT_FALSE(json::Decode(R"({"cabinetModules":[{"deviceKey":"k","cabinetIDs":[1,2]}],"objType":2,"path":"p"})",
                            &cex));
  EXPECT_EQ(cex.CabinetModules[0].CabinetIDs, (std::vector<uint64_t>{1, 2}));

  ParseDBFileReqParam parse;
  ASSERT_FALSE(json::Decode(R"({"path":["a","b"]})", &parse));
  EXPECT_EQ(parse.Path, (std::vector<std::string>{"a", "b"}));

  EXPECT_TRUE(json::Decode(R"({"objType":256})", &cab));  // out of the 8-bit range
  EXPECT_TRUE(json::Decode(R"({"coefficientType":[65536]})", &up));
}

TEST(CoefficientDBInfoTest, WritesItsKeysInOrderWithNullForListsNotMade) {
  CoefficientDBInfo empty;
  empty.FilePath = "x.db";
  EXPECT_EQ(json::Encode(empty),
            R"({"correctObject":0,"objSNList":null,"coefficientType":null,"size":{"width":0,"height":0},)"
            R"("multilayerNum":0,"filePath":"x.db","parseResult":false})");
  CoefficientDBInfo full{CabinetType, std::vector<std::string>{"A", "B", ""},
                         std::vector<CoefficientTypeEnum>{ChromaCoefficientType, static_cast<CoefficientTypeEnum>(8)},
                         {64, 32}, 4, "c.db", true};
  EXPECT_EQ(json::Encode(full),
            R"({"correctObject":2,"objSNList":["A","B",""],"coefficientType":[0,8],"size":{"width":64,"height":32},)"
            R"("multilayerNum":4,"filePath":"c.db","parseResult":true})");
}

TEST(ModuleIdTest, TheCabinetIdIsTheDecimalNumberBeforeTheFirstSlash) {
  EXPECT_EQ(CabinetIDOfModule("12/3"), 12u);
  EXPECT_EQ(CabinetIDOfModule("12/3/4"), 12u);
  EXPECT_EQ(CabinetIDOfModule("77"), 77u);
  EXPECT_EQ(CabinetIDOfModule("x/3"), 0u);
  EXPECT_EQ(CabinetIDOfModule("/3"), 0u);
  EXPECT_EQ(CabinetIDOfModule("-1/3"), 0u);
  EXPECT_EQ(CabinetIDOfModule("18446744073709551616/1"), 0u);
}

CabinetInfo Cabinet(uint64_t id, std::string sn) {
  CabinetInfo c;
  c.CabinetID = id;
  c.CabinetSN = std::move(sn);
  return c;
}

TEST(CabinetMapTest, SetGetDeleteResetAndLen) {
  CabinetMap map;
  map.SetCabinet(Cabinet(1, "a"));
  map.SetCabinet(Cabinet(2, "b"));
  map.SetCabinet(Cabinet(1, "a2"));
  EXPECT_EQ(map.Len(), 2u);
  auto [one, found] = map.GetCabinet(1);
  EXPECT_TRUE(found);
  EXPECT_EQ(one.CabinetSN, "a2");
  auto [none, missing] = map.GetCabinet(9);
  EXPECT_FALSE(missing);
  EXPECT_EQ(none, CabinetInfo{});

  map.Delete({2, 9});
  EXPECT_EQ(map.Len(), 1u);
  map.Reset();
  EXPECT_EQ(map.Len(), 0u);
}

TEST(CabinetMapTest, ForeachStopsAtTheFirstFalseAndSkipsAnAbsentCallback) {
  CabinetMap map;
  for (uint64_t id = 1; id <= 5; ++id) map.SetCabinet(Cabinet(id, ""));
  int visits = 0;
  map.Foreach([&](const CabinetInfo&) {
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 1);
  visits = 0;
  map.Foreach([&](const CabinetInfo&) { return ++visits < 100; });
  EXPECT_EQ(visits, 5);
  map.Foreach(nullptr);
}

TEST(CabinetMapTest, ReadersAndWritersMayRunAtOnce) {
  CabinetMap map;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      map.Foreach([](const CabinetInfo& c) { return c.CabinetID != 0; });
      (void)map.GetCabinet(3);
    }
  });
  for (uint64_t i = 1; i <= 2000; ++i) {
    map.SetCabinet(Cabinet(i, "s"));
    if (i % 100 == 0) map.Delete({i - 1, i - 2});
  }
  stop = true;
  reader.join();
  EXPECT_EQ(map.Len(), 1960u);
}

}  // namespace
}  // namespace pylora::correction
