#include "common/model/opdItem/opd_item.h"

#include <algorithm>

#include "common/model/opdItem/item_codes.h"

namespace pylora::opditem {

std::atomic<LanguageType> currentLanguage{English};

void SetLanguage(LanguageType lang) {
  currentLanguage.store(lang == Chinese ? Chinese : English, std::memory_order_relaxed);
}

std::string_view opdItem::String() const {
  if (currentLanguage.load(std::memory_order_relaxed) == Chinese && !cn.empty()) return cn;
  return en;
}

const opdItem* Find(ItemCode code) {
  auto it = std::lower_bound(itemMap.begin(), itemMap.end(), code,
                             [](const ItemRow& row, ItemCode c) { return row.code < c; });
  if (it == itemMap.end() || it->code != code) return nullptr;
  return &it->item;
}

std::string_view GetItemName(int64_t code) {
  const opdItem* row = Find(code);
  if (row == nullptr) row = Find(OPDItemNull);
  return row->String();
}

ItemTexts Get(const opdItem& row, std::string_view current, std::string_view origin) {
  if (row.valueTransfer == nullptr) return {std::string(row.String()), std::string(current), std::string(origin)};
  ItemTexts out;
  out.label = row.String();
  // The current value before the origin value.
  out.current = row.valueTransfer(current);
  out.origin = row.valueTransfer(origin);
  return out;
}

ItemTexts Get(int64_t code, std::string_view current, std::string_view origin) {
  const opdItem* row = Find(code);
  if (row == nullptr) return {std::string(GetItemName(OPDItemNull)), std::string(current), std::string(origin)};
  return Get(*row, current, origin);
}

}  // namespace pylora::opditem
