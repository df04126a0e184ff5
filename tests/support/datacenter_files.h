// The data center's files in a test's own folder: the runtime file, which
// names the protocol "V1.1", and the user configuration folder.
#pragma once

#include <string>

#include "plugin/datacenter/datacenter.h"
#include "support/temp_dir.h"

namespace testsupport {

inline void UseDataCenterFolder(const TempDir& dir, const std::string& userConfig = "UserConfig") {
  WriteText(dir.Path() / "runtime.toml", "[Protocol]\n  Version = \"V1.1\"\n");
  pylora::SetDataCenterFiles({dir / "runtime.toml", dir / userConfig});
}

}  // namespace testsupport
