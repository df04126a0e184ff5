// Version texts of the upgrade descriptions and the rules that compare them:
// whether a published version is newer, and the update state of an installed
// version. Plain functions, free of the framework.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/device_hw.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::updatecheck {

// "V<major>.<minor>.<patch>" with an optional ".T<build>" or ".D<build>".
struct Version {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;
  std::string LabelType;  // "T", "D" or empty
  int64_t Build = 0;      // 0 without a label
  bool operator==(const Version&) const = default;
};

// The whole text must match; "invalid version: %s" otherwise, and
// "parse major verison error: %v" (minor, patch, label alike) for a number
// beyond 64 bits.
vyx::Result<Version> ParseVersion(std::string_view text);

// Whether the cloud version is newer than the installed one; false when
// either does not parse. A labelled build is older than the release of the
// same version; builds compare only within one label letter.
bool IsNeedUpdate(std::string_view installed, std::string_view cloud);

// The update state of an installed version against a published version and
// the minimum version from which it may be installed.
model::UpdateState CompareVersion(std::string_view installed, std::string_view cloud, std::string_view minimum);

// ---- products ----

inline constexpr const char* kServerProductKey = "8E41D7B2-C63A-4F05-9D1E-72B5A08C3F69";
inline constexpr const char* kOlderServerProductKey = "com.quorvane.zqk";
inline constexpr size_t kProductCount = 8;

// The product keys in address order.
const std::array<std::string_view, kProductCount>& ProductKeys();

// "4626", "5136", "5137", "5138" and "5141" as text; 5377 and 5378 as
// "5377_5378"; any other model "Unknown".
std::string ModelKey(uint16_t modelId);

// The address of each product's description on the static host, in product
// order: <base>/<region>/glemt_system/product_upgrade/upgrade_description/<key>/ProductUpgradeDescription.json
std::vector<std::string> DescriptionAddresses(std::string_view staticBase, std::string_view region);

// The part of a package's file name that names its model family; "Unknown"
// for unlisted keys. The server program's "Tirv ZQK " is never pruned.
std::string ModelShortName(std::string_view productKey);
bool IsServerProduct(std::string_view productKey);

// The records of downloaded packages, in the download folder.
inline constexpr const char* kCloudVersionFileName = "cloudVersion.json";

// The last segment of a download address's path (query and fragment left
// out), when it can name a package in the download folder: not empty, not
// starting with ".", not the records file, holding no "\\" or ":".
std::optional<std::string> PackageName(std::string_view address);

}  // namespace pylora::updatecheck
