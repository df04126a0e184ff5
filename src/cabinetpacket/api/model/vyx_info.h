// Records of the vyx packet format: the manifest in its two forms, the
// manufacturer list, a cabinet configuration's and a mode archive's
// descriptions, and the library records a packet is read into.
//
// Lists of the format's documents are optional: absent ones are written as
// null, as the documents other tools wrote them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace pylora::cabinetpacket {

// Packet format versions ("formatVersion" of the manifest).
enum VyxFormatVersion : int64_t {
  UnKnown = 0,
  FirstVyxVersion = 1,
  SecondVyxVersion = 2,
};
inline constexpr int64_t kDefaultVYXFormatVersion = 3;
// The issue of every cabinet of a format 1 packet.
inline constexpr int8_t kOldVyxIssue = 0;
// Length of a full file list of a cabinet configuration: description,
// default binary, mode archive.
inline constexpr size_t kCfgJsonFileNumber = 3;

// ---- manifest.json ----

struct Description {
  std::string PackName;
  std::optional<std::string> UUID;
  std::optional<std::string> Version;
  std::optional<std::string> Version1;
  std::optional<std::string> Version2;
  std::optional<std::string> Version3;
  std::string Issue;
  std::string Status;
  std::string Author;
  std::string Organization;
  std::string OrganizationID;
  std::string Machine;
  std::string Date;
  std::string Note;
  bool IsTestInfo = false;
  bool IsReleaseInfo = false;

  bool operator==(const Description&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using D = Description;
    return json::Fields(Field("packName", &D::PackName), Field("uUID", &D::UUID), Field("version", &D::Version),
                        Field("version1", &D::Version1), Field("version2", &D::Version2),
                        Field("version3", &D::Version3), Field("issue", &D::Issue), Field("status", &D::Status),
                        Field("author", &D::Author), Field("organization", &D::Organization),
                        Field("organizationID", &D::OrganizationID), Field("machine", &D::Machine),
                        Field("date", &D::Date), Field("note", &D::Note), Field("IsTestInfo", &D::IsTestInfo),
                        Field("IsReleaseInfo", &D::IsReleaseInfo));
  }
};

// One typed entry of a packet: "manifest", "manufacturer", "cabinetConfig",
// "firmware" or "ini".
struct File {
  std::string Type;
  std::string FileName;  // key "file"

  bool operator==(const File&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("type", &File::Type), json::Field("file", &File::FileName));
  }
};

// One cabinet type of a packet. "pulishTime" is left out of the output when
// it is empty (see its codec below).
struct Cabinet {
  std::string ManufacturerName;
  std::string ManufacturerId;
  std::string FamilyId;
  std::string ProductId;
  std::string Grade;
  std::string Class;
  std::string Name;
  std::string CfgName;
  std::string FirmwareFile;
  int64_t Revision = 0;
  std::string Author;
  std::string Note;
  int64_t PulishType = 0;
  std::string EnvirInfo;
  std::string ReviseContent;
  std::string PulishTime;

  bool operator==(const Cabinet&) const = default;
};

struct CabinetPackage {
  Description Desc;  // key "description"
  std::optional<std::vector<File>> Files;
  std::optional<std::vector<Cabinet>> Cabinets;

  bool operator==(const CabinetPackage&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using C = CabinetPackage;
    return json::Fields(Field("description", &C::Desc), Field("files", &C::Files), Field("cabinets", &C::Cabinets));
  }
};

// The manifest as the import reader reads it and the packet generation
// writes it.
struct VyxInfo {
  std::string CogToolVersion;
  int64_t FormatVersion = 0;
  std::string ImportAuthor;
  std::string ImportPhoneNumber;
  std::string ImportManufacturer;
  std::string FactoryName;
  std::string PhoneNumber;
  CabinetPackage Package;  // key "cabinetPackage"

  bool operator==(const VyxInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using V = VyxInfo;
    return json::Fields(Field("cogToolVersion", &V::CogToolVersion), Field("formatVersion", &V::FormatVersion),
                        Field("importAuthor", &V::ImportAuthor), Field("importPhoneNumber", &V::ImportPhoneNumber),
                        Field("importManufacturer", &V::ImportManufacturer), Field("factoryName", &V::FactoryName),
                        Field("phoneNumber", &V::PhoneNumber), Field("cabinetPackage", &V::Package));
  }
};

