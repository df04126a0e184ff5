#include "common/model/own_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace pylora::model {
namespace {

class OwnAddressTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetOwnAddressProvider(nullptr);
    SetOwnAddressInterface("eth1");
  }

  // The answer and what was printed while it was found.
  static std::pair<std::string, std::string> Ask() {
    ::testing::internal::CaptureStdout();
    std::string ip = GetSelpIp();
    return {ip, ::testing::internal::GetCapturedStdout()};
  }
};

TEST_F(OwnAddressTest, MissingInterfacePrintsOneLineAndAnswersLoopback) {
  SetOwnAddressInterface("pylora-none0");
  auto [ip, printed] = Ask();
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_NE(printed.find("pylora-none0"), std::string::npos) << printed;
}

TEST_F(OwnAddressTest, InterfaceWithOnlyLoopbackAddressesHasNoIPv4Address) {
  SetOwnAddressInterface("lo");
  auto [ip, printed] = Ask();
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(printed, "未找到 IPv4 地址\n");
}

TEST_F(OwnAddressTest, FirstNonLoopbackIPv4AddressOfTheInterface) {
  // Any interface of this host that has one.
  std::string name;
  std::string expected;
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* ifa = list; ifa != nullptr && name.empty(); ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    in_addr a = reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    name = ifa->ifa_name;
    expected = text;
  }
  freeifaddrs(list);
  if (name.empty()) GTEST_SKIP() << "no interface with an IPv4 address other than loopback";
  SetOwnAddressInterface(name);
  auto [ip, printed] = Ask();
  EXPECT_EQ(ip, expected);
  EXPECT_EQ(printed, "");
}

TEST_F(OwnAddressTest, AReplacedProviderAnswersUntilItIsRemoved) {
  SetOwnAddressInterface("pylora-none0");
  SetOwnAddressProvider([] { return std::string("10.1.2.3"); });
  EXPECT_EQ(Ask(), std::make_pair(std::string("10.1.2.3"), std::string()));
  SetOwnAddressProvider(nullptr);
  EXPECT_EQ(Ask().first, "127.0.0.1");
}

}  // namespace
}  // namespace pylora::model
