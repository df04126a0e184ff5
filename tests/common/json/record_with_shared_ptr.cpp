// Must not compile: copies of this record would share the pointee. Built only
// by the test that expects the build to fail with the layer's own message.
#include <memory>
#include <string>

#include "common/json/json.h"

namespace {

struct Holder {
  std::shared_ptr<int> value;
  static constexpr auto JsonFields() { return pylora::json::Fields(pylora::json::Field("value", &Holder::value)); }
};

}  // namespace

std::string EncodeHolder() { return pylora::json::Encode(Holder{}); }
