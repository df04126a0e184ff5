// Writes named byte strings as a plain zip file (deflate, data descriptor,
// no modification time, no folder entries).
#pragma once

#include <map>
#include <string>

#include "cabinetpacket/api/model/nerror/nerror.h"

namespace pylora::cabinetpacket {

// The archive goes to a temporary file beside the target, renamed over it
// once whole: a failure leaves any earlier file as it was. CreateDirFailed
// "Create zip file failed<system text>" when the file cannot be created;
// WriteFileFailed when an entry, a write, the finish or the close fails.
nerror::Error FileToZip(const std::map<std::string, std::string>& fileNameList, const std::string& targetName);

}  // namespace pylora::cabinetpacket
