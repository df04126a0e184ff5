// The rules that decide which forwarded requests reach other devices.
#include "plugin/protocolhandler/http/proxy/mirroring.h"

#include <gtest/gtest.h>

#include <map>

namespace pylora::proxy {
namespace {

TEST(MirroringRulesTest, OnlyStateChangingRequestsOutsideTheExclusionsAreMirrored) {
  struct Case {
    const char* method;
    const char* url;
    bool mirrored;
  };
  const Case cases[] = {
      {"PUT", "/api/v1/screen/brightness", true},
      {"POST", "/api/v1/screen", true},
      {"DELETE", "/api/v1/device/backup", true},
      {"GET", "/api/v1/screen/brightness", false},
      {"HEAD", "/api/v1/screen/brightness", false},
      {"PATCH", "/api/v1/screen/brightness", false},
      {"PUT", "/api/v1/device/hw/lock", false},
      {"POST", "/api/v1/device/picture", false},
      {"PUT", "/api/v1/device/input/picture", false},
      {"PUT", "/api/v1/device/hw/reboot", false},
      {"PUT", "/api/v1/device/hw/userdata", false},
      {"PUT", "/api/v1/device/hw/standby", false},
      {"POST", "/api/v1/device/hw/firmware", false},
      {"DELETE", "/api/v1/device/projectdoc", false},
      {"PUT", "/api/v1/device/hw/reboot?now=1", true},  // a query makes an exact match fail
      {"PUT", "/api/v1/device/hw/colorBeacon", false},
      {"PUT", "/api/v1/device/hw/colorbeacon", true},  // letter case too
      {"POST", "/api/v1/device/projectdoc/update", false},
      {"PUT", "/api/v1/device/cabinet/abc", false},
      {"PUT", "/api/v1/device/cabinet", false},
      {"PUT", "/api/v1/device/cabinets?x=1", false},  // prefixes see through queries
      {"PUT", "/api/v1/device/correctionop/cabinets/1", false},
      {"PUT", "/api/v1/device/cabinet/custom/params", true},
      {"PUT", "/api/v1/device/cabinet/vyxfile", true},
      {"PUT", "/api/v1/device/cabinet/vyxfile?x=1", false},
      {"PUT", "/api/v1/device/backup", false},
      {"PUT", "/api/v1/device/backupdata", false},
      {"POST", "/api/v1/device/backupdata", true},
      {"PUT", "/api/v1/device/hw/customname", false},
      {"POST", "/api/v1/device/position/update", false},
      {"PUT", "/api/v1/device/position/update", true},
      {"put", "/api/v1/screen/brightness", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AllowTransparentRule(c.method, c.url), c.mirrored) << c.method << " " << c.url;
}

TEST(MirroringRulesTest, ScreenWideUrlsOfTheLcdApplication) {
  const std::map<std::string, bool> cases = {
      {"/api/v1/screen/brightness", true},
      {"/api/v1/screen", true},
      {"/api/v1/screens/x", true},
      {"/api/v1/screen/brightness?x=1", true},
      {"/api/v1/screen/canvas/size", false},
      {"/api/v1/screen/layer", false},
      {"/api/v1/screen/cabinets", false},
      {"/api/v1/screen/rotation", false},
      {"/api/v1/screen/rotation?x=1", true},
      {"/api/v1/screen/quickscreen", false},
      {"/api/v1/screen/ordinal/update", false},
      {"/api/v1/screen/hierarchy/update", false},
      {"/api/v1/screen/page/cabinet/update", false},
      {"/api/v1/device/hw/mapping", true},
      {"/api/v1/preset/current", true},
      {"/api/v1/preset/current/screens/update", false},
      {"/api/v1/device/hw", false},
  };
  for (const auto& [url, wide] : cases) EXPECT_EQ(IsInclude(url), wide) << url;
}

TEST(MirroringRulesTest, ABodyNamesScreensByTheFirstKeyThatHoldsAny) {
  struct Case {
    const char* body;
    std::vector<std::string> list;
    std::string single;
  };
  const Case cases[] = {
      {R"({"screenIdList":["A","B"],"ScreenId":"C"})", {"A", "B"}, ""},
      {R"({"SCREENIDLIST":[],"screenId":"C","ScreenIds":["D"]})", {}, "C"},
      {R"({"ScreenIds":["D","E"]})", {"D", "E"}, ""},
      {R"({"other":1})", {}, ""},
      {R"({"ScreenIdList":null,"ScreenId":""})", {}, ""},
  };
  for (const Case& c : cases) {
    vyx::Result<NamedScreens> screens = ScreensInBody(c.body);
    ASSERT_TRUE(screens.ok()) << c.body;
    EXPECT_EQ(screens->list, c.list) << c.body;
    EXPECT_EQ(screens->single, c.single) << c.body;
  }
  // A later key of the wrong kind only fails once the rules read it.
  EXPECT_TRUE(ScreensInBody(R"({"ScreenIdList":["A"],"ScreenId":7})").ok());
  for (const char* bad : {"not json", "[1]", R"({"ScreenIdList":"A"})", R"({"ScreenId":7})", R"({"ScreenIds":[1]})"}) {
    EXPECT_FALSE(ScreensInBody(bad).ok()) << bad;
  }
}

TEST(MirroringRulesTest, DevicesOfListedScreensComeOnceInListOrder) {
  auto devicesOf = [](const std::string& screen) {
    static const std::map<std::string, std::vector<std::string>> screens = {
        {"S1", {"c", "d"}}, {"S2", {"d", "a", "a"}}, {"S3", {}}};
    auto it = screens.find(screen);
    return it == screens.end() ? std::vector<std::string>{} : it->second;
  };
  EXPECT_EQ(DevicesOfScreens({{"S1", "S2", "S3", "S9"}, ""}, devicesOf), (std::vector<std::string>{"c", "d", "a"}));
  // One screen's devices are taken as they are.
  EXPECT_EQ(DevicesOfScreens({{}, "S2"}, devicesOf), (std::vector<std::string>{"d", "a", "a"}));
  EXPECT_TRUE(DevicesOfScreens({{}, ""}, devicesOf).empty());
}

TEST(MirroringRulesTest, TheLcdApplicationIsRecognisedOnlyFromThisHost) {
  EXPECT_TRUE(IsLcdRequest("127.0.0.1:8001", "LCDAPP", "127.0.0.1"));
  EXPECT_TRUE(IsLcdRequest("127.0.0.1:8001", "LCDAPP", "::1"));
  EXPECT_TRUE(IsLcdRequest("127.0.0.1:8001", "LCDAPP", "::ffff:127.0.0.9"));
  EXPECT_FALSE(IsLcdRequest("127.0.0.1:8001", "LCDAPP", "192.168.1.20"));
  EXPECT_FALSE(IsLcdRequest("127.0.0.1:8001", "LCDAPP", "::ffff:192.168.1.20"));
  EXPECT_FALSE(IsLcdRequest("127.0.0.1:8001", "lcdapp", "127.0.0.1"));
  EXPECT_FALSE(IsLcdRequest("127.0.0.10:8001", "LCDAPP", "127.0.0.1"));
  EXPECT_TRUE(IsLcdApp("LCDAPP", "127.0.0.1"));
  EXPECT_FALSE(IsLcdApp("LCDAPP", "10.0.0.1"));
  EXPECT_FALSE(IsLcdApp("", "127.0.0.1"));
}

}  // namespace
}  // namespace pylora::proxy
