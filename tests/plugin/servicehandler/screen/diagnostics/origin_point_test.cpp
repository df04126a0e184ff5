// Commands 100 to 103 through the loaded component: the common first
// steps, the status query, the update, and the restore's uploads.
#include <filesystem>

#include "plugin/servicehandler/screen/diagnostics/fan_out.h"
#include "plugin/servicehandler/screen/diagnostics/origin_point_fixture.h"

namespace pylora::diagtest {
namespace {

using devicesim::RestoreUpload;
using devicesim::SimOriginPointApi;
using ::testing::HasSubstr;

TEST_F(OriginPointTest, EveryCommandFirstChecksItsDataBodyAndScreen) {
  Start();
  struct Case {
    uint32_t code;
    std::any data;
    uint32_t reply;
    std::string error;  // a part of the error's text; empty: no error
    std::string replyData;  // "text:<t>" or "bytes:<b>" or "" for none
  };
  const std::string bad = R"({"screenId":7})";
  const std::vector<Case> cases = {
      {100, int64_t{5}, 3, "", "text:"},
      {100, std::string("nowhere"), 1, "at least one device is online below the screen, screenID:nowhere",
       "text:nowhere"},
      {101, std::string("text"), 3, "InvalidParam :text", ""},
      {102, int64_t{5}, 3, "InvalidParam :5", ""},
      {103, std::string("x"), 3, "InvalidParam :x", ""},
      {101, Bytes(bad), 1, "screenId", "bytes:" + bad},
      {102, Bytes("{"), 1, "unexpected end of JSON input", "bytes:{"},
      {103, Bytes(bad), 1, "screenId", "bytes:" + bad},
      {101, Bytes(R"({"screenId":"none"})"), 1, "at least one device is online below the screen, screenID:none",
       "text:none"},
      {102, Bytes(R"({"screenId":"none","exportPath":"/tmp/x"})"), 1, "screenID:none", "text:none"},
      {103, Bytes(R"({"screenId":"none","filePath":""})"), 1, "screenID:none", "text:none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("command {} expecting {}", c.code, c.reply));
    Reply r = Command(c.code, c.data);
    ASSERT_TRUE(r.hasReply);
    EXPECT_EQ(r.code, c.reply);
    if (c.error.empty()) {
      EXPECT_FALSE(r.error);
    } else {
      EXPECT_THAT(ErrorText(r), HasSubstr(c.error));
    }
    if (c.replyData.rfind("text:", 0) == 0) {
      ASSERT_NE(r.DataAs<std::string>(), nullptr);
      EXPECT_EQ(*r.DataAs<std::string>(), c.replyData.substr(5));
    } else if (c.replyData.rfind("bytes:", 0) == 0) {
      ASSERT_NE(r.DataAs<std::vector<uint8_t>>(), nullptr);
      EXPECT_EQ(*r.DataAs<std::vector<uint8_t>>(), Bytes(c.replyData.substr(6)));
    } else {
      EXPECT_FALSE(r.data.has_value());
    }
  }
}

TEST_F(OriginPointTest, StatusIsTrueOnlyWhenEveryDeviceHoldsASnapshot) {
  Start();
  const std::string screen = "S 1/\xC3\xA9";
  std::vector<OpdDevice*> devices = AddOpdScreen(screen, 3);
  struct Case {
    const char* what;
    std::vector<std::tuple<bool, int64_t, int64_t>> states;  // exist, size, envelope code
    uint32_t reply;
    bool exist;
  };
  const Case cases[] = {
      {"all positive", {{true, 10, 0}, {true, 1, 0}, {true, 4096, 0}}, 0, true},
      {"one of size 0", {{true, 10, 0}, {true, 0, 0}, {true, 4096, 0}}, 0, false},
      {"one of negative size", {{true, 10, 0}, {true, -3, 0}, {true, 4096, 0}}, 0, false},
      {"one without", {{true, 10, 0}, {false, 5, 0}, {true, 4096, 0}}, 0, false},
      {"one failing", {{true, 10, 0}, {true, 10, 6}, {true, 4096, 0}}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < devices.size(); ++i) {
      auto [exist, size, code] = c.states[i];
      devices[i]->api.SetStatus(exist, size, code);
    }
    Reply r = Command(model::CmdCodeGetOPDState, screen);
    EXPECT_EQ(r.code, c.reply);
    if (c.reply == 0) {
      EXPECT_FALSE(r.error);
      ASSERT_NE(r.DataAs<json::RawMessage>(), nullptr);
      EXPECT_EQ(r.DataAs<json::RawMessage>()->text, c.exist ? R"({"exist":true})" : R"({"exist":false})");
    } else {
      EXPECT_EQ(ErrorText(r), "screen GetOPDState fail, screenID:" + screen);
      ASSERT_NE(r.DataAs<std::string>(), nullptr);
      EXPECT_EQ(*r.DataAs<std::string>(), screen);
    }
  }
  EXPECT_TRUE(LogShows("GetOPDState failed:screen GetOPDState fail, screenID:" + screen + " :map[" +
                       devices[1]->Key() + ":"));
  EXPECT_EQ(devices[0]->api.StatusTargets().at(0),
            "/api/v1/screen/diagnostics/originPoint/status?screenId=S+1%2F%C3%A9");
}

TEST_F(OriginPointTest, UpdateSendsTheGivenPartnersFirstThenEveryIndexedDeviceOfTheScreen) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("U", 3);
  // The third device has no index entry: it is asked but not listed.
  project_->ClearDeviceInfo(devices[2]->Key());

  Reply given = Command(model::CmdCodeUpdateOriginPointData,
                        Bytes(R"({"screenId":"U","partners":[{"deviceName":"gone","sn":"SN-9"}]})"));
  EXPECT_EQ(given.code, 0u) << ErrorText(given);
  EXPECT_FALSE(given.data.has_value());
  const std::string screenList = R"({"deviceName":"ctrl-0","sn":"SN-0"},{"deviceName":"ctrl-1","sn":"SN-1"})";
  for (OpdDevice* d : devices) {
    ASSERT_EQ(d->api.UpdateBodies().size(), 1u);
    EXPECT_EQ(d->api.UpdateBodies()[0],
              R"({"screenId":"U","partners":[{"deviceName":"gone","sn":"SN-9"},)" + screenList + "]}");
  }
  Reply empty = Command(model::CmdCodeUpdateOriginPointData, Bytes(R"({"screenId":"U","partners":[]})"));
  EXPECT_EQ(empty.code, 0u);
  EXPECT_EQ(devices[1]->api.UpdateBodies().at(1), R"({"screenId":"U","partners":[)" + screenList + "]}");

  devices[2]->api.SetUpdateCode(9);
  Reply failed = Command(model::CmdCodeUpdateOriginPointData, Bytes(R"({"screenId":"U"})"));
  EXPECT_EQ(failed.code, 1u);
  EXPECT_EQ(ErrorText(failed), "screen UpdateOriginPointData fail, screenID:U");
  EXPECT_EQ(devices[0]->api.UpdateBodies().size(), 3u) << "the others took theirs";
}

TEST_F(OriginPointTest, RestoreWithoutArchiveSendsEveryDeviceTheScreenFieldOnly) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("R1", 2);
  Reply r = Restore("R1", "");
  ASSERT_EQ(r.code, 0u) << ErrorText(r);
  EXPECT_FALSE(r.data.has_value());
  for (OpdDevice* d : devices) {
    ASSERT_EQ(d->api.Restores().size(), 1u);
    const RestoreUpload u = d->api.Restores()[0];
    EXPECT_TRUE(u.wellFormed) << u.contentType;
    EXPECT_THAT(u.contentType, ::testing::MatchesRegex("multipart/form-data; boundary=[0-9a-f]{60}"));
    EXPECT_EQ(u.appId, "diag-test-app");
    EXPECT_EQ(u.fields, (std::map<std::string, std::string>{{"screenId", "R1"}}));
    EXPECT_FALSE(u.file.has_value());
  }
  EXPECT_NE(devices[0]->api.Restores()[0].contentType, devices[1]->api.Restores()[0].contentType)
      << "each request has a boundary of its own";
}

TEST_F(OriginPointTest, ADeviceUnreachableDuringTheRestoreIsOnlyPrinted) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("R5", 2);
  devices[1]->sim.Stop();
  ::testing::internal::CaptureStdout();
  Reply r = Restore("R5", "");
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.code, 0u) << ErrorText(r);
  EXPECT_THAT(printed, HasSubstr("Error sending request: "));
  EXPECT_EQ(devices[0]->api.Restores().size(), 1u);

  // An answer that is no envelope fails the device.
  devices[0]->api.SetRestoreAnswer("<html>busy</html>");
  ::testing::internal::CaptureStdout();
  Reply bad = Restore("R5", "");
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(bad.code, 1u);
  EXPECT_EQ(ErrorText(bad), "screen RestoreOriginPointData fail, screenID:R5");
  EXPECT_TRUE(LogShows("RestoreOriginPointData failed:screen RestoreOriginPointData fail, screenID:R5 :map[" +
                       devices[0]->Key() + ":"));
  EXPECT_TRUE(LogShows("doRequest request /api/v1/screen/diagnostics/originPoint/restore failed: "));
}

