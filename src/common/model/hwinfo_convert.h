// The device information of an older-protocol device in the current form.
#pragma once

#include "common/modelv0_0/device.h"
#include "tandrel/common/device.h"

namespace pylora::model {

// Copies what both records have by name; the capability gets the fixed
// values the older devices imply (64 x 64 minimum curtain, 600000 ms
// upgrade time-out, 50 presets, two layout modes). Anything else is zero.
tandrel::device::DeviceInfo ConventToTandrelHwInfo(const modelv0_0::device::DeviceInfo& old);

}  // namespace pylora::model