// The manifest as the packing reads and writes it: the free-form members
// keep the JSON text they were read with (none is written as null).
struct ManifestS {
  json::RawMessage CabineToolVersion;
  int64_t FormatVersion = 0;
  std::string ImportAuthor;
  json::RawMessage ImportPhoneNumber;
  json::RawMessage ImportManufacturer;
  std::string FactoryName;
  json::RawMessage PhoneNumber;
  CabinetPackage Package;  // key "cabinetPackage"

  bool operator==(const ManifestS&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using M = ManifestS;
    return json::Fields(Field("CabineToolVersion", &M::CabineToolVersion), Field("formatVersion", &M::FormatVersion),
                        Field("ImportAuthor", &M::ImportAuthor), Field("ImportPhoneNumber", &M::ImportPhoneNumber),
                        Field("ImportManufacturer", &M::ImportManufacturer), Field("FactoryName", &M::FactoryName),
                        Field("PhoneNumber", &M::PhoneNumber), Field("cabinetPackage", &M::Package));
  }
};

// ---- manufacturer.json ----

struct Manufacturer {
  std::string Id;
  std::string Name;
  std::string ZhName;
  int64_t Visible = 0;

  bool operator==(const Manufacturer&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using M = Manufacturer;
    return json::Fields(Field("id", &M::Id), Field("name", &M::Name), Field("zh_name", &M::ZhName),
                        Field("Visible", &M::Visible));
  }
};

struct ManufacturerFile {
  std::optional<std::vector<Manufacturer>> Manufacturers;

  bool operator==(const ManufacturerFile&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("manufacturers", &ManufacturerFile::Manufacturers));
  }
};

// ---- config.json of a cabinet configuration (".cfg") ----

// One file of a configuration, read by position: 0 the cabinet description,
// 1 the default configuration binary, 2 the mode archive "Mode.zip".
struct ConfigFile {
  std::string FileName;
  std::string CabinetRcfgxName;
  std::string Hash;
  std::string Type;
  std::string Source;
  std::string Version;

  bool operator==(const ConfigFile&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using C = ConfigFile;
    return json::Fields(Field("fileName", &C::FileName), Field("cabinetRcfgxName", &C::CabinetRcfgxName),
                        Field("hash", &C::Hash), Field("type", &C::Type), Field("source", &C::Source),
                        Field("version", &C::Version));
  }
};

struct Dimension {
  int64_t HorizontalPixels = 0;
  int64_t VerticalPixels = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t Weight = 0;
  int64_t PowerWaste = 0;
  int64_t HorizontalLDMs = 0;
  int64_t VerticalLDMs = 0;
  std::string PointInterval;  // the pixel pitch

  bool operator==(const Dimension&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using D = Dimension;
    return json::Fields(Field("horizontalPixels", &D::HorizontalPixels), Field("verticalPixels", &D::VerticalPixels),
                        Field("width", &D::Width), Field("height", &D::Height), Field("weight", &D::Weight),
                        Field("powerWaste", &D::PowerWaste), Field("horizontalLDMs", &D::HorizontalLDMs),
                        Field("verticalLDMs", &D::VerticalLDMs), Field("PointInterval", &D::PointInterval));
  }
};

struct PhysicalPropertie {
  Dimension Dimensions;
  std::string Shape;
  std::string ShapeOrientation;

  bool operator==(const PhysicalPropertie&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using P = PhysicalPropertie;
    return json::Fields(Field("dimensions", &P::Dimensions), Field("shape", &P::Shape),
                        Field("shapeOrientation", &P::ShapeOrientation));
  }
};

struct RevisionRecords {
  std::string ReleaseTime;
  std::string RevisionId;
  std::string Author;
  std::string RevisionContent;
  std::string EnvironmentInfo;

  bool operator==(const RevisionRecords&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using R = RevisionRecords;
    return json::Fields(Field("releaseTime", &R::ReleaseTime), Field("revisionId", &R::RevisionId),
                        Field("author", &R::Author), Field("revisionContent", &R::RevisionContent),
                        Field("environmentInfo", &R::EnvironmentInfo));
  }
};

// The cabinet's description in a configuration's config.json.
struct BaseInfo {
  std::string Manufacture;
  int8_t AmendmentNum = 0;
  std::string Name;
  std::string Status;
  std::string ShortName;
  std::string IcType;
  std::string DecodeType;
  PhysicalPropertie PhysicalProperties;
  std::string MaxFrameRate;
  std::string CardModel;
  std::string ModuleID;  // hexadecimal digits
  std::string FirmwareVersion;
  std::string FirmwareNote;
  std::string Luminance;
  uint8_t FrameDelay = 0;
  std::string Type;
  std::string CurModeName;
  std::string CurFrameName;
  uint32_t FreVersionEnum = 0;
  std::string CreateTime;
  std::string RevisionNum;
  std::string ReleaserevisionNum;
  std::optional<std::vector<RevisionRecords>> RevisionRecordList;  // key "revisionRecords"
  std::string Described;
  std::string Author;
  int8_t RevisionType = 0;

