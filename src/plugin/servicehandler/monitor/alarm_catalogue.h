// The alarm-code catalogue: for every monitor error code a short description,
// possible causes and suggestions, each in English and Chinese.
#pragma once

#include <map>
#include <vector>

#include "common/model/alarm_mail.h"
#include "common/model/multilingual.h"
#include "plugin/servicehandler/monitor/error_code.h"

namespace pylora::monitor {

struct ErrCodeDescribe {
  model::Multilingual Describe;
  std::vector<model::Multilingual> PossibleCauses;  // in the order shown
  std::vector<model::Multilingual> Suggestion;
  bool operator==(const ErrCodeDescribe&) const = default;
};

using ErrCodeTable = std::map<ErrorCode, ErrCodeDescribe>;

// The catalogue. Complete on first use and never changed afterwards, so any
// task reads it without a lock.
const ErrCodeTable& ErrCode();

// The entry of a code; an empty entry for a code the table lacks.
const ErrCodeDescribe& LookupErrCode(const ErrCodeTable& table, ErrorCode code);

// The description, causes and suggestions of a code in a language; all empty
// for a code the table lacks. The detail notes are left to the caller.
screen::MonitorInfoTableItemProblemType GetDescribe(ErrorCode code, model::LanguageType lang,
                                                    const ErrCodeTable& table);

}  // namespace pylora::monitor
