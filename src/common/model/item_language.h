// The language of the origin-point item catalogue: one process-wide word,
// written by the e-mail alarm service from its language setting and read by
// every text lookup of the catalogue without a lock.
#pragma once

#include <atomic>

#include "common/model/email_config.h"

namespace pylora::opditem {

inline std::atomic<model::LanguageType> currentLanguage{model::English};

// Chinese for 1, English for every other value (2 included).
inline void SetLanguage(model::LanguageType lang) {
  currentLanguage.store(lang == model::Chinese ? model::Chinese : model::English, std::memory_order_relaxed);
}

}  // namespace pylora::opditem
