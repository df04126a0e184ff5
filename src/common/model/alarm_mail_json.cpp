// JSON codecs of the records of alarm_mail.h, compiled once for the units that read or write them.
#include "common/model/alarm_mail.h"

namespace pylora::screen {

PYLORA_JSON_CODEC_DEFINE(MonitorInfoTableItemDetailNote)
PYLORA_JSON_CODEC_DEFINE(MonitorInfoTableItemProblemType)
PYLORA_JSON_CODEC_DEFINE(MonitorInfoTableItem)

}  // namespace pylora::screen