  bool operator==(const BaseInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using B = BaseInfo;
    return json::Fields(Field("manufacture", &B::Manufacture), Field("AmendmentNum", &B::AmendmentNum),
                        Field("name", &B::Name), Field("Status", &B::Status), Field("shortName", &B::ShortName),
                        Field("icType", &B::IcType), Field("decodeType", &B::DecodeType),
                        Field("physicalProperies", &B::PhysicalProperties), Field("maxFrameRate", &B::MaxFrameRate),
                        Field("cardModel", &B::CardModel), Field("moduleID", &B::ModuleID),
                        Field("firmwareVersion", &B::FirmwareVersion), Field("firmwareNote", &B::FirmwareNote),
                        Field("luminance", &B::Luminance), Field("frameDelay", &B::FrameDelay), Field("type", &B::Type),
                        Field("curModeName", &B::CurModeName), Field("curFrameName", &B::CurFrameName),
                        Field("FreVerionEnum", &B::FreVersionEnum), Field("createTime", &B::CreateTime),
                        Field("revisionNum", &B::RevisionNum), Field("releaserevisionNum", &B::ReleaserevisionNum),
                        Field("revisionRecords", &B::RevisionRecordList), Field("described", &B::Described),
                        Field("author", &B::Author), Field("revisionType", &B::RevisionType));
  }
};

struct CabinetConfig {
  std::optional<std::vector<ConfigFile>> ConfigFiles;  // key "files"
  BaseInfo Base;  // key "baseInfo"

  bool operator==(const CabinetConfig&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("files", &CabinetConfig::ConfigFiles),
                        json::Field("baseInfo", &CabinetConfig::Base));
  }
};

// ---- config.json of a configuration's "Mode.zip" ----

struct FrameRate {
  std::string FrameRateName;
  bool IsSelect = false;

  bool operator==(const FrameRate&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("frameRateName", &FrameRate::FrameRateName),
                        json::Field("isSelect", &FrameRate::IsSelect));
  }
};

struct ModeFile {
  std::string ModeName;
  uint8_t ModeID = 0;
  bool IsSelect = false;
  std::optional<std::vector<FrameRate>> FrameRates;
  bool IsBrightnessOverDive = false;
  uint16_t BrightnessCorrPre = 0;
  uint16_t BrightnessCorrAfter = 0;
  uint16_t BrightnessCorrCur = 0;  // key "brightnessCur"

  bool operator==(const ModeFile&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using M = ModeFile;
    return json::Fields(Field("modeName", &M::ModeName), Field("modeID", &M::ModeID), Field("isSelect", &M::IsSelect),
                        Field("frameRates", &M::FrameRates), Field("isBrightnessOverDive", &M::IsBrightnessOverDive),
                        Field("brightnessCorrPre", &M::BrightnessCorrPre),
                        Field("brightnessCorrAfter", &M::BrightnessCorrAfter),
                        Field("brightnessCur", &M::BrightnessCorrCur));
  }
};

struct ModeFileInfo {
  std::optional<std::vector<ModeFile>> ModeFiles;
  std::string Version;

  bool operator==(const ModeFileInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("modeFiles", &ModeFileInfo::ModeFiles),
                        json::Field("version", &ModeFileInfo::Version));
  }
};

// ---- library records ----

struct MultiModeInfo {
  uint8_t ModeId = 0;
  std::string ModeName;
  bool IsBrightnessOverDive = false;
  uint16_t BrightnessCorrPre = 0;
  uint16_t BrightnessCorrAfter = 0;
  uint16_t BrightnessCorrCur = 0;

  bool operator==(const MultiModeInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using M = MultiModeInfo;
    return json::Fields(
        Field("modeId", &M::ModeId), Field("modeName", &M::ModeName),
        Field("isBrightnessOverDive", &M::IsBrightnessOverDive), Field("brightnessCorrPre", &M::BrightnessCorrPre),
        Field("brightnessCorrAfter", &M::BrightnessCorrAfter), Field("brightnessCorrCur", &M::BrightnessCorrCur));
  }
};

// The identity of a cabinet configuration; two are equal when all six
// fields are.
struct CabinetFileParam {
  std::string ManufacturerName;
  std::string CabinetName;
  std::string CardModel;
  std::string Status;
  std::string Version;
  int8_t Issue = 0;