TEST_F(OriginPointTest, FormRequestsFailWithoutApplicationIdAndCollectEveryAnswer) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("F", 3);
  std::vector<std::string> keys{devices[0]->Key(), devices[1]->Key(), devices[2]->Key()};
  diagnostics::FanOutOptions options;
  options.timeout = 5s;
  diagnostics::FanOutResult none = diagnostics::DoFormRequest(
      "POST", diagnostics::kOPDRestorePath, keys, {{"screenId", "F"}}, {},
      vyx::Result<std::string>(vyx::Error::New("get datacenter appid failed")), options, service_->Log());
  EXPECT_TRUE(none.replies.empty());
  ASSERT_EQ(none.errors.size(), 1u);
  EXPECT_EQ(GetCode(none.errors.at("127.0.0.1")), InternalErr);
  EXPECT_THAT(none.errors.at("127.0.0.1").Text(), HasSubstr("GetAPPID fail"));
  EXPECT_THAT(none.errors.at("127.0.0.1").Text(), HasSubstr("get datacenter appid failed"));
  for (OpdDevice* d : devices) EXPECT_TRUE(d->api.Restores().empty());

  devices[0]->api.SetRestoreAnswer(R"({"code":0,"message":"ok","data":{"restored":true}})");
  devices[1]->api.SetRestoreAnswer(R"({"code":21,"message":"no","data":[1,2]})");
  devices[2]->api.SetRestoreAnswer(R"({"code":0})");
  diagnostics::FanOutResult all = diagnostics::DoFormRequest(
      "POST", diagnostics::kOPDRestorePath, keys, {{"a\"b", "1"}, {"screenId", "F"}},
      {{devices[0]->Key(), "bytes"}, {devices[1]->Key(), ""}}, std::string("app"), options, service_->Log());
  EXPECT_TRUE(all.errors.empty());
  EXPECT_EQ(all.replies, (std::map<std::string, std::string>{{devices[0]->Key(), R"({"restored":true})"},
                                                              {devices[1]->Key(), "[1,2]"},
                                                              {devices[2]->Key(), ""}}));
  EXPECT_EQ(devices[0]->api.Restores().at(0).file, "bytes");
  EXPECT_EQ(devices[0]->api.Restores().at(0).fields,
            (std::map<std::string, std::string>{{"a\"b", "1"}, {"screenId", "F"}}));
  EXPECT_FALSE(devices[1]->api.Restores().at(0).file.has_value()) << "empty bytes send no file part";
  EXPECT_EQ(devices[1]->api.Restores().at(0).appId, "app");
}

