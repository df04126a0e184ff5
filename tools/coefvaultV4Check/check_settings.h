// Where the check databases lie and the text that opens them. Flags after
// the runner's own options, else environment variables, else defaults in the
// temporary folder ($TMPDIR or /tmp):
//   --check-db=PATH   COEFVAULTV4CHECK_CHECK_DB   database of SdkV4ScreenTest ("1234324.db")
//   --second-db=PATH  COEFVAULTV4CHECK_SECOND_DB  the delivered database ("全屏系数_20250303180421.db" in GBK)
//   --open-text=DDD   COEFVAULTV4CHECK_OPEN_TEXT  three decimal digits, for both databases
#pragma once

#include <string>

namespace coefcheck {

struct Settings {
  std::string checkDb;
  std::string secondDb;
  std::string openText;
};

// Reads the settings from what the runner left of the command line. Empty
// text on success, else what is wrong.
std::string LoadSettings(int argc, char** argv);
const Settings& CheckSettings();

}  // namespace coefcheck
