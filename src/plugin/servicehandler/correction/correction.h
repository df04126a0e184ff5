// The correction service component (object "servicehandler.correction"):
// commands 84 to 89 of the correction routes, carried out through the
// process-wide coefficient transfer engine.
//
// Parameter (initParm): {"v2PasswordFile": <file holding the V2 database
// password, readable by the service's account only; by default
// "coefvaultV2.key" in the program's data folder>, "convertTool": <absolute
// path of the V3 converter; by default tool/dbConvert/coefvaultConvertTool in
// the program's folder>}.
#pragma once

#include <memory>
#include <string>

#include "plugin/servicehandler/correction/correction_service.h"
#include "vyxcbb/vyxapi/object.h"

namespace pylora::correction {

inline constexpr const char* kCorrectionPluginId = "go.pylora.servicehandler.correction";
inline constexpr const char* kCorrectionComponentId = "go.pylora.servicehandler.correction.correction";
inline constexpr const char* kV2PasswordFileName = "coefvaultV2.key";

struct CorrectionSettings {
  std::string V2PasswordFile;
  std::string ConvertTool;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("v2PasswordFile", &CorrectionSettings::V2PasswordFile),
                        json::Field("convertTool", &CorrectionSettings::ConvertTool));
  }
};

// Durations of the components created from now on; tests shorten them.
void SetCorrectionTimings(ServiceTimings timings);

// The service behind a component object once it runs, for tests.
CorrectionService* CorrectionServiceOf(const std::shared_ptr<vyx::Object>& object);

void RegisterCorrectionPlugin();

}  // namespace pylora::correction
