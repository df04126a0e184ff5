// A device's changeable settings, its system versions and the firmware
// upgrade request, in the device-side model. Every key is always written;
// a list never set is null.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/json.h"
#include "tandrel/common/list.h"

namespace pylora::tandrel::device {

struct DeviceAvailable {
  bool Available = false;
  std::string Ip;
  bool operator==(const DeviceAvailable&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("available", &DeviceAvailable::Available), json::Field("ip", &DeviceAvailable::Ip));
  }
};
PYLORA_JSON_CODEC(DeviceAvailable);

struct Color {
  uint32_t Red = 0;
  uint32_t Green = 0;
  uint32_t Blue = 0;
  bool operator==(const Color&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("r", &Color::Red), json::Field("g", &Color::Green), json::Field("b", &Color::Blue));
  }
};
PYLORA_JSON_CODEC(Color);

struct SubcardBackupInfo {
  uint8_t MasterOutputCardId = 0;
  uint8_t BackupOutputCardId = 0;
  bool operator==(const SubcardBackupInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("masterOutputCardId", &SubcardBackupInfo::MasterOutputCardId),
                        json::Field("backupOutputCardId", &SubcardBackupInfo::BackupOutputCardId));
  }
};
PYLORA_JSON_CODEC(SubcardBackupInfo);

struct DeviceVariableInfo {
  bool MappingEnable = false;
  device::DeviceAvailable DeviceAvailable;
  bool BeaconEnable = false;
  Color BeaconColor;
  uint8_t DisplayMode = 0;
  bool LocatingEnable = false;
  List<SubcardBackupInfo> OutputCardBackupList;
  uint8_t LedStatus = 0;
  uint8_t EcoModeStatus = 0;
  std::string Number;
  std::string Location;
  List<uint16_t> RvCardDisableReason;
  bool TimeEnable = false;
  uint8_t TimeSource = 0;
  std::string Timezone;
  std::string NTPAddress;
  std::string LastNTPSyncSuccessTime;
  double Longitude = 0;
  double Latitude = 0;
  std::string Description;
  bool operator==(const DeviceVariableInfo&) const = default;
  static constexpr auto JsonFields() {
    using D = DeviceVariableInfo;
    using json::Field;
    return json::Fields(
        Field("mappingEnable", &D::MappingEnable), Field("deviceAvailable", &D::DeviceAvailable),
        Field("beaconEnable", &D::BeaconEnable), Field("beaconColor", &D::BeaconColor),
        Field("displayMode", &D::DisplayMode), Field("locatingEnable", &D::LocatingEnable),
        Field("outputCardBackup", &D::OutputCardBackupList), Field("ledStatus", &D::LedStatus),
        Field("ecoModeStatus", &D::EcoModeStatus), Field("deviceNumber", &D::Number),
        Field("deviceLocation", &D::Location), Field("rvCardDisableReason", &D::RvCardDisableReason),
        Field("timeEnable", &D::TimeEnable), Field("timeSource", &D::TimeSource), Field("timezone", &D::Timezone),
        Field("ntpAddress", &D::NTPAddress), Field("lastNtpSyncSuccessTime", &D::LastNTPSyncSuccessTime),
        Field("longitude", &D::Longitude), Field("latitude", &D::Latitude), Field("description", &D::Description));
  }
};
PYLORA_JSON_CODEC(DeviceVariableInfo);

// Versions of the controller's parts.
struct ControlSystemInfo {
  std::string HardWareVersion;
  std::string System;
  std::string UBoot;
  std::string BSP;
  std::string Tandrel;
  std::string LCD;
  std::string UpgradeService;
  std::string Sn;
  bool operator==(const ControlSystemInfo&) const = default;
  static constexpr auto JsonFields() {
    using C = ControlSystemInfo;
    return json::Fields(json::Field("hardWareVersion", &C::HardWareVersion), json::Field("system", &C::System),
                        json::Field("uBoot", &C::UBoot), json::Field("bsp", &C::BSP),
                        json::Field("tandrel", &C::Tandrel), json::Field("lcd", &C::LCD),
                        json::Field("upgradeService", &C::UpgradeService), json::Field("sn", &C::Sn));
  }
};
PYLORA_JSON_CODEC(ControlSystemInfo);

// Where a device fetches its firmware from.
struct UpgradeFirmwareInfo {
  std::string FtpServerAddress;
  uint16_t FtpServerPort = 0;
  std::string FtpServerUserName;
  std::string FtpServerPassword;
  std::string FileName;
  int64_t FileSize = 0;
  std::string FileMd5;
  std::string UpgradeConfig;
  uint8_t UpgradeType = 0;

  // The JSON form with the password masked: the record's printed form,
  // as log lines show it.
  std::string String() const {
    UpgradeFirmwareInfo shown = *this;
    if (!shown.FtpServerPassword.empty()) shown.FtpServerPassword = "***";
    return json::Encode(shown);
  }

  bool operator==(const UpgradeFirmwareInfo&) const = default;
  static constexpr auto JsonFields() {
    using U = UpgradeFirmwareInfo;
    return json::Fields(json::Field("ftpServerAddress", &U::FtpServerAddress),
                        json::Field("ftpServerPort", &U::FtpServerPort),
                        json::Field("ftpServerUserName", &U::FtpServerUserName),
                        json::Field("ftpServerPassword", &U::FtpServerPassword), json::Field("fileName", &U::FileName),
                        json::Field("fileSize", &U::FileSize), json::Field("fileMd5", &U::FileMd5),
                        json::Field("upgradeConfig", &U::UpgradeConfig), json::Field("upgradeType", &U::UpgradeType));
  }
};
PYLORA_JSON_CODEC(UpgradeFirmwareInfo);

}  // namespace pylora::tandrel::device