  bool operator==(const CabinetFileParam&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using C = CabinetFileParam;
    return json::Fields(Field("manufactureName", &C::ManufacturerName), Field("cabinetName", &C::CabinetName),
                        Field("cardModel", &C::CardModel), Field("status", &C::Status), Field("version", &C::Version),
                        Field("issue", &C::Issue));
  }
};

// Frame-rate adaptation versions.
enum FreAdaptVersion : uint32_t { FiledFreAdaptV1 = 1, FiledFreAdaptV2 = 2, FiledFreAdaptV3 = 3 };

struct CabinetConfigInfo {
  uint32_t FreVersionEnum = 0;
  CabinetFileParam FileParam;  // key "cabinetFileParam"
  int64_t Width = 0;
  int64_t Height = 0;
  std::string PointInterval;
  std::string MaxFrameRate;
  uint8_t DefaultModeId = 0;
  std::vector<MultiModeInfo> ModeInfo;  // key "modeInfo"

  bool operator==(const CabinetConfigInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using C = CabinetConfigInfo;
    return json::Fields(Field("FreVersionEnum", &C::FreVersionEnum), Field("cabinetFileParam", &C::FileParam),
                        Field("width", &C::Width), Field("height", &C::Height),
                        Field("pointInterval", &C::PointInterval), Field("maxFrameRate", &C::MaxFrameRate),
                        Field("defaultModeId", &C::DefaultModeId), Field("modeInfo", &C::ModeInfo));
  }
};

// The index record of one stored packet.
struct VyxBaseInfo {
  int64_t FormatVersion = 0;
  std::string PackName;
  std::string CreatTime;
  std::vector<CabinetConfigInfo> CabinetConfigInfos;  // key "cabinetConfigInfo"

  bool operator==(const VyxBaseInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using V = VyxBaseInfo;
    return json::Fields(Field("formatVersion", &V::FormatVersion), Field("packName", &V::PackName),
                        Field("creatTime", &V::CreatTime), Field("cabinetConfigInfo", &V::CabinetConfigInfos));
  }
};
using VyxBaseInfoList = std::vector<VyxBaseInfo>;

// Where the files of one configuration of a stored packet lie.
struct CfgFileInfo {
  std::string CabinetName;
  uint32_t FreVersionEnum = 0;
  std::string Type;
  uint16_t ModelID = 0;
  std::string DefaultBinPath;
  std::string FirmwareFilePath;
  std::string CardFunctionFilePath;
  std::string ModeZipFilePath;
  std::vector<ModeFile> ModeFileInfo;

  bool operator==(const CfgFileInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using C = CfgFileInfo;
    return json::Fields(Field("CabinetName", &C::CabinetName), Field("FreVersionEnum", &C::FreVersionEnum),
                        Field("Type", &C::Type), Field("ModelID", &C::ModelID),
                        Field("DefaultBinPath", &C::DefaultBinPath), Field("FirmwareFilePath", &C::FirmwareFilePath),
                        Field("CardFunctionFilePath", &C::CardFunctionFilePath),
                        Field("ModeZipFilePath", &C::ModeZipFilePath), Field("ModeFileInfo", &C::ModeFileInfo));
  }
};

// Where a stored packet's files lie; entry i of CfgFiles belongs to entry i
// of the base record's configurations.
struct VyxFileInfo {
  int64_t FormatVersion = 0;
  std::string PackName;
  std::string CreatTime;
  std::string VyxFilePath;
  std::string VyxDirPath;
  std::vector<CfgFileInfo> CfgFiles;

  bool operator==(const VyxFileInfo&) const = default;
  static constexpr auto JsonFields() {
    using json::Field;
    using V = VyxFileInfo;
    return json::Fields(Field("FormatVersion", &V::FormatVersion), Field("PackName", &V::PackName),
                        Field("CreatTime", &V::CreatTime), Field("VyxFilePath", &V::VyxFilePath),
                        Field("VyxDirPath", &V::VyxDirPath), Field("CfgFiles", &V::CfgFiles));
  }
};

}  // namespace pylora::cabinetpacket

// Cabinet: every member is written except an empty "pulishTime".
template <>
struct pylora::json::Codec<pylora::cabinetpacket::Cabinet> {
  static bool Read(detail::Parser& p, pylora::cabinetpacket::Cabinet* out);
  static void Write(detail::Writer& w, const pylora::cabinetpacket::Cabinet& v);
  static std::string TypeName() { return "Cabinet"; }
};
