// The rules by which a forwarded request also reaches other devices: which
// requests are mirrored at all, which of the local LCD application's
// requests are screen-wide, the screens such a request names, and whether a
// request is the local LCD application's. Plain functions, no framework.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::proxy {

// True for the URLs (path and query as forwarded) that are never copied to
// other devices.
bool IsTransparentUrls(std::string_view url);

// Whether a forward of `method` `url` runs the mirroring step: a
// state-changing method, a URL that may be mirrored, and none of the
// method-bound exclusions.
bool AllowTransparentRule(std::string_view method, std::string_view url);

// Whether an LCD application's request for the URL (as received) is meant
// for every device of the screens its body names.
bool IsInclude(std::string_view url);

// The screens an LCD application's body names, in the order the rules read
// them: "ScreenIdList", else "ScreenId", else "ScreenIds" (keys in any
// letter case). A body that is no such JSON object is an error.
struct NamedScreens {
  std::vector<std::string> list;  // from "ScreenIdList" or "ScreenIds"
  std::string single;             // from "ScreenId", when the lists are empty
};
vyx::Result<NamedScreens> ScreensInBody(std::string_view body);

// The devices of the named screens: each list's screens' devices joined in
// order without repeats; one screen's devices as they are.
std::vector<std::string> DevicesOfScreens(const NamedScreens& screens,
                                          const std::function<std::vector<std::string>(const std::string&)>& devicesOf);

// A request of the local LCD application: its "Device-Type" says "LCDAPP"
// and it came from this host, since headers alone are what any host can send.
bool IsLcdApp(std::string_view deviceType, std::string_view peerIp);
// The same for the LCD application's own device: its "Device-Key" is at "127.0.0.1".
bool IsLcdRequest(std::string_view deviceKey, std::string_view deviceType, std::string_view peerIp);

// Whether an address is this host's loopback: 127.0.0.0/8, ::1 and
// IPv4-mapped loopback addresses.
bool IsLoopbackAddress(std::string_view ip);

// The same for a request's peer. Tests replace the check; an empty function
// restores it.
bool IsLoopbackPeer(std::string_view ip);
void SetLoopbackPeerCheck(std::function<bool(std::string_view)> check);

}  // namespace pylora::proxy
