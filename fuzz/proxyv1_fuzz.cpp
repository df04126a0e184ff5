// What the device proxy reads from outside for protocol "V1.1" devices:
// the screens an LCD application's body names, the URLs the mirroring rules
// judge, and the bodies and device answers of the "V1.1" handlers; the
// first byte chooses. Whatever decodes must encode again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/json/json.h"
#include "plugin/protocolhandler/http/proxy/mirroring.h"
#include "plugin/protocolhandler/http/proxy/v1_0/device/pairing.h"
#include "plugin/protocolhandler/http/proxy/v1_0/preset/preset_phases.h"
#include "plugin/protocolhandler/http/proxy/v1_0/screen/screen_records.h"
#include "tandrel/common/screen.h"

namespace {

using namespace pylora;
using namespace pylora::proxy;

template <class T>
void DecodeAndEncode(std::string_view text) {
  T record{};
  if (json::Decode(text, &record)) return;
  if (!json::TryEncode(record).ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 7) {
    case 0: {
      vyx::Result<NamedScreens> screens = ScreensInBody(text);
      if (!screens.ok()) return 0;
      auto devices = DevicesOfScreens(screens.value(), [](const std::string& screen) {
        return std::vector<std::string>{screen, screen + "x", screen};
      });
      if (!screens->list.empty() && devices.size() > 2 * screens->list.size()) std::abort();
      break;
    }
    case 1:
      for (const char* method : {"GET", "PUT", "POST", "DELETE"}) (void)AllowTransparentRule(method, text);
      (void)IsInclude(text);
      (void)IsLcdRequest(text, "LCDAPP", text);
      break;
    case 2:
      DecodeAndEncode<v1_0::BackupData>(text);
      break;
    case 3:
      DecodeAndEncode<v1_0::MoveStruct>(text);
      break;
    case 4:
      DecodeAndEncode<tandrel::screen::Screen>(text);
      break;
    case 5:
      DecodeAndEncode<v1_0::PostPreset>(text);
      break;
    default: {
      // A device's list joined with itself as its peer's: nothing is added.
      v1_0::DisplayParamList list;
      if (json::Decode(text, &list)) return 0;
      auto merged = v1_0::CombineDisplayParams(list.List, list.List);
      if (tandrel::Items(merged).size() != tandrel::Items(list.List).size()) std::abort();
      if (!json::TryEncode(merged).ok()) std::abort();
      break;
    }
  }
  return 0;
}
