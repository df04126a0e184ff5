// Records of the packet library's listing and folders.
#pragma once

#include <cstdint>

namespace pylora::cabinetpacket {

// The display record of one stored packet; its fields come with the listing.
struct VyxInfoForShow {
  bool operator==(const VyxInfoForShow&) const = default;
};

// Which folder of the library a path query names.
enum VyxFileType : uint8_t { OriginFile = 0, UnZipFile = 1 };

}  // namespace pylora::cabinetpacket
