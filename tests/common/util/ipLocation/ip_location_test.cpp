// The location services are simulated on 127.0.0.x.
#include "common/util/ipLocation/ip_location.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "support/devicesim/sim_device.h"

namespace pylora::iplocation {
namespace {

using devicesim::Answer;
using devicesim::SimDevice;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr const char* kFirstBody =
    R"({"ip":"203.0.113.7","country_code":"DE","country_name":"Germany","region_name":"Berlin","city_name":"Berlin",)"
    R"("latitude":52.52,"longitude":13.405,"zip_code":"10115","time_zone":"+01:00","asn":"64500","as":"Example",)"
    R"("is_proxy":false,"message":"m"})";
constexpr const char* kSecondBody =
    R"({"ip":"203.0.113.8","location":{"continent":"Asia","country":"Japan","country_code":"JP","state":"Tokyo",)"
    R"("city":"Tokyo","latitude":35.68,"longitude":139.65,"zip":"100-0001","timezone":"Asia/Tokyo",)"
    R"("local_time":"2024-06-21T12:00:00+09:00","local_time_unix":1718938800,"is_dst":false}})";
constexpr const char* kThirdBody =
    R"({"ip":"203.0.113.9","city":"Paris","region":"Ile-de-France","country":"FR","loc":"48.8566,2.3522",)"
    R"("org":"AS64501 Example","postal":"75001","timezone":"Europe/Paris","readme":"r"})";

// The fields that the second and third services fill.
IPInfo Place(std::string ip, std::string code, std::string country, std::string region, std::string city,
             double latitude, double longitude) {
  IPInfo i;
  i.Ip = std::move(ip);
  i.CountryCode = std::move(code);
  i.CountryName = std::move(country);
  i.RegionName = std::move(region);
  i.CityName = std::move(city);
  i.Latitude = latitude;
  i.Longitude = longitude;
  return i;
}

Answer After(std::chrono::milliseconds delay, std::string body) {
  Answer a = Answer::Json(std::move(body));
  a.delay = delay;
  return a;
}

TEST(IpLocationDecodeTest, EachServiceFormMapsOntoTheRecord) {
  vyx::Result<IPInfo> first = DecodeFirstAnswer(kFirstBody);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first.value(), (IPInfo{"203.0.113.7", "DE", "Germany", "Berlin", "Berlin", 52.52, 13.405, "10115",
                                   "+01:00", "64500", "Example", false, "m"}));

  vyx::Result<IPInfo> second = DecodeSecondAnswer(kSecondBody);
  ASSERT_TRUE(second.ok()) << second.error().Text();
  EXPECT_EQ(second.value(), Place("203.0.113.8", "JP", "Japan", "Tokyo", "Tokyo", 35.68, 139.65));

  vyx::Result<IPInfo> third = DecodeThirdAnswer(kThirdBody);
  ASSERT_TRUE(third.ok()) << third.error().Text();
  EXPECT_EQ(third.value(), Place("203.0.113.9", "FR", "FR", "Ile-de-France", "Paris", 48.8566, 2.3522));
}

TEST(IpLocationDecodeTest, ThirdServiceLocationReadsZeroWhenItIsNoPair) {
  struct Case {
    const char* loc;
    double latitude, longitude;
  };
  const Case cases[] = {
      {"48.85", 0, 0}, {"", 0, 0}, {"abc,2.35", 0, 2.35}, {"48.85,x", 48.85, 0}, {"NaN,inf", 0, 0},
      {"-33.9,151.2,extra", -33.9, 151.2}, {"+1.5,-2", 1.5, -2},
  };
  for (const Case& c : cases) {
    vyx::Result<IPInfo> r = DecodeThirdAnswer(fmt::format(R"({{"ip":"1.2.3.4","loc":"{}"}})", c.loc));
    ASSERT_TRUE(r.ok()) << c.loc;
    EXPECT_EQ(r.value().Latitude, c.latitude) << c.loc;
    EXPECT_EQ(r.value().Longitude, c.longitude) << c.loc;
  }
}

TEST(IpLocationDecodeTest, AnswersOfTheWrongFormFail) {
  EXPECT_FALSE(DecodeFirstAnswer(R"({"latitude":"52.5"})").ok());
  EXPECT_FALSE(DecodeFirstAnswer("<html>busy</html>").ok());
  EXPECT_FALSE(DecodeSecondAnswer(R"({"location":{"local_time":"21.06.2024 12:00"}})").ok());
  EXPECT_FALSE(DecodeSecondAnswer(R"({"location":{"local_time":1718938800}})").ok());
  EXPECT_TRUE(DecodeSecondAnswer(R"({"location":{"local_time":null}})").ok());
  EXPECT_FALSE(DecodeThirdAnswer(R"({"loc":[48.8,2.3]})").ok());
}

TEST(IpLocationDecodeTest, Rfc3339TimesAreRecognised) {
  for (const char* good : {"2024-06-21T12:00:00Z", "2024-06-21T12:00:00.123456+09:00", "2024-02-29T23:59:59-05:30"}) {
    EXPECT_TRUE(IsRfc3339(good)) << good;
  }
  for (const char* bad : {"2024-06-21 12:00:00Z", "2024-06-21T12:00:00", "2024-13-01T00:00:00Z", "2024-06-21T12:00Z",
                          "2024-06-21T12:00:00.Z", "2024-06-21T12:00:00+0900", "2024-06-21T12:00:00Zx", ""}) {
    EXPECT_FALSE(IsRfc3339(bad)) << bad;
  }
}

class IpLocationRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      services_[i] = std::make_unique<SimDevice>(SimDevice::Options{fmt::format("127.0.0.{}", 71 + i)});
      ASSERT_FALSE(services_[i]->Start());
    }
  }

  ServiceAddresses Addresses() const {
    ServiceAddresses a;
    for (int i = 0; i < 3; ++i) a[i] = "http://" + services_[i]->Key();
    return a;
  }

  std::unique_ptr<SimDevice> services_[3];
};

