// JSON codecs of the records of backup_info.h, compiled once for the units that read or write them.
#include "common/model/backup_info.h"

namespace pylora::model {

PYLORA_JSON_CODEC_DEFINE(BackupInfo)

}  // namespace pylora::model
