// The plan of a pack request, the device's packet answer and its base64.
#include "plugin/protocolhandler/http/cabinet/vyx_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/model/orvik_error.h"
#include "vyxcbb/vyxapi/logger.h"
#include "support/temp_dir.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::httphandler::cabinet {
namespace {

namespace cp = cabinetpacket;

cp::VyxPackInfo Info(int64_t source, std::string key, std::string pack, std::string time = "t",
                     std::string path = {}) {
  cp::VyxPackInfo info;
  info.Source = source;
  info.DeviceKey = std::move(key);
  info.PackName = std::move(pack);
  info.CreateTime = std::move(time);
  info.LocalPath = std::move(path);
  return info;
}

TEST(RawVyxPlanTest, InfosOfOneDeviceShareOneListInRequestOrder) {
  auto plan = PlanRawVyx({Info(2, "a:1", "P1", "t1"), Info(1, "", "L1", "t", "/x/l1.vyx"), Info(2, "b:2", "P2", "t2"),
                          Info(2, "a:1", "P3", "t3"), Info(1, "", "L2", "t", "/x/l2.vyx")});
  ASSERT_TRUE(plan.ok());
  ASSERT_EQ(plan.value().devices.size(), 2u);
  EXPECT_EQ(plan.value().devices[0].first, "a:1");
  EXPECT_EQ(plan.value().devices[0].second, (std::vector<DeviceVyxFileReq>{{"t1", "P1"}, {"t3", "P3"}}));
  EXPECT_EQ(plan.value().devices[1].second, (std::vector<DeviceVyxFileReq>{{"t2", "P2"}}));
  ASSERT_EQ(plan.value().locals.size(), 2u);
  EXPECT_EQ(plan.value().locals[1].LocalPath, "/x/l2.vyx");
  // The request item's keys, "creatTime" spelled so.
  EXPECT_EQ(json::Encode(plan.value().devices[0].second),
            R"([{"creatTime":"t1","packName":"P1"},{"creatTime":"t3","packName":"P3"}])");
}

TEST(RawVyxPlanTest, AnotherSourceFailsTheWholePlanWithItsNumber) {
  for (int64_t source : {0, 3, -1}) {
    size_t bad = 99;
    auto plan = PlanRawVyx({Info(2, "a:1", "P1"), Info(source, "b:2", "P2"), Info(1, "", "L")}, &bad);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().Text(), "invalid vyx Source " + std::to_string(source) + " ");
    EXPECT_EQ(bad, 1u);
  }
}

TEST(GatherDevicePacketsTest, PacketsArriveInTheDevicesOrder) {
  GatheredPackets gathered;
  gathered.packets = {"earlier"};
  GatherDevicePackets(
      "a:1", {{"t", "P1"}},
      [] { return vyx::Result<std::vector<VyxFileBytes>>(std::vector<VyxFileBytes>{{"a", {"one"}}, {"b", {"two"}}}); },
      gathered, *vyx::DefaultLogger());
  EXPECT_EQ(gathered.packets, (std::vector<std::string>{"earlier", "one", "two"}));
  EXPECT_FALSE(gathered.err);
}

// A device task that throws records its failure as one that fails: a merge
// then answers the missing packet, not a packing error.
TEST(GatherDevicePacketsTest, AFetchThatFailsOrThrowsRecordsCode18WithItsCause) {
  struct Case {
    const char* what;
    DevicePacketFetch fetch;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"fails", [] { return vyx::Result<std::vector<VyxFileBytes>>(vyx::Error::New("refused")); }, "refused"},
      {"throws", []() -> vyx::Result<std::vector<VyxFileBytes>> { throw std::runtime_error("answer broke"); },
       "answer broke"},
      {"throws no exception", []() -> vyx::Result<std::vector<VyxFileBytes>> { throw 7; }, "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GatheredPackets gathered;
    EXPECT_NO_THROW(GatherDevicePackets("a:1", {{"t", "P1"}}, c.fetch, gathered, *vyx::DefaultLogger()));
    EXPECT_EQ(GetCode(gathered.err), RequestTimeout);
    EXPECT_EQ(gathered.err.Text().rfind("get vyx Param faileda:1", 0), 0u) << gathered.err.Text();
    EXPECT_NE(gathered.err.Text().find(c.cause), std::string::npos) << gathered.err.Text();
    EXPECT_TRUE(gathered.packets.empty());
  }
}

