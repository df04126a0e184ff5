// Text the devices or the deployment hand the alarm service: an alarm's
// extended error codes and a page template, parsed and rendered over a small
// record.
#include <cstdint>
#include <string_view>

#include "plugin/servicehandler/monitor/alarm_text.h"
#include "plugin/servicehandler/monitor/html_template.h"

namespace {

// Lists of one entry at most: nested loops render in linear time.
using pylora::monitor::TemplateValue;

const pylora::monitor::TemplateFuncs& Funcs() {
  static const pylora::monitor::TemplateFuncs funcs = {
      {"increase", [](const std::vector<TemplateValue>& args) -> vyx::Result<TemplateValue> {
         return TemplateValue(static_cast<int64_t>(args.size()));
       }},
      {"genSlice", [](const std::vector<TemplateValue>& args) -> vyx::Result<TemplateValue> {
         TemplateValue::List out;
         int64_t n = args.empty() ? 0 : args[0].number;
         for (int64_t i = 0; i < n && i < 1; ++i) out.emplace_back(i);
         return TemplateValue(std::move(out));
       }},
  };
  return funcs;
}

const TemplateValue& Data() {
  static const TemplateValue data = TemplateValue::Record{
      {"A", "<a&b>"},
      {"N", 2},
      {"L", TemplateValue::List{TemplateValue::Record{{"B", "x"}, {"C", TemplateValue::Texts({"1"})}}}},
      {"R", TemplateValue::Record{{"S", TemplateValue()}, {"T", true}}}};
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)pylora::monitor::DecodeErrorCodeExtend(text);
  auto t = pylora::monitor::HtmlTemplate::Parse("fuzz", text, Funcs());
  if (t.ok()) (void)t.value().Render(Data());
  return 0;
}
