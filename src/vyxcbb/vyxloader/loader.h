// The application loader: turns the framework configuration file into running
// objects (log set-up, object-init in file order, injection, ready, run) and
// stops them once.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxapi/object.h"

namespace vyx {

inline constexpr const char* kApplicationId = "go.vyx.vyxApplication";

inline const Error& ErrConfigParse = Error::Sentinel("parse config error");
inline const Error& ErrCreateComponentObject = Error::Sentinel("init create component object error");
inline const Error& ErrInitParm = Error::Sentinel("init component param error");
inline const Error& ErrUnicastSystemReady = Error::Sentinel("unicast systemReady message error");
inline const Error& ErrUnicastSystemRun = Error::Sentinel("unicast systemRun message error");
inline const Error& ErrBroadcastSystemReady = Error::Sentinel("broadcast systemReady message error");
inline const Error& ErrBroadcastSystemRun = Error::Sentinel("broadcast systemRun message error");
inline const Error& ErrBroadcastSystemStop = Error::Sentinel("broadcast systemStop message error");
inline const Error& ErrBroadcastSystemShutdown = Error::Sentinel("broadcast systemShutdown message error");
inline const Error& ErrStopOnce = Error::Sentinel("it can only be stopped once");
inline const Error& ErrPreHandleSystemObjectInit = Error::Sentinel("pre handle system object init return error");

// A hook that may replace an object's initialisation parameter.
struct PreConfig {
  std::function<Result<std::string>(const std::string& componentId, const std::string& objectName,
                                    const std::string& initParm)>
      PreHandleSystemObjectInit;
};

class IVYXApplication {
 public:
  virtual ~IVYXApplication() = default;
  virtual Error SetPreConfig(PreConfig config) = 0;
  // `config` is the path of the configuration file, or the TOML text itself
  // when no file of that name exists.
  virtual Error Start(const std::string& config) = 0;
  virtual Error Stop() = 0;
};

// "10MB" -> 10485760; digits with an optional K/KB/M/MB/G/GB suffix (any case); empty -> 0.
Result<int64_t> ParseSizeText(const std::string& text);

// Reads a framework configuration text as Start would, without starting
// anything: the reason it would be refused, or none.
Error CheckConfigText(std::string_view text);

void RegisterVyxLoaderPlugin();

}  // namespace vyx
