// The announcement decoder, the choice of interfaces for the group and the
// listener's thread.
#include "plugin/servicehandler/devicediscovery/announcement.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "plugin/servicehandler/devicediscovery/udp_listener.h"
#include "vyxcbb/vyxcore/event_loop.h"

namespace pylora::discovery {
namespace {

using ::testing::StartsWith;

TEST(AnnouncementTest, WellFormedAnnouncementsDecode) {
  struct Case {
    const char* datagram;
    Announcement want;
  };
  const Case cases[] = {
      {R"({"data":[{"apiPort":"8001","mac":"00:11:22:33:44:55","authType":1,"https":"8443"}]})",
       {"8001", "00:11:22:33:44:55", 1, "8443"}},
      // https missing or not a text gives none; further members and elements are ignored
      {R"({"data":[{"apiPort":"8001","mac":"m","authType":0.5}]})", {"8001", "m", 0.5, ""}},
      {R"({"data":[{"apiPort":"8001","mac":"m","authType":2,"https":443,"x":true},{"bad":1}],"extra":null,"more":[1]})",
       {"8001", "m", 2, ""}},
      // a member name matches exactly, as a map lookup does
      {R"({"data":[{"APIPORT":"1","apiPort":"8001","mac":"m","authType":0}]})", {"8001", "m", 0, ""}},
  };
  for (const Case& c : cases) {
    vyx::Result<Announcement> a = DecodeAnnouncement(c.datagram);
    ASSERT_TRUE(a.ok()) << c.datagram << ": " << a.error().Text();
    EXPECT_EQ(a.value(), c.want) << c.datagram;
  }
}

TEST(AnnouncementTest, MalformedAnnouncementsAreRefusedWithTheirReason) {
  struct Case {
    const char* datagram;
    const char* prefix;
  };
  const Case cases[] = {
      {"not json", "json Unmarshal failed, err: "},
      {R"([1,2])", "json Unmarshal failed, err: "},
      {R"({"data":[{"apiPort":"8001","mac":"m","authType":0}],"n":5})", "json Unmarshal failed, err: "},
      {R"({"data":{"apiPort":"8001"}})", "json Unmarshal failed, err: "},
      {R"({})", "empty data, data: "},
      {R"(null)", "empty data, data: "},
      {R"({"other":[]})", "invalid udp data, data: "},
      {R"({"data":[]})", "empty udp data, data: "},
      {R"({"data":null})", "empty udp data, data: "},
      {R"({"data":["text"]})", "invalid udp data type, data: "},
      {R"({"data":[null]})", "invalid udp data type, data: "},
      {R"({"data":[{"apiPort":8001,"mac":"m","authType":0}]})", "invalid apiPort data, data: "},
      {R"({"data":[{"mac":"m","authType":0}]})", "invalid apiPort data, data: "},
      {R"({"data":[{"apiPort":null,"mac":"m","authType":0}]})", "invalid apiPort data, data: "},
      {R"({"data":[{"apiPort":"8001","authType":0}]})", "invalid mac data, data: "},
      {R"({"data":[{"apiPort":"8001","mac":1,"authType":0}]})", "invalid mac data, data: "},
      {R"({"data":[{"apiPort":"8001","mac":"m"}]})", "invalid authType data, data: "},
      {R"({"data":[{"apiPort":"8001","mac":"m","authType":"0"}]})", "invalid authType data, data: "},
  };
  for (const Case& c : cases) {
    vyx::Result<Announcement> a = DecodeAnnouncement(c.datagram);
    EXPECT_FALSE(a.ok()) << c.datagram;
    EXPECT_THAT(a.error().Text(), StartsWith(c.prefix)) << c.datagram;
  }
}

TEST(AnnouncementTest, CutOrHostileDatagramsAreRefusedWithoutHarm) {
  std::string deep(5000, '[');
  for (std::string_view d : {std::string_view(R"({"data":[{"apiPort":"80)"), std::string_view(deep),
                             std::string_view("\0\0\0", 3), std::string_view()}) {
    EXPECT_FALSE(DecodeAnnouncement(d).ok());
  }
}

TEST(GroupInterfacesTest, EveryUpInterfaceThatCarriesMulticastOrIsLoopbackIsJoinedOnce) {
  std::vector<InterfaceAddress> all = {
      {"lo", "127.0.0.1", true, true, false},
      {"eth0", "192.168.1.5", true, false, true},
      {"eth0", "192.168.1.6", true, false, true},  // a second address of the same interface
      {"eth1", "10.0.0.5", false, false, true},    // down
      {"tun0", "10.8.0.2", true, false, false},    // no multicast
      {"wlan0", "172.16.0.9", true, false, true},
  };
  std::vector<InterfaceAddress> want = {all[0], all[1], all[5]};
  EXPECT_EQ(GroupInterfaces(all, false), want);
  EXPECT_EQ(GroupInterfaces(all, true), std::vector<InterfaceAddress>{all[0]});
  EXPECT_TRUE(GroupInterfaces({}, false).empty());
}

TEST(GroupInterfacesTest, ThisHostListsItsLoopbackAddress) {
  std::vector<InterfaceAddress> mine = ListInterfaceAddresses();
  bool lo = false;
  for (const InterfaceAddress& a : mine) lo = lo || (a.loopback && a.ip == "127.0.0.1" && a.up);
  EXPECT_TRUE(lo);
}

// The listener serves every device that announces: while it reads, its
// thread never waits for the log writer; afterwards the thread is as before.
TEST(UdpListenerTest, ItsThreadCountsAsAnEventLoopThreadOnlyWhileItReads) {
  vyx::Result<std::unique_ptr<UdpListener>> opened = UdpListener::Open(0, 0);
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  std::shared_ptr<UdpListener> listener = std::move(opened.value());
  const uint16_t port = static_cast<uint16_t>(std::stoi(listener->LocalAddr().substr(listener->LocalAddr().rfind(':') + 1)));

  std::promise<bool> marked;
  bool told = false;
  std::promise<bool> after;
  std::thread reader([&] {
    listener->Run(
        64,
        [&](std::string, std::string) {
          if (!std::exchange(told, true)) marked.set_value(vyx::OnEventLoopThread());
        },
        [](const std::string&) {});
    after.set_value(vyx::OnEventLoopThread());
  });
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::future<bool> seen = marked.get_future();
  // Sent again until it arrives (a datagram may be lost), for at most 30 s.
  bool arrived = false;
  for (int i = 0; i < 300 && !arrived; ++i) {
    EXPECT_EQ(::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    arrived = seen.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
  }
  ::close(fd);
  EXPECT_TRUE(arrived && seen.get());
  EXPECT_FALSE(listener->Close());
  reader.join();
  EXPECT_FALSE(after.get_future().get());
}

}  // namespace
}  // namespace pylora::discovery
