// The JSON form of a job: every option under its member name. Compiled in a
// unit of its own, as the codecs of some two hundred options are large.
#include <optional>

#include "pdfconvert/pdfconvert.h"

namespace pylora::pdfconvert {

namespace {

struct jsonPage {
  pdfconvert::PageOptions PageOptions;
  std::string InputFile;
  std::string Base64PageData;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("PageOptions", &jsonPage::PageOptions), json::Field("InputFile", &jsonPage::InputFile),
                        json::Field("Base64PageData", &jsonPage::Base64PageData));
  }
};

struct jsonPDFGenerator {
  globalOptions GlobalOptions;
  outlineOptions OutlineOptions;
  cover Cover;
  toc TOC;
  std::optional<std::vector<jsonPage>> Pages;  // null without pages
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("GlobalOptions", &jsonPDFGenerator::GlobalOptions),
                        json::Field("OutlineOptions", &jsonPDFGenerator::OutlineOptions),
                        json::Field("Cover", &jsonPDFGenerator::Cover), json::Field("TOC", &jsonPDFGenerator::TOC),
                        json::Field("Pages", &jsonPDFGenerator::Pages));
  }
};

vyx::Result<std::vector<uint8_t>> ReadAll(IReader& reader) {
  std::vector<uint8_t> bytes;
  char buffer[65536];
  for (;;) {
    vyx::Result<size_t> n = reader.Read(buffer, sizeof buffer);
    if (!n.ok()) return n.error();
    if (n.value() == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + n.value());
  }
}

}  // namespace

vyx::Result<std::string> PDFGenerator::ToJSON() const {
  jsonPDFGenerator form;
  form.GlobalOptions = *this;
  form.OutlineOptions = *this;
  form.Cover = Cover;
  form.TOC = TOC;
  for (const PageProviderPtr& page : pages_) {
    jsonPage& jp = form.Pages ? form.Pages->emplace_back() : form.Pages.emplace().emplace_back();
    jp.InputFile = page->InputFile();
    if (const auto* p = dynamic_cast<const Page*>(page.get())) {
      jp.PageOptions = *p;
    } else if (const auto* r = dynamic_cast<const PageReader*>(page.get())) {
      jp.PageOptions = *r;
    }
    if (ReaderPtr reader = page->Reader()) {
      vyx::Result<std::vector<uint8_t>> bytes = ReadAll(*reader);
      if (!bytes.ok()) return bytes.error();
      jp.Base64PageData = json::detail::Base64Encode(bytes.value());
    }
  }
  return json::TryEncode(form);
}

}  // namespace pylora::pdfconvert
