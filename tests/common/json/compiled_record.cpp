#include "common/json/compiled_record.h"

namespace pylora::json::compiled {

PYLORA_JSON_CODEC_DEFINE(Cell)
PYLORA_JSON_CODEC_DEFINE(Grid)

}  // namespace pylora::json::compiled
