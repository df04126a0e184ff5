#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/request/device_http_client.h"

namespace pylora {
namespace {

TEST(DeviceUrlTest, GoodUrlsGiveHostPortKeyAndRequestTarget) {
  struct Case {
    std::string url;
    std::string host, port, target, key;
  };
  for (const Case& c : std::vector<Case>{
           {"http://192.168.0.10:8001/api/v1/device", "192.168.0.10", "8001", "/api/v1/device", "192.168.0.10:8001"},
           {"http://192.168.0.10:8001", "192.168.0.10", "8001", "/", "192.168.0.10:8001"},
           {"http://192.168.0.10:8001?a=1", "192.168.0.10", "8001", "/?a=1", "192.168.0.10:8001"},
           {"HTTP://dev.local/x#frag", "dev.local", "", "/x", "dev.local:80"},
           {"http://[::1]:8001/x", "[::1]", "8001", "/x", "[::1]:8001"},
           {"http://h:1/a b?q=<1>", "h", "1", "/a%20b?q=%3C1%3E", "h:1"},
           {"http://h:1/%41%2f\xc3\xa9", "h", "1", "/%41%2f%C3%A9", "h:1"},
           {"http://HTTP://192.168.0.10:8001/api", "HTTP", "", "//192.168.0.10:8001/api", "HTTP:80"},
       }) {
    vyx::Result<DeviceUrl> u = ParseDeviceUrl(c.url);
    ASSERT_TRUE(u.ok()) << c.url << ": " << u.error().Text();
    EXPECT_EQ(u.value().host, c.host) << c.url;
    EXPECT_EQ(u.value().port, c.port) << c.url;
    EXPECT_EQ(u.value().target, c.target) << c.url;
    EXPECT_EQ(u.value().Key(), c.key) << c.url;
  }
}

TEST(DeviceUrlTest, UrlsThatCannotBecomeARequestAreRefused) {
  for (const char* url : {"192.168.0.10:8001/api", "https://192.168.0.10/api", "http://h:1/a%zz", "http://h:1/a%4",
                          "http://h:x/a", "http://h:65536/a", "http://h:1:2/a", "http:///a", "http://u:p@h:1/a",
                          "http://h:1/a\nb", "http://[::1/a", "http://h h:1/a"}) {
    vyx::Result<DeviceUrl> u = ParseDeviceUrl(url);
    ASSERT_FALSE(u.ok()) << url;
    EXPECT_TRUE(u.error().Is(ErrDeviceRequestInvalid)) << url;
  }
}

TEST(DeviceUrlTest, AVerbatimTargetIsRefusedOnlyWhereItWouldBreakTheRequestLine) {
  for (const char* target : {"/", "/a?q=100%", "/a?q=%zz", "/a#frag", "/a?f={\"a\":1}", "/a?c=<>\\^`|", "/\xe5\xb1\x8f",
                             "*", "http://h/a"}) {
    EXPECT_FALSE(CheckVerbatimTarget(target)) << target;
  }
  for (const char* target : {"", "/a b", "/a\r\nHost: x", "/a\tb", "/a\x7f"}) {
    vyx::Error e = CheckVerbatimTarget(target);
    ASSERT_TRUE(e) << target;
    EXPECT_TRUE(e.Is(ErrDeviceRequestInvalid)) << target;
  }
}

TEST(DeviceUrlTest, MethodsAreTokens) {
  for (const char* m : {"", "GET", "PUT", "M-SEARCH"}) EXPECT_TRUE(ValidDeviceMethod(m)) << m;
  for (const char* m : {"GE T", "GET\r\n", "G(ET"}) EXPECT_FALSE(ValidDeviceMethod(m)) << m;
}

}  // namespace
}  // namespace pylora
