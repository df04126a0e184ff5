// A device's answer to the packet route: the envelope, its data read as a
// view, and the packet list with every packet decoded from base64.
#include <cstdint>
#include <string_view>

#include "common/request/device_exchange.h"
#include "plugin/protocolhandler/http/cabinet/vyx_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  vyx::Result<std::string_view> view = pylora::EnvelopeDataView(body);
  pylora::httphandler::cabinet::DeviceVyxFileRsp reply;
  (void)pylora::json::Decode(view.ok() ? view.value() : body, &reply);
  return 0;
}
