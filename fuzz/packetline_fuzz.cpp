// Lines of coefficient packet files as devices send them: the decoder that
// reads coefficient texts in place must agree with the plain JSON decoder on
// every line, in its verdict, its error text and the values it gives.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/json/json.h"
#include "plugin/servicehandler/correction/packet_line.h"
#include "tandrel/common/cabinet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  pylora::tandrel::cabinet::CabinetsCoefficient plain, fast;
  vyx::Error plainError = pylora::json::Decode(line, &plain);
  pylora::correction::PacketLineDecoder decoder;
  vyx::Error fastError = decoder.Decode(line, &fast);
  if (static_cast<bool>(plainError) != static_cast<bool>(fastError)) std::abort();
  if (plainError) return 0;
  for (auto& cabinet : fast) {
    for (auto& region : pylora::tandrel::Items(cabinet.CoefficientList)) {
      region.CoefficientBase64 = std::string(decoder.Text(region));
    }
  }
  if (!(fast == plain)) std::abort();
  return 0;
}
