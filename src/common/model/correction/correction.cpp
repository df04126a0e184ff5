#include "common/model/correction/correction.h"

#include <charconv>
#include <cstdio>

#include <fmt/format.h>

namespace pylora::correction {

uint32_t GetBytesNum(CoefficientTypeEnum kind) {
  switch (kind) {
    case ChromaCoefficientType:
      return chromaCoefficientBytesNum;
    case MultilayerCoefficientType:
      return multilayerCoefficientBytesNum;
    case LowGrayCoefficientType:
      return lowGaryCoefficientBytesNum;
    default:
      return 0;
  }
}

std::string GetCoefficientUrl(CoefficientTypeEnum kind) {
  switch (kind) {
    case ChromaCoefficientType:
      return "/api/v1/device/correctionop/cabinets/chroma/coefficient";
    case MultilayerCoefficientType:
      return "/api/v1/device/correctionop/cabinets/multilayer/coefficient";
    case LowGrayCoefficientType:
      return "/api/v1/device/correctionop/cabinets/lowgray/coefficient";
    default: {
      std::string note = fmt::format("GetCoefficientUrl: unknown coefficient type:{}", static_cast<uint16_t>(kind));
      std::fwrite(note.data(), 1, note.size(), stdout);
      return {};
    }
  }
}

uint64_t CabinetIDOfModule(std::string_view moduleID) {
  std::string_view head = moduleID.substr(0, moduleID.find('/'));
  uint64_t id = 0;
  auto r = std::from_chars(head.data(), head.data() + head.size(), id);
  if (r.ec != std::errc() || r.ptr != head.data() + head.size()) return 0;
  return id;
}

}  // namespace pylora::correction
