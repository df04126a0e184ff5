// Command 105: the name is checked on every listed screen first, then the
// preset is renamed device by device.
#include "plugin/servicehandler/project/preset.h"

#include "project_fixture.h"

namespace pylora::projecttest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kCheckPath = "/api/v1/preset/checkname";
constexpr const char* kRenamePath = "/api/v1/preset/name/update";

class PresetTest : public ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    Start();
    for (int i = 0; i < 2; ++i) {
      SimDevice& d = AddDevice("P1", "A" + std::to_string(i), ScreensData({{"S1", "G1", {1}}}, {"G1"}));
      d.On("GET", kCheckPath, Answer::Envelope(0, "ok"));
      d.On("POST", kRenamePath, Answer::Envelope(0, "ok"));
      Online(d);
    }
  }

  SimDevice& Dev(size_t i) { return devices_[i]; }

  PresetNameInfo Info() {
    PresetNameInfo info;
    info.Params = {{Dev(0).Key(), std::vector<std::string>{"S1", "S2"}},
                   {Dev(1).Key(), std::vector<std::string>{"S3"}}};
    info.SequenceNumber = 3;
    info.Name = "Evening";
    return info;
  }

  static std::vector<std::string> Bodies(const SimDevice& d, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : d.Requests()) {
      if (r.path == path) out.push_back(r.body);
    }
    return out;
  }
};

TEST_F(PresetTest, EveryScreenIsCheckedThenEveryDeviceRenamed) {
  PresetNameInfo info = Info();
  info.Params.push_back({Dev(1).Key(), std::vector<std::string>{}});  // no check, still renamed
  info.Params.push_back({Dev(1).Key(), std::nullopt});
  vyx::HandleResult r = Command(CmdCodeUpdatePresetName, info);
  EXPECT_FALSE(r.error());
  EXPECT_EQ(ReplyCode(r), Success);
  EXPECT_FALSE(r.value()->GetData().has_value());

  EXPECT_THAT(Bodies(Dev(0), kCheckPath), ElementsAre(R"({"screenID":"S1","sequenceNumber":3,"name":"Evening"})",
                                                      R"({"screenID":"S2","sequenceNumber":3,"name":"Evening"})"));
  EXPECT_THAT(Bodies(Dev(1), kCheckPath), ElementsAre(R"({"screenID":"S3","sequenceNumber":3,"name":"Evening"})"));
  EXPECT_THAT(Bodies(Dev(0), kRenamePath),
              ElementsAre(R"({"screenIDList":["S1","S2"],"sequenceNumber":3,"name":"Evening"})"));
  EXPECT_THAT(Bodies(Dev(1), kRenamePath), ElementsAre(R"({"screenIDList":["S3"],"sequenceNumber":3,"name":"Evening"})",
                                                       R"({"screenIDList":[],"sequenceNumber":3,"name":"Evening"})",
                                                       R"({"screenIDList":null,"sequenceNumber":3,"name":"Evening"})"));
  EXPECT_TRUE(LogShows("INFO updatePresetName success"));
}

TEST_F(PresetTest, FailedCheckOnTheSecondDeviceRenamesNothing) {
  Dev(1).On("GET", kCheckPath, Answer::Envelope(27, "name taken"));
  vyx::HandleResult r = Command(CmdCodeUpdatePresetName, Info());
  EXPECT_EQ(ReplyCode(r), 27);
  EXPECT_EQ(r.error().Code(), 27u);
  EXPECT_EQ(r.error().Text(), "httpResponseData.Codename taken");
  EXPECT_THAT(Bodies(Dev(0), kRenamePath), IsEmpty());
  EXPECT_THAT(Bodies(Dev(1), kRenamePath), IsEmpty());

  // A device that cannot be reached fails the check with code 3.
  Dev(1).Stop();
  r = Command(CmdCodeUpdatePresetName, Info());
  EXPECT_EQ(ReplyCode(r), InternalErr);
  EXPECT_EQ(r.error().Code(), uint32_t{InternalErr});
  EXPECT_THAT(Bodies(Dev(0), kRenamePath), IsEmpty());
}

TEST_F(PresetTest, FailedRenameOnTheSecondDeviceKeepsTheFirstRenamed) {
  Dev(1).On("POST", kRenamePath, Answer::Envelope(5, "busy"));
  vyx::HandleResult r = Command(CmdCodeUpdatePresetName, Info());
  EXPECT_EQ(ReplyCode(r), SendFailed);
  EXPECT_EQ(r.error().Code(), uint32_t{AnalysisFailed});
  EXPECT_EQ(r.error().Text(), "updatePresetName request failed: httpResponseData.Codebusy");
  EXPECT_THAT(Bodies(Dev(0), kRenamePath), ElementsAre(HasSubstr("Evening")));
}

TEST_F(PresetTest, BadDataEmptyParamsAndUnknownDevicesAreRefusedBeforeAnyCall) {
  vyx::HandleResult r = Command(CmdCodeUpdatePresetName, std::string("{}"));
  EXPECT_EQ(ReplyCode(r), EncodeFailed);
  EXPECT_EQ(r.error().Text(), "UpdatePresetName GetData failed");

  r = Command(CmdCodeUpdatePresetName, PresetNameInfo{});
  EXPECT_EQ(ReplyCode(r), InvalidParam);
  EXPECT_EQ(r.error().Text(), "UpdatePresetName param is invalid");

  // Keys come from the client: a key outside the device table is no target.
  PresetNameInfo info = Info();
  info.Params.push_back({"127.0.0.1:80@elsewhere", std::vector<std::string>{"S1"}});
  r = Command(CmdCodeUpdatePresetName, info);
  EXPECT_EQ(ReplyCode(r), InvalidParam);
  EXPECT_EQ(r.error().Text(), "UpdatePresetName device 127.0.0.1:80@elsewhere is not online");
  EXPECT_THAT(Bodies(Dev(0), kCheckPath), IsEmpty());
}

}  // namespace
}  // namespace pylora::projecttest
