// Text the devices or the deployment hand the alarm service: an alarm's
// extended error codes and a mail template.
#include <cstdint>
#include <string_view>

#include "plugin/servicehandler/monitor/alarm_text.h"
#include "plugin/servicehandler/monitor/mail_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)pylora::monitor::DecodeErrorCodeExtend(text);
  (void)pylora::monitor::MailTemplate::Parse("fuzz", text);
  return 0;
}