TEST_F(IpLocationRaceTest, FirstUsableAnswerWinsAndZeroCoordinatesNeverDo) {
  services_[0]->On("GET", "/", After(1500ms, kFirstBody));
  services_[1]->On("GET", "/", Answer::Json(R"({"ip":"203.0.113.8","location":{"latitude":0,"longitude":139.65}})"));
  services_[2]->On("GET", "/json", After(100ms, kThirdBody));
  auto start = std::chrono::steady_clock::now();
  vyx::Result<IPInfo> info = OnlineIpInfo(Addresses(), 3s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info.value().CityName, "Paris");
  EXPECT_LT(took, 1500ms);  // the slow first service is not waited for
  EXPECT_TRUE(services_[1]->WaitForRequest("GET", "/", 1s));
}

TEST_F(IpLocationRaceTest, NoUsableAnswerEndsWithTheTimeOutTextWhenTheTimeIsUp) {
  services_[0]->On("GET", "/", Answer::Text("busy", 503));
  services_[1]->On("GET", "/", Answer::Json(R"({"ip":"1.2.3.4","location":{"latitude":10,"longitude":0}})"));
  services_[2]->On("GET", "/json", Answer::Json(R"({"ip":"1.2.3.4","loc":"10.5"})"));
  auto start = std::chrono::steady_clock::now();
  vyx::Result<IPInfo> info = OnlineIpInfo(Addresses(), 400ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(info.error().Text(), kLocationTimeoutText);
  EXPECT_EQ(info.value(), IPInfo{});
  EXPECT_GE(took, 400ms);  // every service failed at once, and still the call waits
  EXPECT_LT(took, 2s);
}

TEST_F(IpLocationRaceTest, SlowServicesAreCutOffAndUnsetOnesFailAtOnce) {
  services_[0]->On("GET", "/", After(5000ms, kFirstBody));
  ServiceAddresses only{Addresses()[0], "", ""};
  auto start = std::chrono::steady_clock::now();
  vyx::Result<IPInfo> info = OnlineIpInfo(only, 300ms);
  EXPECT_EQ(info.error().Text(), kLocationTimeoutText);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(IpLocationRaceTest, DoRequestReportsStatusHeadersAndFailures) {
  Answer created = Answer::Json(R"({"ok":true})", 201);
  created.headers.emplace_back("x-trace-id", "abc");
  services_[0]->On("POST", "/things", created);
  Context ctx = Context::WithTimeout(3s);
  HTTPResponse r = DoRequest(ctx, HTTPRequest{"http://" + services_[0]->Key() + "/things", "POST",
                                              {{"content-type", "application/json"}}, std::string("{}"), 0ns});
  ASSERT_FALSE(r.Error) << r.Error.Text();
  EXPECT_EQ(r.StatusCode, 201);
  EXPECT_EQ(r.Body, R"({"ok":true})");
  EXPECT_THAT(r.Headers, ::testing::Contains(std::pair<std::string, std::string>("X-Trace-Id", "abc")));
  auto sent = services_[0]->WaitForRequest("POST", "/things", 1s);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Header("Content-Type"), "application/json");
  EXPECT_EQ(sent->body, "{}");

  services_[1]->On("GET", "/slow", Answer::Slow(2000ms));
  HTTPResponse late = DoRequest(ctx, HTTPRequest{"http://" + services_[1]->Key() + "/slow", "GET", {}, {}, 200ms});
  EXPECT_THAT(late.Error.Text(), StartsWith("request failed: "));
  EXPECT_GE(late.Elapsed, 150ms);  // the time-out, give or take a timer tick
  EXPECT_LT(late.Elapsed, 1500ms);

  EXPECT_THAT(DoRequest(ctx, HTTPRequest{"file:///etc/passwd", "GET", {}, {}, 0ns}).Error.Text(),
              StartsWith("create request failed: "));
  services_[2]->On("GET", "/big", Answer::Text(std::string(kMaxAnswerBytes + 1, 'x')));
  EXPECT_THAT(DoRequest(ctx, HTTPRequest{"http://" + services_[2]->Key() + "/big", "GET", {}, {}, 0ns}).Error.Text(),
              StartsWith("read body failed: "));
  EXPECT_EQ(CanonicalHeaderKey("x-TRACE-id"), "X-Trace-Id");
}

}  // namespace
}  // namespace pylora::iplocation
