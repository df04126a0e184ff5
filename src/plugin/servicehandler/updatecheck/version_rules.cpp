#include "plugin/servicehandler/updatecheck/version_rules.h"

#include <charconv>

#include <fmt/format.h>

#include "common/util/file.h"

namespace pylora::updatecheck {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes the decimal digits at the front of `text`; false when there are none.
bool TakeDigits(std::string_view& text, std::string_view* digits) {
  size_t n = 0;
  while (n < text.size() && IsDigit(text[n])) ++n;
  if (n == 0) return false;
  *digits = text.substr(0, n);
  text.remove_prefix(n);
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

vyx::Error ParseNumber(std::string_view digits, const char* what, int64_t* out) {
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return vyx::Error::New(fmt::format("{}: strconv.ParseInt: parsing \"{}\": value out of range", what, digits));
  }
  return {};
}

}  // namespace

vyx::Result<Version> ParseVersion(std::string_view text) {
  std::string_view rest = text;
  std::string_view major, minor, patch, label, build;
  bool ok = TakeChar(rest, 'V') && TakeDigits(rest, &major) && TakeChar(rest, '.') && TakeDigits(rest, &minor) &&
            TakeChar(rest, '.') && TakeDigits(rest, &patch);
  if (ok && !rest.empty()) {
    ok = TakeChar(rest, '.') && !rest.empty() && (rest.front() == 'T' || rest.front() == 'D');
    if (ok) {
      label = rest.substr(0, 1);
      rest.remove_prefix(1);
      ok = TakeDigits(rest, &build) && rest.empty();
    }
  }
  if (!ok) return vyx::Error::New(fmt::format("invalid version: {}", text));
  Version v;
  if (vyx::Error e = ParseNumber(major, "parse major verison error", &v.Major)) return e;
  if (vyx::Error e = ParseNumber(minor, "parse minor verison error", &v.Minor)) return e;
  if (vyx::Error e = ParseNumber(patch, "parse patch error", &v.Patch)) return e;
  if (!label.empty()) {
    v.LabelType = std::string(label);
    if (vyx::Error e = ParseNumber(build, "parse label err", &v.Build)) return e;
  }
  return v;
}

namespace {

bool IsNewer(const Version& installed, const Version& cloud) {
  if (installed.Major != cloud.Major) return cloud.Major > installed.Major;
  if (installed.Minor != cloud.Minor) return cloud.Minor > installed.Minor;
  if (installed.Patch != cloud.Patch) return cloud.Patch > installed.Patch;
  if (installed.LabelType.empty()) return false;
  if (cloud.LabelType.empty()) return true;
  return installed.LabelType == cloud.LabelType && installed.Build < cloud.Build;
}

// The installed version lies below the minimum: by the version order when
// both parse (text order would put V1.10.0 below V1.9.0), else as text.
bool BelowMinimum(std::string_view installed, std::string_view minimum) {
  vyx::Result<Version> a = ParseVersion(installed);
  vyx::Result<Version> b = ParseVersion(minimum);
  if (a.ok() && b.ok()) return IsNewer(a.value(), b.value());
  return installed < minimum;
}

bool ContainsLongerThan(std::string_view text, const std::string& part) {
  return text.find(part) != std::string_view::npos && text.size() > part.size();
}

}  // namespace

bool IsNeedUpdate(std::string_view installed, std::string_view cloud) {
  vyx::Result<Version> a = ParseVersion(installed);
  vyx::Result<Version> b = ParseVersion(cloud);
  if (!a.ok() || !b.ok()) return false;
  return IsNewer(a.value(), b.value());
}

model::UpdateState CompareVersion(std::string_view installed, std::string_view cloud, std::string_view minimum) {
  if (installed.find("CTM") != std::string_view::npos) return model::Newest;
  if (BelowMinimum(installed, minimum)) return model::NotNewestCannotUpdateDirectly;
  const std::string cloudDot = std::string(cloud) + ".";
  const std::string installedDot = std::string(installed) + ".";
  if (ContainsLongerThan(installed, cloudDot)) return model::NotNewestCanUpdateDirectly;
  if (ContainsLongerThan(cloud, installedDot)) return model::Newest;
  if (IsNeedUpdate(installed, cloud)) return model::NotNewestCanUpdateDirectly;
  return model::Newest;
}

const std::array<std::string_view, kProductCount>& ProductKeys() {
  static const std::array<std::string_view, kProductCount> keys = {
      kServerProductKey, kOlderServerProductKey, "5377_5378", "5141", "5138", "5137", "5136", "4626"};
  return keys;
}

std::string ModelKey(uint16_t modelId) {
  switch (modelId) {
    case 4626:
    case 5136:
    case 5137:
    case 5138:
    case 5141:
      return std::to_string(modelId);
    case 5377:
    case 5378:
      return "5377_5378";
    default:
      return "Unknown";
  }
}

std::vector<std::string> DescriptionAddresses(std::string_view staticBase, std::string_view region) {
  while (staticBase.ends_with('/')) staticBase.remove_suffix(1);
  std::vector<std::string> out;
  out.reserve(kProductCount);
  for (std::string_view key : ProductKeys()) {
    out.push_back(fmt::format("{}/{}/glemt_system/product_upgrade/upgrade_description/{}/ProductUpgradeDescription.json",
                              staticBase, region, key));
  }
  return out;
}

bool IsServerProduct(std::string_view productKey) {
  return productKey == kServerProductKey || productKey == kOlderServerProductKey;
}

std::string ModelShortName(std::string_view productKey) {
  if (productKey == "4626") return "Harlow";
  if (productKey == "5136") return "Pellin";
  if (productKey == "5137") return "Ostrel";
  if (productKey == "5138") return "Vantry";
  if (productKey == "5141") return "Quenby";
  if (productKey == "5377_5378") return "Dravik";
  if (IsServerProduct(productKey)) return "Tirv ZQK ";
  return "Unknown";
}

std::optional<std::string> PackageName(std::string_view address) {
  // A query or fragment is no part of the file's name, whatever it holds.
  address = address.substr(0, address.find_first_of("?#"));
  size_t slash = address.rfind('/');
  std::string_view name = slash == std::string_view::npos ? address : address.substr(slash + 1);
  // A leading "." covers "." and ".." and the folder's hidden work files.
  if (name.empty() || name.front() == '.' || name == kCloudVersionFileName || CheckClientFileName("package", name)) {
    return std::nullopt;
  }
  return std::string(name);
}

}  // namespace pylora::updatecheck
