#include "tandrel/common/cabinet.h"

#include <unordered_set>

namespace pylora::tandrel::cabinet {

std::vector<uint64_t> GetCabinetIDs(const CabinetsCoefficient& list) {
  std::vector<uint64_t> ids;
  std::unordered_set<uint64_t> seen;
  for (const auto& c : list) {
    if (seen.insert(c.CabinetID).second) ids.push_back(c.CabinetID);
  }
  return ids;
}

}  // namespace pylora::tandrel::cabinet
