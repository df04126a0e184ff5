#include "plugin/protocolhandler/http/proxy/route_table.h"

namespace pylora::proxy {

void RouteTable::Add(std::string_view method, std::string url, RouteHandler handler, Blocking blocking) {
  if (!handler) return;
  byMethod_[std::string(method)][std::move(url)] = Route{std::move(handler), blocking};
}

const Route* RouteTable::Find(std::string_view method, std::string_view url) const {
  auto m = byMethod_.find(method);
  if (m == byMethod_.end()) return nullptr;
  auto r = m->second.find(url);
  return r == m->second.end() ? nullptr : &r->second;
}

namespace {

// A row bound to an operation of a handler object, when the object exists.
template <class T>
RouteHandler Bind(const std::shared_ptr<T>& object, vyx::Error (T::*op)(web::Ctx&)) {
  if (!object) return nullptr;
  return [object, op](web::Ctx& ctx) { return ((*object).*op)(ctx); };
}

}  // namespace

RouteTable MakeV0_0Table(const V0_0Handlers& h) {
  using namespace v0_0;
  RouteTable t;
  t.Add("GET", "/api/v1/screen", Bind(h.screen, &IScreen::GetScreen));
  t.Add("GET", "/api/v1/screen/output/ports", Bind(h.output, &IOutput::GetAllPortsParaInfo));
  t.Add("GET", "/api/v1/device/input/inputcard/info", Bind(h.input, &IInput::GetInputcardInfo));
  t.Add("GET", "/api/v1/device/hw", Bind(h.device, &IDevice::GetHw));
  t.Add("PUT", "/api/v1/device/hw/firmware", Bind(h.device, &IDevice::Firmware));
  t.Add("GET", "/api/v1/device/outputcard/info", Bind(h.device, &IDevice::GetOutputcardInfo));
  t.Add("GET", "/api/v1/device/subcards", Bind(h.device, &IDevice::GetSubcards));
  t.Add("GET", "/api/v1/device/hwinfo", Bind(h.device, &IDevice::GetHwInfo));
  t.Add("PUT", "/api/v1/device/backup", Bind(h.device, &IDevice::PutDeviceBackup));
  t.Add("DELETE", "/api/v1/device/backup", Bind(h.device, &IDevice::DeleteDeviceBackup));
  t.Add("GET", "/api/v1/device/backup", Bind(h.device, &IDevice::GetDeviceBackup));
  t.Add("GET", "/api/v1/device/backupdata", Bind(h.device, &IDevice::GetDeviceBackupData));
  t.Add("PUT", "/api/v1/device/backupdata", Bind(h.device, &IDevice::PutDeviceBackupData));
  t.Add("GET", "/api/v1/device/hw/versions", Bind(h.device, &IDevice::GetSystemVersions));
  t.Add("GET", "/api/v1/device/hw/log", Bind(h.device, &IDevice::GetLog));
  return t;
}

RouteTable MakeV1_0Table(const V1_0Handlers& h) {
  using namespace v1_0;
  RouteTable t;
  t.Add("POST", "/api/v1/screen", Bind(h.screen, &IScreen::CreatScreen));
  t.Add("POST", "/api/v1/screen/hierarchy/update", Bind(h.screen, &IScreen::SetHierarchyUpdate));
  t.Add("GET", "/api/v1/screen/cabinet/count", Bind(h.screen, &IScreen::GetScreenCabinetCount));
  t.Add("GET", "/api/v1/screen/displayparams", Bind(h.screen, &IScreen::GetScreenDisplayParams));
  t.Add("PUT", "/api/v1/device/cabinet/colortemperature", Bind(h.cabinet, &ICabinet::PutColorTemperature));
  t.Add("PUT", "/api/v1/device/cabinet/gamma", Bind(h.cabinet, &ICabinet::PutGamma));
  t.Add("POST", "/api/v1/preset/current/screens/update", Bind(h.preset, &IPreset::PostScreensCurrentUpdate));
  t.Add("GET", "/api/v1/device/backup", Bind(h.device, &IDevice::GetBackup));
  t.Add("PUT", "/api/v1/device/backup", Bind(h.device, &IDevice::SetBackup));
  t.Add("DELETE", "/api/v1/device/backup", Bind(h.device, &IDevice::DeleteBackup));
  t.Add("POST", "/api/v1/device/projectdoc/update", Bind(h.device, &IDevice::SetProjectDoc));
  t.Add("PUT", "/api/v1/device/backupdata", Bind(h.device, &IDevice::SetBackupDoc));
  t.Add("GET", "/api/v1/device/hw", Bind(h.device, &IDevice::GetHw));
  t.Add("GET", "/api/v1/device/hw/log", Bind(h.device, &IDevice::GetLog), Blocking::kNever);
  t.Add("GET", "/api/v1/device/firmware/upgrade.img", Bind(h.device, &IDevice::GetFirmware), Blocking::kNever);
  return t;
}

}  // namespace pylora::proxy
