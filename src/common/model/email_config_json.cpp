// JSON codecs of the records of email_config.h, compiled once for the units that read or write them.
#include "common/model/email_config.h"

namespace pylora::model {

PYLORA_JSON_CODEC_DEFINE(EmailConfig)
PYLORA_JSON_CODEC_DEFINE(EmailAlarmConfig)

}  // namespace pylora::model
