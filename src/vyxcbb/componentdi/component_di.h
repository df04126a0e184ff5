// Dependency injection: fills every Inject<> field of every recorded object
// with the object registered under the field's name.
#pragma once

#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxapi/object.h"

namespace vyx {

inline constexpr const char* kComponentDiId = "go.vyx.componentdi";

inline const Error& ErrVYXObjectManagerNotFind = Error::Sentinel("vyx object manager not find");
inline const Error& ErrVYXFiledMustExport = Error::Sentinel("vyx object filed must be exportable");
inline const Error& ErrVYXFiledNotConvert = Error::Sentinel("vyx object can not convert to target");

class DI {
 public:
  virtual ~DI() = default;
  virtual Error Start() = 0;
};

void RegisterComponentDiPlugin();

}  // namespace vyx
