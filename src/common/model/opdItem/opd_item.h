// The origin-point item catalogue: one fixed table that gives every code of
// the origin-point comparison an English and a Chinese text, and the items
// whose raw JSON values need it the formatter that makes them display text.
// Texts are taken in the language that currentLanguage names at the call.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pylora::opditem {

using ItemCode = int64_t;

// The catalogue's language. MaxLanguageType is the bound and names none.
using LanguageType = int64_t;
inline constexpr LanguageType English = 0, Chinese = 1, MaxLanguageType = 2;

// Written by the e-mail alarm service from its language setting, read by
// every lookup; no ordering is needed, so a text built while it changes may
// mix languages.
extern std::atomic<LanguageType> currentLanguage;

// Chinese for Chinese; English for every other value.
void SetLanguage(LanguageType lang);

// Turns the raw bytes of one JSON value into display text; never fails.
using ValueTransfer = std::string (*)(std::string_view raw);

// One row of the catalogue.
struct opdItem {
  std::string_view en;
  std::string_view cn;  // empty: the English text in both languages
  ValueTransfer valueTransfer = nullptr;

  // cn when the current language is Chinese and cn is not empty, else en.
  std::string_view String() const;
};

struct ItemRow {
  ItemCode code = 0;
  opdItem item;
};

// Every row, sorted by code: complete before the first lookup (constant
// initialisation) and never written.
extern const std::span<const ItemRow> itemMap;

// The row of a code, or nullptr when it has none.
const opdItem* Find(ItemCode code);

// The text of a code's row; a code without row gives the text of row 0.
std::string_view GetItemName(int64_t code);

struct ItemTexts {
  std::string label;
  std::string current;
  std::string origin;
};

// The label of an item and its two values as text: the raw bytes unchanged,
// or, where the row has a formatter, what it makes of the current value and
// then of the origin value. A code without row gives the label of row 0.
ItemTexts Get(int64_t code, std::string_view current, std::string_view origin);
// The same for a row already found.
ItemTexts Get(const opdItem& row, std::string_view current, std::string_view origin);

}  // namespace pylora::opditem
