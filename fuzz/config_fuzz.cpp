// The framework configuration and the runtime configuration, both TOML.
#include <cstdint>
#include <string>

#include "bootstrap/config/system_config.h"
#include "common/json/json.h"
#include "common/json/toml.h"
#include "vyxcbb/vyxloader/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vyx::CheckConfigText(text);
  pylora::SystemConfig config;
  (void)pylora::json::DecodeToml(text, &config);
  (void)vyx::ParseSizeText(std::string(text.substr(0, 64)));
  return 0;
}
