#include "common/model/appid.h"

#include <memory>

#include "vyxcbb/vyxcore/core.h"

namespace pylora::model {

vyx::Result<std::string> GetAPPID() {
  auto source = std::dynamic_pointer_cast<AppIdSource>(vyx::FindObject("datacenter"));
  if (!source) return vyx::Error::New("find  datacenter failed");
  vyx::Result<std::optional<std::string>> id = source->StoredAppId();
  if (!id.ok()) return id.error();
  if (!id.value()) return vyx::Error::New("get datacenter appid failed");
  return *id.value();
}

}  // namespace pylora::model
