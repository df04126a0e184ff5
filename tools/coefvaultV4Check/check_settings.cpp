#include "check_settings.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace coefcheck {

namespace {

constexpr std::string_view kCheckDbName = "1234324.db";
// "全屏系数" (full-screen coefficients) in the GBK code page.
constexpr std::string_view kSecondDbName = "\xC8\xAB\xC6\xC1\xCF\xB5\xCA\xFD_20250303180421.db";
constexpr std::string_view kDefaultOpenText = "123";

Settings& Current() {
  static Settings settings;
  return settings;
}

std::string FromEnv(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

bool ThreeDigits(const std::string& text) {
  if (text.size() != 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string LoadSettings(int argc, char** argv) {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  Settings s;
  s.checkDb = FromEnv("COEFVAULTV4CHECK_CHECK_DB", (tmp / kCheckDbName).string());
  s.secondDb = FromEnv("COEFVAULTV4CHECK_SECOND_DB", (tmp / kSecondDbName).string());
  s.openText = FromEnv("COEFVAULTV4CHECK_OPEN_TEXT", std::string(kDefaultOpenText));
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view flag, std::string* out) {
      if (arg.substr(0, flag.size()) != flag) return false;
      *out = std::string(arg.substr(flag.size()));
      return true;
    };
    if (!value("--check-db=", &s.checkDb) && !value("--second-db=", &s.secondDb) &&
        !value("--open-text=", &s.openText)) {
      return "unknown argument " + std::string(arg) +
             " (use --check-db=PATH, --second-db=PATH, --open-text=DDD or the runner's --gtest_ options)";
    }
  }
  if (!ThreeDigits(s.openText)) return "the open text must be three decimal digits, not \"" + s.openText + "\"";
  if (s.checkDb.empty() || s.secondDb.empty()) return "a database path is empty";
  Current() = s;
  return {};
}

const Settings& CheckSettings() { return Current(); }

}  // namespace coefcheck
