// JSON codecs of the records of correction.h, compiled once for the units that read or write them.
#include "common/model/correction/correction.h"

namespace pylora::correction {

PYLORA_JSON_CODEC_DEFINE(ParseDBFileReqParam)
PYLORA_JSON_CODEC_DEFINE(DeviceCabinetModules)
PYLORA_JSON_CODEC_DEFINE(UploadScreenCoefficientReqParam)
PYLORA_JSON_CODEC_DEFINE(CabinetSnInfo)
PYLORA_JSON_CODEC_DEFINE(CabinetInfos)
PYLORA_JSON_CODEC_DEFINE(CoefficientDBInfos)
PYLORA_JSON_CODEC_DEFINE(BatchUploadCoefficientReqParam)
PYLORA_JSON_CODEC_DEFINE(CabinetUploadCoefficientParam)
PYLORA_JSON_CODEC_DEFINE(ExportScreenCoefficientReqParam)
PYLORA_JSON_CODEC_DEFINE(CabinetExportCoefficientParam)
PYLORA_JSON_CODEC_DEFINE(CoefficientDBInfo)
PYLORA_JSON_CODEC_DEFINE(MultilayerCoefficientParam)

}  // namespace pylora::correction