TEST(OriginPointCodecTest, SnapshotRepliesAreStrictStandardBase64) {
  using Status = diagnostics::SnapshotReply::Status;
  struct Case {
    std::string reply;
    Status status;
    std::string bytes;
  };
  const Case cases[] = {
      {R"({"file":"QUJD"})", Status::kOk, "ABC"},
      {R"({"file":"QUI="})", Status::kOk, "AB"},
      {R"({"file":"QQ=="})", Status::kOk, "A"},
      {"{\"file\":\"QU\\r\\nJD\"}", Status::kOk, "ABC"},
      {R"({"FILE":"QUJD","size":3})", Status::kOk, "ABC"},
      {R"({"file":"QUJD\u0051UJD"})", Status::kOk, "ABCABC"},
      {R"({"file":""})", Status::kOk, ""},
      {R"({"file":null})", Status::kOk, ""},
      {"null", Status::kOk, ""},
      {"{}", Status::kOk, ""},
      {R"({"file":"QUJ"})", Status::kBadBase64, ""},
      {R"({"file":"QQ="})", Status::kBadBase64, ""},
      {R"({"file":"Q==="})", Status::kBadBase64, ""},
      {R"({"file":"QQ==QUJD"})", Status::kBadBase64, ""},
      {R"({"file":"QU-D"})", Status::kBadBase64, ""},
      {R"({"file":"QUJD "})", Status::kBadBase64, ""},
      {R"({"file":12})", Status::kUndecodable, ""},
      {R"({"file":["QUJD"]})", Status::kUndecodable, ""},
      {R"({"file":"QUJD")", Status::kUndecodable, ""},
      {"[]", Status::kUndecodable, ""},
  };
  for (const Case& c : cases) {
    diagnostics::SnapshotReply r = diagnostics::DecodeSnapshotReply(c.reply);
    EXPECT_EQ(r.status, c.status) << c.reply;
    EXPECT_EQ(r.bytes, c.bytes) << c.reply;
    EXPECT_EQ(static_cast<bool>(r.error), c.status != Status::kOk) << c.reply;
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (size_t cut = 0; cut < 4; ++cut) {
    std::string bytes = all.substr(cut);
    vyx::Result<std::string> back = diagnostics::DecodeBase64Strict(SimOriginPointApi::Base64(bytes));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), bytes);
  }
}

}  // namespace
}  // namespace pylora::diagtest
