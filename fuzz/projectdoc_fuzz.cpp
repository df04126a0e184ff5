// An imported project document: the archive and the JSON inside it.
#include <cstdint>
#include <string_view>

#include "plugin/servicehandler/project/project_doc.h"
#include "vyxcbb/vyxcore/core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)pylora::project::ReadProjectDocArchiveBytes(std::string_view(reinterpret_cast<const char*>(data), size),
                                                    1 << 20, *vyx::DefaultLogger());
  return 0;
}
