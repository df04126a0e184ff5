#include "plugin/servicehandler/screen/diagnostics/report_texts.h"

namespace pylora::diagnostics {

// Filled during static initialisation from the constant texts above them,
// before any component exists; read-only afterwards.
const std::map<uint8_t, Multilingual> SeverityLevelMap = {
    {0, text::SeverityNormal},
    {1, text::SeverityWarning},
    {2, text::SeverityError},
};

const std::map<int64_t, Multilingual> DiagnosticOptions = {
    {1, text::LEDFrameError},   {2, text::OriginInfoComparison},   {3, text::DeviceSelfCheck},
    {4, text::MonitoringItems}, {5, text::RvCardSignInterruptNum}, {6, text::CumulativeBitErrors},
};

const Multilingual* FindSeverityLevel(uint8_t status) {
  auto it = SeverityLevelMap.find(status);
  return it == SeverityLevelMap.end() ? nullptr : &it->second;
}

const Multilingual* FindDiagnosticOption(int64_t type) {
  auto it = DiagnosticOptions.find(type);
  return it == DiagnosticOptions.end() ? nullptr : &it->second;
}

}  // namespace pylora::diagnostics
