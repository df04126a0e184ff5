// The record of one imported rcfgx file.
#pragma once

namespace pylora::cabinetpacket {

// Its fields come with the rcfgx library.
struct RcfgxFileInfo {
  bool operator==(const RcfgxFileInfo&) const = default;
};

}  // namespace pylora::cabinetpacket
