// JSON codecs of the records of report_msg.h, compiled once for the units that read or write them.
#include "common/model/report_msg.h"

namespace pylora::model {

PYLORA_JSON_CODEC_DEFINE(ReportMsg)
PYLORA_JSON_CODEC_DEFINE(DataChange)

}  // namespace pylora::model
