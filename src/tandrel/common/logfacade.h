// The logging facade of the device-side utility code. Its logger is never set
// up in this server, so each call prints one fixed notice to standard output
// and drops the message.
#pragma once

#include <utility>

namespace pylora::logfacade {

// Prints the notice that the facade has no logger.
void NotInitialised();

template <class... Args>
void Debugf(Args&&...) {
  NotInitialised();
}
template <class... Args>
void Infof(Args&&...) {
  NotInitialised();
}
template <class... Args>
void Warnf(Args&&...) {
  NotInitialised();
}
template <class... Args>
void Errorf(Args&&...) {
  NotInitialised();
}
template <class... Args>
void Error(Args&&...) {
  NotInitialised();
}

}  // namespace pylora::logfacade
