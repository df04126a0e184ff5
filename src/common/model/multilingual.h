// A text held in English and in Chinese, and the rule that picks one of them
// for a language setting.
#pragma once

#include <string>

#include "common/model/email_config.h"

namespace pylora::model {

struct Multilingual {
  std::string En;
  std::string Cn;
  bool operator==(const Multilingual&) const = default;

  // Chinese only for language 1 and when a Chinese text exists; every other
  // setting, 2 included, reads English.
  const std::string& MultilingualSelect(LanguageType lang) const {
    return lang == Chinese && !Cn.empty() ? Cn : En;
  }
};

}  // namespace pylora::model
