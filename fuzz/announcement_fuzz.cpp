// A device announcement datagram as the discovery listener reads it.
#include <cstdint>
#include <string_view>

#include "plugin/servicehandler/devicediscovery/announcement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)pylora::discovery::DecodeAnnouncement(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
