// The correction service component (object "servicehandler.correction"):
// commands 84 to 89 of the correction routes, carried out through the
// process-wide coefficient transfer engine.
//
// Parameter (initParm): {"v2PasswordFile": <file holding the V2 database
// password, readable by the service's account only; by default
// "coefvaultV2.key" in the program's data folder>, "convertTool": <absolute
// path of the V3 converter; by default tool/dbConvert/coefvaultConvertTool in
// the program's folder>, "convertTimeout": <seconds one converter run may
// take before it is killed, from 1 to 86400, 600 by default>}.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plugin/servicehandler/correction/correction_service.h"
#include "vyxcbb/vyxapi/object.h"

namespace pylora::correction {

inline constexpr const char* kCorrectionPluginId = "go.pylora.servicehandler.correction";
inline constexpr const char* kCorrectionComponentId = "go.pylora.servicehandler.correction.correction";
inline constexpr const char* kV2PasswordFileName = "coefvaultV2.key";
inline constexpr uint64_t kMaxConvertTimeoutSeconds = 86400;

struct CorrectionSettings {
  std::string V2PasswordFile;
  std::string ConvertTool;
  std::optional<uint64_t> ConvertTimeout;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("v2PasswordFile", &CorrectionSettings::V2PasswordFile),
                        json::Field("convertTool", &CorrectionSettings::ConvertTool),
                        json::Field("convertTimeout", &CorrectionSettings::ConvertTimeout));
  }
};

// Durations of the components created from now on; tests shorten them.
void SetCorrectionTimings(ServiceTimings timings);

// The service behind a component object once it runs, for tests.
CorrectionService* CorrectionServiceOf(const std::shared_ptr<vyx::Object>& object);

void RegisterCorrectionPlugin();

}  // namespace pylora::correction