// Packing keeps, of packets with one id, the one given last: a file named
// again must stand where it was last named for the outcome to be the same.
TEST(ReadLocalPacketsTest, AFileNamedAgainIsReadOnceAndStandsWhereLastNamed) {
  testsupport::TempDir dir;
  testsupport::WriteText(dir / "a.vyx", "A");
  testsupport::WriteText(dir / "b.vyx", "B");
  std::filesystem::create_symlink(dir / "a.vyx", dir / "link.vyx");
  auto infos = [&](std::vector<std::string> names) {
    std::vector<cp::VyxPackInfo> out;
    for (const std::string& n : names) out.push_back(Info(1, "", "L", "t", dir / n));
    return out;
  };
  LocalPackets read = ReadLocalPackets(infos({"a.vyx", "b.vyx", "link.vyx"}), 1, *vyx::DefaultLogger());
  EXPECT_EQ(read.packets, (std::vector<std::string>{"B", "A"}));
  EXPECT_FALSE(read.err);

  read = ReadLocalPackets(infos({"a.vyx", "gone.vyx", "b.vyx", "a.vyx"}), 1, *vyx::DefaultLogger());
  EXPECT_EQ(read.packets, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(GetCode(read.err), OpenFileFailed);
  EXPECT_EQ(read.err.Text(), "open local vyx failed:" + (dir / "gone.vyx") + "open " + (dir / "gone.vyx") +
                                 ": No such file or directory");

  // Over the cap: refused without reading.
  read = ReadLocalPackets(infos({"a.vyx"}), 0, *vyx::DefaultLogger());
  EXPECT_TRUE(read.packets.empty());
  EXPECT_NE(read.err.Text().find("1 bytes, more than a packet may have (0)"), std::string::npos) << read.err.Text();
}

// What decoding a body would take is counted on its text: a record per
// object (twice over, for a list's growth) and every text too long to sit
// in its string; a body past the cap or the budget is never decoded.
TEST(PackRecordTest, ARequestIsDecodedOnlyWithinTheCapAndTheBudget) {
  constexpr uint64_t kRecord = 2 * std::max(sizeof(cp::VyxPackInfo), sizeof(cp::CabinetFileParam));
  struct Row {
    const char* name;
    std::string body;
    uint64_t bytes;
  } rows[] = {
      {"short texts only", R"({"packType":1,"exportPath":"/x"})", kRecord},
      {"a long text, escapes skipped", R"({"exportName":"0123456789abcdef\"x"})", kRecord + 20},
      {"lists of records", R"({"vyxInfos":[{"cfgs":[{},{}]},{}]})", 5 * kRecord},
      {"braces inside a text", R"({"exportName":"{{{{{{{{{{{{{{{{"})", kRecord + 17},
      {"a text left open", R"({"exportName":"0123456789abcdef)", kRecord + 17},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(PackRecordBytes(r.body), r.bytes);
  }

  cp::PackBudget budget(uint64_t{1} << 20);
  cp::PackVyxReq request;
  ASSERT_FALSE(DecodePackRequest(R"({"packType":2,"exportPath":"/x","vyxInfos":[{"source":1}]})", budget, &request));
  EXPECT_EQ(request.PackType, 2);
  ASSERT_EQ(request.VyxInfos.size(), 1u);
  EXPECT_EQ(budget.Peak(), 2 * kRecord);

  // Many records in few bytes: past the cap, whatever the budget.
  std::string many = R"({"vyxInfos":[{})";
  for (uint64_t i = 0; i < kMaxPackRecordBytes / kRecord; ++i) many += ",{}";
  many += "]}";
  ASSERT_GT(PackRecordBytes(many), kMaxPackRecordBytes);
  ASSERT_LT(many.size(), size_t{1} << 20);
  cp::PackBudget large(uint64_t{1} << 30);
  cp::PackVyxReq untouched;
  vyx::Error e = DecodePackRequest(many, large, &untouched);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Is(cp::PackBudgetError()));
  EXPECT_TRUE(untouched.VyxInfos.empty());
  EXPECT_EQ(large.Peak(), 0u);
  // Within the cap but past the budget.
  cp::PackBudget small(kRecord);
  e = DecodePackRequest(R"({"vyxInfos":[{}]})", small, &untouched);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), fmt::format("the request's record: the pack request holds more than {} bytes", kRecord));
  EXPECT_TRUE(untouched.VyxInfos.empty());
}

TEST(PackRecordTest, ABodyIsEchoedWholeOnlyWhenShort) {
  const std::string shortBody(vyx::kLogQuoteBytes, 'a');
  EXPECT_EQ(EchoText(shortBody), shortBody);
  const std::string longBody(vyx::kLogQuoteBytes + 1, 'b');
  EXPECT_EQ(EchoText(longBody), std::string(vyx::kLogQuoteBytes, 'b') +
                                    fmt::format("...({} bytes in all)", vyx::kLogQuoteBytes + 1));
}

// A local file is taken of the budget before it is read; the first that
// does not fit ends the reading.
TEST(ReadLocalPacketsTest, FilesPastTheBudgetAreNotRead) {
  testsupport::TempDir dir;
  std::vector<cp::VyxPackInfo> infos;
  for (const char* name : {"a.vyx", "b.vyx", "c.vyx"}) {
    testsupport::WriteText(dir / name, std::string(100, name[0]));
    infos.push_back(Info(1, "", "L", "t", dir / name));
  }
  cp::PackBudget budget(250);
  LocalPackets read = ReadLocalPackets(infos, 1000, *vyx::DefaultLogger(), &budget);
  EXPECT_EQ(read.packets, (std::vector<std::string>{std::string(100, 'a'), std::string(100, 'b')}));
  EXPECT_TRUE(read.overBudget);
  EXPECT_EQ(GetCode(read.err), OpenFileFailed);
  EXPECT_EQ(read.err.Text(), "open local vyx failed:" + (dir / "c.vyx") + "read " + (dir / "c.vyx") +
                                 ": the pack request holds more than 250 bytes");
  EXPECT_EQ(budget.Peak(), 200u);
}

TEST(DeviceVyxFileRspTest, PacketsAreDecodedFromBase64TextOrNumbers) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  DeviceVyxFileRsp sent{{{"a.vyx", {bytes}}, {"b.vyx", {"xy"}}}};
  std::string text = json::Encode(sent);
  DeviceVyxFileRsp read;
  ASSERT_FALSE(json::Decode(text, &read));
  EXPECT_EQ(read, sent);

  struct Row {
    const char* json;
    std::string bytes;  // or the error's start
    bool ok;
  };
  const std::vector<Row> rows = {
      {R"({"vyxFiles":[{"fileName":"a","data":"aGk="}]})", "hi", true},
      {R"({"vyxFiles":[{"fileName":"a","data":"a\/8="}]})", std::string("\x6b\xff", 2), true},  // escaped "/"
      {R"({"vyxFiles":[{"fileName":"a","data":"aGk=\r\n"}]})", "hi", true},
      {R"({"vyxFiles":[{"fileName":"a","data":[104,105]}]})", "hi", true},
      {R"({"vyxFiles":[{"fileName":"a","data":null}]})", "", true},
      {R"({"vyxFiles":[{"fileName":"a","data":"aGk"}]})", "illegal base64 data at input byte 3", false},
      {R"({"vyxFiles":[{"fileName":"a","data":"a=k="}]})", "illegal base64 data at input byte 1", false},
      {R"({"vyxFiles":[{"fileName":"a","data":"aGk=aGk="}]})", "illegal base64 data at input byte 3", false},
      {R"({"vyxFiles":[{"fileName":"a","data":7}]})", "json: cannot unmarshal number", false},
  };
  for (const Row& row : rows) {
    DeviceVyxFileRsp rsp;
    vyx::Error e = json::Decode(row.json, &rsp);
    if (row.ok) {
      ASSERT_FALSE(e) << row.json << " " << e.Text();
      ASSERT_EQ(rsp.VyxFiles.size(), 1u);
      EXPECT_EQ(rsp.VyxFiles[0].Data.bytes, row.bytes) << row.json;
    } else {
      ASSERT_TRUE(e) << row.json;
      EXPECT_NE(e.Text().find(row.bytes), std::string::npos) << row.json << " " << e.Text();
    }
  }
}

TEST(DeviceVyxFileRspTest, Base64ReadsAsTheJsonLayerReadsByteLists) {
  // The same texts through both decoders: same bytes, same error texts.
  const std::vector<std::string> texts = {"",         "QQ==",     "QUI=",     "QUJD",   "QUJDRA==", "QQ=",
                                          "QQ",       "Q",        "=QUJ",     "QU=J",   "QUJD\nRA==", "QUJD\r\n",
                                          "QUJD====", "QUJDRA=A", "QU JD",    "QUJ-",   "QQ==\n",   "QQ==QQ==",
                                          "\n\n",     "QUJDR\nA==", "QUJ=\n\nX"};
  for (const std::string& text : texts) {
    std::string ours;
    std::string ourErr = DecodeBase64(text, &ours);
    std::vector<uint8_t> theirs;
    std::string theirErr = json::detail::Base64Decode(text, &theirs);
    EXPECT_EQ(ourErr, theirErr) << text;
    if (ourErr.empty()) {
      EXPECT_EQ(ours, std::string(theirs.begin(), theirs.end())) << text;
    }
  }
}

TEST(PackRequestTextTest, PrintsFieldNamesWithTheirValues) {
  cp::PackVyxReq r;
  r.PackType = 1;
  r.ExportName = "N";
  r.ExportPath = "/e";
  cp::VyxPackInfo info = Info(2, "k:1", "P", "T");
  info.Cfgs = {cp::CabinetFileParam{"M", "C", "RC", "S", "V", 3}};
  r.VyxInfos = {info};
  EXPECT_EQ(PackRequestText(r),
            "{PackType:1 ExportName:N ExportPath:/e VyxInfos:[{Source:2 LocalPath: DeviceKey:k:1 PackName:P "
            "CreateTime:T Cfgs:[{ManufacturerName:M CabinetName:C CardModel:RC Status:S Version:V Issue:3}]}]}");
}

}  // namespace
}  // namespace pylora::httphandler::cabinet
