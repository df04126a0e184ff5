// Scripted answers of an older-protocol ("V1.0") simulated device: the
// questions the server asks such a device about its screen, its hardware
// and its ports, each answered with a record in the device envelope.
#pragma once

#include <string>

#include "support/devicesim/sim_device.h"

namespace devicesim {

// The data member of each answer, as JSON text.
struct OlderDeviceScript {
  // "/api/v1/device/screen": one sub-screen, placed by "expendInfo".
  std::string screen = R"({"subScreens":[{"subScreenID":1,"inputID":1,"size":{"width":1920,"height":1080}}],)"
                       R"("screenUUID":"{10000000-0000-4000-8000-000000000001}","screenName":"Older-1",)"
                       R"("screenTime":"2024-01-02 03:04:05",)"
                       R"("expendInfo":{"isAllowSingleDev":true,"scenePos":{"x":100,"y":0}}})";
  // "/api/v1/device/curtain": its size, rates and layers.
  std::string curtain = R"({"size":{"width":1920,"height":1080},"maxFrameRate":60,"masterFrameRate":59.94,"layers":[]})";
  // "/api/v1/device/output": low delay.
  std::string output = R"({"lowDelay":true})";
  // "/api/v1/device/hw/mode": the device mode (2 sender, 3 video controller).
  std::string mode = R"({"mode":2})";
  // "/api/v1/device/hw": the device information.
  std::string hw = R"({"name":"Older","customName":"older-custom","modelID":5141,"sn":"SN-OLD-1",)"
                   R"("mac":"02:00:00:00:00:10","hwVersion":"2.0","capability":{"maxCurtainCapacity":8847360}})";
  // "/api/v1/device/screen/input": the input group.
  std::string inputGroup = R"({"groupId":3})";
  // "/api/v1/device/output/ports": the output ports.
  std::string ports = R"([{"id":1,"type":0,"linkState":true},{"id":2,"type":1}])";
};

// Scripts every question of `script`; a later On() for a path replaces it.
inline void ServeOlderDevice(SimDevice& device, const OlderDeviceScript& script) {
  auto ok = [](const std::string& data) { return Answer::Envelope(0, "Success", data); };
  device.On("GET", "/api/v1/device/screen", ok(script.screen));
  device.On("GET", "/api/v1/device/curtain", ok(script.curtain));
  device.On("GET", "/api/v1/device/output", ok(script.output));
  device.On("GET", "/api/v1/device/hw/mode", ok(script.mode));
  device.On("GET", "/api/v1/device/hw", ok(script.hw));
  device.On("GET", "/api/v1/device/screen/input", ok(script.inputGroup));
  device.On("GET", "/api/v1/device/output/ports", ok(script.ports));
}

}  // namespace devicesim
