#include "common/model/appid.h"

#include <memory>

#include "plugin/datacenter/datacenter.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::model {

vyx::Result<std::string> GetAPPID() {
  auto dc = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
  if (!dc) return vyx::Error::New("find  datacenter failed");
  auto value = dc->GetData(DataCenterMemDataDeviceAppID);
  if (!value.ok()) return value.error();
  const auto* id = value.value().As<std::string>();
  if (id == nullptr) return vyx::Error::New("get datacenter appid failed");
  return *id;
}

}  // namespace pylora::model
