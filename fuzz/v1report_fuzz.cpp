// The reports that the protocol "V1.1" device and screen handlers read,
// decoded and carried through their rules; the first byte chooses the
// report. Whatever decodes must come out as a push that can be written.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/json/json.h"
#include "common/model/backup_info.h"
#include "plugin/servicehandler/websocket/v1_report_rules.h"

namespace {

using namespace pylora;

template <class T>
void MustEncode(const T& value) {
  if (!json::TryEncode(value).ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      vyx::Result<tandrel::report::CanvasScaleMsg> msg = DecodeCanvasScale(text);
      if (!msg.ok()) return 0;
      CompleteCanvasWorkingModes(&msg.value());
      for (const auto& canvas : tandrel::Items(msg->Canvases)) {
        if (tandrel::Items(canvas.CanvasInWorkingMode).empty()) std::abort();
      }
      MustEncode(msg.value());
      break;
    }
    case 1: {
      // The report's list against itself as the partner's.
      tandrel::screen::CabinetsCount counts;
      if (json::Decode(text, &counts)) return 0;
      auto merged = model::CombineScreenCabinetCount(counts.List, counts.List);
      if (tandrel::Items(merged).size() != tandrel::Items(counts.List).size()) std::abort();
      MustEncode(tandrel::screen::CabinetsCount{merged});
      break;
    }
    default: {
      tandrel::report::DeviceBackupChangeMsg report;
      if (json::Decode(text, &report)) return 0;
      const std::string key = "10.0.0.2:8001";
      model::BackupInfo pairing =
          ReportedPairing(report, key, key, [](const std::string& mac) { return mac.empty() ? std::string() : mac; });
      if (report.Master.empty() && !(pairing == model::BackupInfo{})) std::abort();
      MustEncode(pairing);
      MustEncode(report);
      break;
    }
  }
  return 0;
}
