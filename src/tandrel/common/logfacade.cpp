#include "tandrel/common/logfacade.h"

#include <cstdio>

namespace pylora::logfacade {

void NotInitialised() {
  std::fputs("logfacade: logger is not initialised, message dropped\n", stdout);
  std::fflush(stdout);
}

}  // namespace pylora::logfacade
